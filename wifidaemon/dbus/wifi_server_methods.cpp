// The 75 methods of the Wi-Fi service. Each logs its call, decodes every "ay"
// argument before the manager is called (a bad archive changes nothing),
// calls the manager operation of the same name, emits its signals only after
// that operation returned and before the reply, and encodes the result.
// Nothing is caught here: the callback turns exceptions into error replies.
#include <net/if.h>
#include <syslog.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "dbus/wifi_server.hpp"
#include "kest/src_path.hpp"
#include "records/records.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

#define KEST_DBUS_CALLED(name) \
    syslog(LOG_DEBUG, "%s:%d dbus command [%s] has been called.", KEST_SRC, __LINE__, name)

namespace {

using RadioInterfaceMap = std::map<Util::RadioFrequency, std::string>;

// An interface name from a caller goes into the daemon's log and may name an
// interface to act on: it must look like one.
void RequireInterfaceName(const std::string& ifname)
{
    const bool plain = !ifname.empty() && ifname.size() < IF_NAMESIZE && ifname != "." && ifname != ".." &&
                       std::all_of(ifname.begin(), ifname.end(), [](char c) {
                           return c > ' ' && c < 0x7f && c != '/' && c != ':';
                       });
    if (!plain) throw InvalidArgument("invalid interface name, length: %zu", ifname.size());
}

// A change whose access points could not all be started was still saved:
// listeners hear of it before the caller gets the error.
template <typename Call, typename Emit>
auto ThenEmit(Call&& call, Emit&& emit)
{
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            emit();
        } else {
            auto result = call();
            emit();
            return result;
        }
    } catch (const AccessPointsNotStarted&) {
        emit();
        throw;
    }
}

}  // namespace

// ---- Networks ----

ArchiveBuilder DBusWifiServer::GetNetworkCapabilities()
{
    KEST_DBUS_CALLED("GetNetworkCapabilities");
    return EncodeArchive(manager_->GetNetworkCapabilities());
}

ArchiveBuilder DBusWifiServer::GetNetworkInterfaces()
{
    KEST_DBUS_CALLED("GetNetworkInterfaces");
    return EncodeArchive(manager_->GetNetworkInterfaces());
}

ArchiveBuilder DBusWifiServer::GetNetworks()
{
    KEST_DBUS_CALLED("GetNetworks");
    return EncodeArchive(manager_->GetNetworks());
}

int DBusWifiServer::CreateNetwork(GVariant* input)
{
    KEST_DBUS_CALLED("CreateNetwork");
    const auto value = DecodeArchive<NetworkCreateInput>(input);
    const int id = ThenEmit([&] { return manager_->CreateNetwork(value); }, [&] { EmitNetworkChange(); });
    return id;
}

void DBusWifiServer::DeleteNetworks(GVariant* ids)
{
    KEST_DBUS_CALLED("DeleteNetworks");
    const auto value = DecodeArchive<std::set<int>>(ids);
    ThenEmit([&] { manager_->DeleteNetworks(value); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::ModifyNetworks(GVariant* networks)
{
    KEST_DBUS_CALLED("ModifyNetworks");
    const auto value = DecodeArchive<std::vector<NetworkSetting>>(networks);
    ThenEmit([&] { manager_->ModifyNetworks(value); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::ModifyNetworkNames(GVariant* names)
{
    KEST_DBUS_CALLED("ModifyNetworkNames");
    const auto value = DecodeArchive<std::map<int, std::string>>(names);
    ThenEmit([&] { manager_->ModifyNetworkNames(value); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::UpdateSchedule(GVariant* mode)
{
    KEST_DBUS_CALLED("UpdateSchedule");
    const auto value = static_cast<Util::ScheduleMode>(DecodeEnumArchive(mode));
    ThenEmit([&] { manager_->UpdateSchedule(value); }, [&] { EmitNetworkChange(); });
}

ArchiveBuilder DBusWifiServer::GetScheduleStatus()
{
    KEST_DBUS_CALLED("GetScheduleStatus");
    return EncodeArchive(manager_->GetScheduleStatus());
}

void DBusWifiServer::RotatePassword(GVariant* input)
{
    KEST_DBUS_CALLED("RotatePassword");
    const auto value = DecodeArchive<RotatePwdInput>(input);
    ThenEmit([&] { manager_->RotatePassword(value); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::WPS_ERConfig(GVariant* input)
{
    // Called for every external-registrar exchange: no log line.
    const auto value = DecodeArchive<WPS_ERConfigInput>(input);
    manager_->WPS_ERConfig(value);
}

bool DBusWifiServer::IsAllNetworkAPDisabled()
{
    KEST_DBUS_CALLED("IsAllNetworkAPDisabled");
    return manager_->IsAllNetworkAPDisabled();
}

// ---- Radios ----

ArchiveBuilder DBusWifiServer::GetRadioCapabilities()
{
    KEST_DBUS_CALLED("GetRadioCapabilities");
    return EncodeArchive(manager_->GetRadioCapabilities());
}

ArchiveBuilder DBusWifiServer::GetRadioStatuses()
{
    KEST_DBUS_CALLED("GetRadioStatuses");
    return EncodeArchive(manager_->GetRadioStatuses());
}

ArchiveBuilder DBusWifiServer::GetRadioStatusesSimple()
{
    KEST_DBUS_CALLED("GetRadioStatusesSimple");
    return EncodeArchive(manager_->GetRadioStatusesSimple());
}

ArchiveBuilder DBusWifiServer::GetRadioIfStatuses()
{
    KEST_DBUS_CALLED("GetRadioIfStatuses");
    return EncodeArchive(manager_->GetRadioIfStatuses());
}

ArchiveBuilder DBusWifiServer::GetRadios()
{
    KEST_DBUS_CALLED("GetRadios");
    return EncodeArchive(manager_->GetRadios());
}

void DBusWifiServer::ModifyRadios(GVariant* radios)
{
    KEST_DBUS_CALLED("ModifyRadios");
    const auto value = DecodeArchive<std::vector<RadioSetting>>(radios);
    ThenEmit([&] { manager_->ModifyRadios(value); }, [&] { EmitRadioChange(); });
}

ArchiveBuilder DBusWifiServer::GetInterfaceRadioMap()
{
    KEST_DBUS_CALLED("GetInterfaceRadioMap");
    return EncodeArchive(manager_->GetInterfaceRadioMap());
}

bool DBusWifiServer::IsPureDualBandConversionNeeded()
{
    KEST_DBUS_CALLED("IsPureDualBandConversionNeeded");
    return manager_->IsPureDualBandConversionNeeded();
}

ArchiveBuilder DBusWifiServer::GetRadioConversionInfo()
{
    KEST_DBUS_CALLED("GetRadioConversionInfo");
    return EncodeArchive(manager_->GetRadioConversionInfo());
}

// ---- Uplink stations ----

ArchiveBuilder DBusWifiServer::GetScanResults(GVariant* band)
{
    KEST_DBUS_CALLED("GetScanResults");
    const auto value = static_cast<Util::RadioFrequency>(DecodeEnumArchive(band));
    return EncodeArchive(manager_->GetScanResults(value));
}

ArchiveBuilder DBusWifiServer::GetStations()
{
    KEST_DBUS_CALLED("GetStations");
    return EncodeArchive(manager_->GetStations());
}

ArchiveBuilder DBusWifiServer::GetStationStatuses()
{
    KEST_DBUS_CALLED("GetStationStatuses");
    return EncodeArchive(manager_->GetStationStatuses());
}

ArchiveBuilder DBusWifiServer::GetStationInterfaces()
{
    KEST_DBUS_CALLED("GetStationInterfaces");
    return EncodeArchive(manager_->GetStationInterfaces());
}

void DBusWifiServer::ModifyStation(GVariant* setting)
{
    KEST_DBUS_CALLED("ModifyStation");
    const auto value = DecodeArchive<StationSetting>(setting);
    ThenEmit([&] { manager_->ModifyStation(value); }, [&] { EmitStationChange(); });
}

void DBusWifiServer::ReconnectAllSTA()
{
    KEST_DBUS_CALLED("ReconnectAllSTA");
    manager_->ReconnectAllSTA();
}

// ---- WPS ----

ArchiveBuilder DBusWifiServer::GetWPSInfo()
{
    KEST_DBUS_CALLED("GetWPSInfo");
    return EncodeArchive(manager_->GetWPSInfo());
}

ArchiveBuilder DBusWifiServer::GetWPS_AP_PIN()
{
    KEST_DBUS_CALLED("GetWPS_AP_PIN");
    return EncodeArchive(manager_->GetWPS_AP_PIN());
}

ArchiveBuilder DBusWifiServer::RefreshWPS_AP_PIN()
{
    KEST_DBUS_CALLED("RefreshWPS_AP_PIN");
    const WPS_AP_PINInfo pin =
        ThenEmit([&] { return manager_->RefreshWPS_AP_PIN(); }, [&] { EmitNetworkChange(); });
    return EncodeArchive(pin);
}

ArchiveBuilder DBusWifiServer::GetWPSStatuses()
{
    KEST_DBUS_CALLED("GetWPSStatuses");
    return EncodeArchive(manager_->GetWPSStatuses());
}

bool DBusWifiServer::IsWPSEnabled()
{
    KEST_DBUS_CALLED("IsWPSEnabled");
    return manager_->IsWPSEnabled();
}

bool DBusWifiServer::IsWPS_PBCAvailable(GVariant* info)
{
    KEST_DBUS_CALLED("IsWPS_PBCAvailable");
    const auto value = DecodeArchive<WPSInfo>(info);
    return manager_->IsWPS_PBCAvailable(value);
}

void DBusWifiServer::TriggerWPSConnected(const std::string& ifname)
{
    KEST_DBUS_CALLED("TriggerWPSConnected");
    RequireInterfaceName(ifname);
    manager_->TriggerWPSConnected(ifname);
}

void DBusWifiServer::EnableWPS(bool enable)
{
    KEST_DBUS_CALLED("EnableWPS");
    ThenEmit([&] { manager_->EnableWPS(enable); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::ModifyWPSInfo(GVariant* info)
{
    KEST_DBUS_CALLED("ModifyWPSInfo");
    const auto value = DecodeArchive<WPSInfo>(info);
    ThenEmit([&] { manager_->ModifyWPSInfo(value); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::SetWPS_PBC(GVariant* info)
{
    KEST_DBUS_CALLED("SetWPS_PBC");
    const auto value = DecodeArchive<WPSInfo>(info);
    manager_->SetWPS_PBC(value);
}

void DBusWifiServer::EnableWPS_AP_PIN(bool enable)
{
    KEST_DBUS_CALLED("EnableWPS_AP_PIN");
    ThenEmit([&] { manager_->EnableWPS_AP_PIN(enable); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::SetWPSClientPIN(const std::string& pin)
{
    KEST_DBUS_CALLED("SetWPSClientPIN");
    // The network handler checks the PIN before it reaches hostapd.
    manager_->SetWPSClientPIN(pin);
}

// ---- MAC filters ----

ArchiveBuilder DBusWifiServer::GetMACFilterProfiles()
{
    KEST_DBUS_CALLED("GetMACFilterProfiles");
    return EncodeArchive(manager_->GetMACFilterProfiles());
}

int DBusWifiServer::CreateMACFilterProfile(GVariant* profile, bool applyToAll)
{
    KEST_DBUS_CALLED("CreateMACFilterProfile");
    const auto value = DecodeArchive<MACFilterProfile>(profile);
    const int id =
        ThenEmit([&] { return manager_->CreateMACFilterProfile(value, applyToAll); }, [&] { EmitNetworkChange(); });
    return id;
}

void DBusWifiServer::ModifyMACFilterProfile(GVariant* profile)
{
    KEST_DBUS_CALLED("ModifyMACFilterProfile");
    const auto value = DecodeArchive<MACFilterProfile>(profile);
    ThenEmit([&] { manager_->ModifyMACFilterProfile(value); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::DeleteMACFilterProfiles(GVariant* ids)
{
    KEST_DBUS_CALLED("DeleteMACFilterProfiles");
    const auto value = DecodeArchive<std::set<int>>(ids);
    ThenEmit([&] { manager_->DeleteMACFilterProfiles(value); }, [&] { EmitNetworkChange(); });
}

ArchiveBuilder DBusWifiServer::GetMACFilterGlobal()
{
    KEST_DBUS_CALLED("GetMACFilterGlobal");
    return EncodeArchive(manager_->GetMACFilterGlobal());
}

void DBusWifiServer::SetMACFilterGlobal(GVariant* filter)
{
    KEST_DBUS_CALLED("SetMACFilterGlobal");
    const auto value = DecodeArchive<MACFilterGlobal>(filter);
    ThenEmit([&] { manager_->SetMACFilterGlobal(value); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::BlockMACAddress(GVariant* mac)
{
    KEST_DBUS_CALLED("BlockMACAddress");
    const auto value = DecodeArchive<Util::MACAddress>(mac);
    OnDeviceBlock(value);
}

ArchiveBuilder DBusWifiServer::GetDeviceInfos()
{
    KEST_DBUS_CALLED("GetDeviceInfos");
    return EncodeArchive(manager_->GetDeviceInfos());
}

// ---- Mesh and the whole configuration ----

void DBusWifiServer::ModifyMeshInfo(GVariant* info)
{
    KEST_DBUS_CALLED("ModifyMeshInfo");
    const auto value = DecodeArchive<MeshInfo>(info);
    manager_->ModifyMeshInfo(value);
}

void DBusWifiServer::SwapBackhaulBand(bool swapped)
{
    KEST_DBUS_CALLED("SwapBackhaulBand");
    ThenEmit([&] { manager_->SwapBackhaulBand(swapped); }, [&] { EmitBackhaulChange(); });
}

bool DBusWifiServer::IsBackhaulBandSwapped()
{
    KEST_DBUS_CALLED("IsBackhaulBandSwapped");
    return manager_->IsBackhaulBandSwapped();
}

void DBusWifiServer::SyncWifi(GVariant* country, GVariant* radios, GVariant* networks, GVariant* wps,
                              GVariant* macFilterGlobal, GVariant* profiles)
{
    KEST_DBUS_CALLED("SyncWifi");
    // All six first: a bad one must leave every setting as it was.
    const auto countryValue = DecodeArchive<CountryCodeSetting>(country);
    const auto radiosValue = DecodeArchive<std::vector<RadioSetting>>(radios);
    const auto networksValue = DecodeArchive<std::vector<NetworkSetting>>(networks);
    const auto wpsValue = DecodeArchive<WPSSetting>(wps);
    const auto filterValue = DecodeArchive<MACFilterGlobal>(macFilterGlobal);
    const auto profilesValue = DecodeArchive<std::vector<MACFilterProfile>>(profiles);
    ThenEmit(
        [&] { manager_->SyncWifi(countryValue, radiosValue, networksValue, wpsValue, filterValue, profilesValue); },
        [&] {
            EmitRadioChange();
            EmitNetworkChange();
        });
}

bool DBusWifiServer::IsWifiAdjustNeeded()
{
    KEST_DBUS_CALLED("IsWifiAdjustNeeded");
    return manager_->IsWifiAdjustNeeded();
}

// ---- Hardware switch, restarts, log level and country ----

void DBusWifiServer::RestartNetworks(bool restart)
{
    KEST_DBUS_CALLED("RestartNetworks");
    manager_->RestartNetworks(restart);
}

void DBusWifiServer::ModifyLogLevel(int level)
{
    KEST_DBUS_CALLED("ModifyLogLevel");
    manager_->ModifyLogLevel(static_cast<Util::LogLevel>(level));
}

void DBusWifiServer::TriggerHardwareButton()
{
    KEST_DBUS_CALLED("TriggerHardwareButton");
    ThenEmit([&] { manager_->TriggerHardwareButton(); }, [&] { EmitNetworkChange(); });
}

// ---- Mesh backhaul ----

ArchiveBuilder DBusWifiServer::GetBackhaul()
{
    KEST_DBUS_CALLED("GetBackhaul");
    return EncodeArchive(manager_->GetBackhaul());
}

ArchiveBuilder DBusWifiServer::GetBackhaulInterfaces()
{
    KEST_DBUS_CALLED("GetBackhaulInterfaces");
    return EncodeArchive<RadioInterfaceMap>(manager_->GetBackhaulInterfaces());
}

void DBusWifiServer::ModifyBackhaul(GVariant* input, bool scan)
{
    KEST_DBUS_CALLED("ModifyBackhaul");
    const auto value = DecodeArchive<BackhaulInput>(input);
    ThenEmit([&] { manager_->ModifyBackhaul(value, scan); }, [&] { EmitBackhaulChange(); });
}

ArchiveBuilder DBusWifiServer::GetBackhaulSTA()
{
    KEST_DBUS_CALLED("GetBackhaulSTA");
    return EncodeArchive(manager_->GetBackhaulSTA());
}

ArchiveBuilder DBusWifiServer::GetBackhaulSTAInterfaces()
{
    KEST_DBUS_CALLED("GetBackhaulSTAInterfaces");
    return EncodeArchive<RadioInterfaceMap>(manager_->GetBackhaulSTAInterfaces());
}

ArchiveBuilder DBusWifiServer::GetBackhaulSTAStatuses()
{
    KEST_DBUS_CALLED("GetBackhaulSTAStatuses");
    return EncodeArchive(manager_->GetBackhaulSTAStatuses());
}

void DBusWifiServer::ModifyBackhaulSTA(GVariant* input)
{
    KEST_DBUS_CALLED("ModifyBackhaulSTA");
    const auto value = DecodeArchive<BackhaulSTAInput>(input);
    ThenEmit([&] { manager_->ModifyBackhaulSTA(value); }, [&] { EmitBackhaulChange(); });
}

void DBusWifiServer::EnableScan(GVariant* type)
{
    KEST_DBUS_CALLED("EnableScan");
    const auto value = static_cast<Util::ScanType>(DecodeEnumArchive(type));
    manager_->EnableScan(value);
}

ArchiveBuilder DBusWifiServer::GetGlobalCapability()
{
    KEST_DBUS_CALLED("GetGlobalCapability");
    return EncodeArchive(manager_->GetGlobalCapability());
}

ArchiveBuilder DBusWifiServer::GetCountryCodeCapability()
{
    KEST_DBUS_CALLED("GetCountryCodeCapability");
    return EncodeArchive(manager_->GetCountryCodeCapability());
}

ArchiveBuilder DBusWifiServer::GetRemoteCountryCodeCapability(const std::string& serial, GVariant* model)
{
    KEST_DBUS_CALLED("GetRemoteCountryCodeCapability");
    const auto value = static_cast<Util::SupportedModel>(DecodeEnumArchive(model));
    return EncodeArchive(manager_->GetRemoteCountryCodeCapability(serial, value));
}

void DBusWifiServer::SetCountryCodeSetting(GVariant* setting)
{
    KEST_DBUS_CALLED("SetCountryCodeSetting");
    const auto value = DecodeArchive<CountryCodeSetting>(setting);
    ThenEmit([&] { manager_->SetCountryCodeSetting(value); }, [&] { EmitRadioChange(); });
}

ArchiveBuilder DBusWifiServer::GetCountryCodeSetting()
{
    KEST_DBUS_CALLED("GetCountryCodeSetting");
    return EncodeArchive(manager_->GetCountryCodeSetting());
}

// ---- The topology side ----

std::string DBusWifiServer::GetContextForTopo()
{
    KEST_DBUS_CALLED("GetContextForTopo");
    return manager_->GetContextForTopo();
}

void DBusWifiServer::SetContextForTopo(const std::string& context)
{
    KEST_DBUS_CALLED("SetContextForTopo");
    // The network handler checks the name before it names a file.
    ThenEmit([&] { manager_->SetContextForTopo(context); }, [&] { EmitNetworkChange(); });
}

ArchiveBuilder DBusWifiServer::GetIDsForTopo(const std::string& context)
{
    KEST_DBUS_CALLED("GetIDsForTopo");
    return EncodeArchive(manager_->GetIDsForTopo(context));
}

ArchiveBuilder DBusWifiServer::GetActivatedIDsForTopo()
{
    KEST_DBUS_CALLED("GetActivatedIDsForTopo");
    return EncodeArchive(manager_->GetActivatedIDsForTopo());
}

ArchiveBuilder DBusWifiServer::GetInterfacesForTopo()
{
    KEST_DBUS_CALLED("GetInterfacesForTopo");
    return EncodeArchive(manager_->GetInterfacesForTopo());
}

void DBusWifiServer::ActivateForTopo(GVariant* input)
{
    KEST_DBUS_CALLED("ActivateForTopo");
    const auto value = DecodeArchive<NetworkActivateInput>(input);
    manager_->ActivateForTopo(value);
}

void DBusWifiServer::DeactivateForTopo(int id)
{
    KEST_DBUS_CALLED("DeactivateForTopo");
    manager_->DeactivateForTopo(id);
}

#undef KEST_DBUS_CALLED

}  // namespace KEST::Wifi::Daemon
