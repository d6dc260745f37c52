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

// Logs at debug level with the source path from KEST_SRC and the line where the macro is expanded,
// so each log line points into the method that was called. The macro is undefined after the last
// service method, so the builder wrappers at the end log only through the reply methods they call.
#define KEST_DBUS_CALLED(name) \
    syslog(LOG_DEBUG, "%s:%d dbus command [%s] has been called.", KEST_SRC, __LINE__, name)

namespace {

using RadioInterfaceMap = std::map<Util::RadioFrequency, std::string>;

// An interface name from a caller goes into the daemon's log and may name an
// interface to act on: it must look like one.
void RequireInterfaceName(const std::string& ifname)
{
    // IF_NAMESIZE counts the terminating NUL, so the longest name accepted is IF_NAMESIZE - 1
    // characters (15 where IF_NAMESIZE is 16). "." and ".." are rejected by name because they pass
    // the character test below.
    const bool plain = !ifname.empty() && ifname.size() < IF_NAMESIZE && ifname != "." && ifname != ".." &&
                       std::all_of(ifname.begin(), ifname.end(), [](char c) {
                           // Only printable ASCII other than space, '/' and ':' passes. Control
                           // bytes, space and DEL fail either comparison, and so does any byte of
                           // 0x80 or above, whether char is signed (the byte is negative) or
                           // unsigned (it is not below 0x7f). Example: "wlan0" passes, while "wlan
                           // 0" and "wlan0:1" fail.
                           return c > ' ' && c < 0x7f && c != '/' && c != ':';
                       });
    // The message carries only the length, never the rejected text, so a bad name cannot reach the
    // log. Example: a 16-character name fails the size test and is reported as "length: 16".
    if (!plain) throw InvalidArgument("invalid interface name, length: %zu", ifname.size());
}

// A change whose access points could not all be started was still saved:
// listeners hear of it before the caller gets the error.
template <typename Call, typename Emit>
auto ThenEmit(Call&& call, Emit&& emit)
{
    // Three outcomes: if call returns, emit runs once and the result (if any) is returned. If call
    // throws AccessPointsNotStarted, emit runs and the same exception goes on. Any other exception
    // leaves with no signal emitted.
    try {
        // The branch is chosen at compile time from call's return type, because the result of a
        // void call cannot be stored in a variable.
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            emit();
        } else {
            // The result is held in a variable so that emit runs before it is returned, which puts
            // the signal ahead of the reply the caller receives.
            auto result = call();
            emit();
            return result;
        }
    } catch (const AccessPointsNotStarted&) {
        emit();
        // A bare throw rethrows the original object with its dynamic type, so the callback builds
        // the same error reply it would without this handler.
        throw;
    }
}

}  // namespace

// ---- Networks ----

ArchiveReply DBusWifiServer::GetNetworkCapabilitiesReply()
{
    // Every getter follows the same pattern: no argument to decode, a manager query, then the
    // result encoded into a reply buffer. None of them emits a signal.
    KEST_DBUS_CALLED("GetNetworkCapabilities");
    return EncodeReply(manager_->GetNetworkCapabilities());
}

ArchiveReply DBusWifiServer::GetNetworkInterfacesReply()
{
    KEST_DBUS_CALLED("GetNetworkInterfaces");
    return EncodeReply(manager_->GetNetworkInterfaces());
}

ArchiveReply DBusWifiServer::GetNetworksReply()
{
    KEST_DBUS_CALLED("GetNetworks");
    return EncodeReply(manager_->GetNetworks());
}

int DBusWifiServer::CreateNetwork(GVariant* input)
{
    KEST_DBUS_CALLED("CreateNetwork");
    // Decoding comes before ThenEmit, so a malformed archive throws before the manager is called
    // and before any signal could be sent.
    const auto value = DecodeArchive<NetworkCreateInput>(input);
    // The id comes from the manager and passes through ThenEmit unchanged. If the access points
    // could not all be started, listeners still hear of the new network, but the caller gets the
    // error and no id.
    const int id = ThenEmit([&] { return manager_->CreateNetwork(value); }, [&] { EmitNetworkChange(); });
    return id;
}

void DBusWifiServer::DeleteNetworks(GVariant* ids)
{
    KEST_DBUS_CALLED("DeleteNetworks");
    // Decoding into a std::set collapses repeated ids, so the manager sees each id once. For
    // example, an archive holding 3, 3 and 5 arrives as {3, 5}.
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
    // The map is keyed by network id, so the manager receives at most one new name per id.
    const auto value = DecodeArchive<std::map<int, std::string>>(names);
    ThenEmit([&] { manager_->ModifyNetworkNames(value); }, [&] { EmitNetworkChange(); });
}

void DBusWifiServer::UpdateSchedule(GVariant* mode)
{
    KEST_DBUS_CALLED("UpdateSchedule");
    // The decoded integer is converted to ScheduleMode with static_cast, and the manager receives
    // that value.
    const auto value = static_cast<Util::ScheduleMode>(DecodeEnumArchive(mode));
    ThenEmit([&] { manager_->UpdateSchedule(value); }, [&] { EmitNetworkChange(); });
}

ArchiveReply DBusWifiServer::GetScheduleStatusReply()
{
    KEST_DBUS_CALLED("GetScheduleStatus");
    return EncodeReply(manager_->GetScheduleStatus());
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
    // No ThenEmit here: this call sends no signal, and it returns nothing to the caller.
    manager_->WPS_ERConfig(value);
}

bool DBusWifiServer::IsAllNetworkAPDisabled()
{
    KEST_DBUS_CALLED("IsAllNetworkAPDisabled");
    return manager_->IsAllNetworkAPDisabled();
}

// ---- Radios ----

ArchiveReply DBusWifiServer::GetRadioCapabilitiesReply()
{
    KEST_DBUS_CALLED("GetRadioCapabilities");
    return EncodeReply(manager_->GetRadioCapabilities());
}

ArchiveReply DBusWifiServer::GetRadioStatusesReply()
{
    KEST_DBUS_CALLED("GetRadioStatuses");
    return EncodeReply(manager_->GetRadioStatuses());
}

ArchiveReply DBusWifiServer::GetRadioStatusesSimpleReply()
{
    KEST_DBUS_CALLED("GetRadioStatusesSimple");
    return EncodeReply(manager_->GetRadioStatusesSimple());
}

ArchiveReply DBusWifiServer::GetRadioIfStatusesReply()
{
    KEST_DBUS_CALLED("GetRadioIfStatuses");
    return EncodeReply(manager_->GetRadioIfStatuses());
}

ArchiveReply DBusWifiServer::GetRadiosReply()
{
    KEST_DBUS_CALLED("GetRadios");
    return EncodeReply(manager_->GetRadios());
}

void DBusWifiServer::ModifyRadios(GVariant* radios)
{
    KEST_DBUS_CALLED("ModifyRadios");
    const auto value = DecodeArchive<std::vector<RadioSetting>>(radios);
    // Radio edits emit the radio signal, not the network signal.
    ThenEmit([&] { manager_->ModifyRadios(value); }, [&] { EmitRadioChange(); });
}

ArchiveReply DBusWifiServer::GetInterfaceRadioMapReply()
{
    KEST_DBUS_CALLED("GetInterfaceRadioMap");
    return EncodeReply(manager_->GetInterfaceRadioMap());
}

bool DBusWifiServer::IsPureDualBandConversionNeeded()
{
    KEST_DBUS_CALLED("IsPureDualBandConversionNeeded");
    return manager_->IsPureDualBandConversionNeeded();
}

ArchiveReply DBusWifiServer::GetRadioConversionInfoReply()
{
    KEST_DBUS_CALLED("GetRadioConversionInfo");
    return EncodeReply(manager_->GetRadioConversionInfo());
}

// ---- Uplink stations ----

ArchiveReply DBusWifiServer::GetScanResultsReply(GVariant* band)
{
    KEST_DBUS_CALLED("GetScanResults");
    // The band arrives as an enum archive. The same conversion serves both this reply and the
    // GetScanResults builder below.
    const auto value = static_cast<Util::RadioFrequency>(DecodeEnumArchive(band));
    return EncodeReply(manager_->GetScanResults(value));
}

ArchiveReply DBusWifiServer::GetStationsReply()
{
    KEST_DBUS_CALLED("GetStations");
    return EncodeReply(manager_->GetStations());
}

ArchiveReply DBusWifiServer::GetStationStatusesReply()
{
    KEST_DBUS_CALLED("GetStationStatuses");
    return EncodeReply(manager_->GetStationStatuses());
}

ArchiveReply DBusWifiServer::GetStationInterfacesReply()
{
    KEST_DBUS_CALLED("GetStationInterfaces");
    return EncodeReply(manager_->GetStationInterfaces());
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
    // This call emits no signal and decodes nothing; its only effect is the manager call.
    manager_->ReconnectAllSTA();
}

// ---- WPS ----

ArchiveReply DBusWifiServer::GetWPSInfoReply()
{
    KEST_DBUS_CALLED("GetWPSInfo");
    return EncodeReply(manager_->GetWPSInfo());
}

ArchiveReply DBusWifiServer::GetWPS_AP_PINReply()
{
    KEST_DBUS_CALLED("GetWPS_AP_PIN");
    return EncodeReply(manager_->GetWPS_AP_PIN());
}

ArchiveReply DBusWifiServer::RefreshWPS_AP_PINReply()
{
    KEST_DBUS_CALLED("RefreshWPS_AP_PIN");
    // Refreshing replaces the PIN, so listeners get the network signal before the new PIN is
    // encoded into the reply.
    const WPS_AP_PINInfo pin =
        ThenEmit([&] { return manager_->RefreshWPS_AP_PIN(); }, [&] { EmitNetworkChange(); });
    return EncodeReply(pin);
}

ArchiveReply DBusWifiServer::GetWPSStatusesReply()
{
    KEST_DBUS_CALLED("GetWPSStatuses");
    return EncodeReply(manager_->GetWPSStatuses());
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
    // This is a query: it decodes a WPSInfo archive but changes nothing and emits no signal.
    return manager_->IsWPS_PBCAvailable(value);
}

void DBusWifiServer::TriggerWPSConnected(const std::string& ifname)
{
    KEST_DBUS_CALLED("TriggerWPSConnected");
    // A bad name throws InvalidArgument before the manager is called, so nothing acts on it.
    RequireInterfaceName(ifname);
    manager_->TriggerWPSConnected(ifname);
}

void DBusWifiServer::EnableWPS(bool enable)
{
    KEST_DBUS_CALLED("EnableWPS");
    // The flag is passed through unchanged. Both true and false count as a network change.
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
    // Unlike ModifyWPSInfo, which decodes the same type, this call emits no signal.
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

ArchiveReply DBusWifiServer::GetMACFilterProfilesReply()
{
    KEST_DBUS_CALLED("GetMACFilterProfiles");
    return EncodeReply(manager_->GetMACFilterProfiles());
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
    // As with DeleteNetworks, repeated ids collapse to one on decoding.
    ThenEmit([&] { manager_->DeleteMACFilterProfiles(value); }, [&] { EmitNetworkChange(); });
}

ArchiveReply DBusWifiServer::GetMACFilterGlobalReply()
{
    KEST_DBUS_CALLED("GetMACFilterGlobal");
    return EncodeReply(manager_->GetMACFilterGlobal());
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
    // The address goes to OnDeviceBlock rather than straight to the manager. This method emits no
    // signal of its own.
    OnDeviceBlock(value);
}

ArchiveReply DBusWifiServer::GetDeviceInfosReply()
{
    KEST_DBUS_CALLED("GetDeviceInfos");
    return EncodeReply(manager_->GetDeviceInfos());
}

// ---- Mesh and the whole configuration ----

void DBusWifiServer::ModifyMeshInfo(GVariant* info)
{
    KEST_DBUS_CALLED("ModifyMeshInfo");
    const auto value = DecodeArchive<MeshInfo>(info);
    // Mesh edits go through without any signal.
    manager_->ModifyMeshInfo(value);
}

void DBusWifiServer::SwapBackhaulBand(bool swapped)
{
    KEST_DBUS_CALLED("SwapBackhaulBand");
    // Backhaul changes emit the backhaul signal, not the network signal.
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
    // Both signals are sent only after all six values have been handed to the manager together,
    // and they are also sent if it fails with AccessPointsNotStarted.
    ThenEmit(
        [&] { manager_->SyncWifi(countryValue, radiosValue, networksValue, wpsValue, filterValue, profilesValue); },
        [&] {
            // The radio signal goes first, then the network signal, so a listener reacting to the
            // second sees both changes already made.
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
    // The flag is forwarded as is, and no signal follows.
    manager_->RestartNetworks(restart);
}

void DBusWifiServer::ModifyLogLevel(int level)
{
    KEST_DBUS_CALLED("ModifyLogLevel");
    // The raw integer from the caller is converted to LogLevel with static_cast.
    manager_->ModifyLogLevel(static_cast<Util::LogLevel>(level));
}

void DBusWifiServer::TriggerHardwareButton()
{
    KEST_DBUS_CALLED("TriggerHardwareButton");
    // A press of the hardware button counts as a network change.
    ThenEmit([&] { manager_->TriggerHardwareButton(); }, [&] { EmitNetworkChange(); });
}

// ---- Mesh backhaul ----

ArchiveReply DBusWifiServer::GetBackhaulReply()
{
    KEST_DBUS_CALLED("GetBackhaul");
    return EncodeReply(manager_->GetBackhaul());
}

ArchiveReply DBusWifiServer::GetBackhaulInterfacesReply()
{
    KEST_DBUS_CALLED("GetBackhaulInterfaces");
    // The explicit template argument names the type to encode, so the result goes out as a map
    // from band to interface name.
    return EncodeReply<RadioInterfaceMap>(manager_->GetBackhaulInterfaces());
}

void DBusWifiServer::ModifyBackhaul(GVariant* input, bool scan)
{
    KEST_DBUS_CALLED("ModifyBackhaul");
    const auto value = DecodeArchive<BackhaulInput>(input);
    // The scan flag goes to the manager unchanged, and the backhaul signal follows either way.
    ThenEmit([&] { manager_->ModifyBackhaul(value, scan); }, [&] { EmitBackhaulChange(); });
}

ArchiveReply DBusWifiServer::GetBackhaulSTAReply()
{
    KEST_DBUS_CALLED("GetBackhaulSTA");
    return EncodeReply(manager_->GetBackhaulSTA());
}

ArchiveReply DBusWifiServer::GetBackhaulSTAInterfacesReply()
{
    KEST_DBUS_CALLED("GetBackhaulSTAInterfaces");
    // This uses the same encoding as GetBackhaulInterfaces, so both replies share one layout.
    return EncodeReply<RadioInterfaceMap>(manager_->GetBackhaulSTAInterfaces());
}

ArchiveReply DBusWifiServer::GetBackhaulSTAStatusesReply()
{
    KEST_DBUS_CALLED("GetBackhaulSTAStatuses");
    return EncodeReply(manager_->GetBackhaulSTAStatuses());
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
    // The scan type is decoded from an enum archive. Starting a scan emits no signal.
    manager_->EnableScan(value);
}

ArchiveReply DBusWifiServer::GetGlobalCapabilityReply()
{
    KEST_DBUS_CALLED("GetGlobalCapability");
    return EncodeReply(manager_->GetGlobalCapability());
}

ArchiveReply DBusWifiServer::GetCountryCodeCapabilityReply()
{
    KEST_DBUS_CALLED("GetCountryCodeCapability");
    return EncodeReply(manager_->GetCountryCodeCapability());
}

ArchiveReply DBusWifiServer::GetRemoteCountryCodeCapabilityReply(const std::string& serial, GVariant* model)
{
    KEST_DBUS_CALLED("GetRemoteCountryCodeCapability");
    // Only the model is decoded from an archive; the serial is passed to the manager as received.
    const auto value = static_cast<Util::SupportedModel>(DecodeEnumArchive(model));
    return EncodeReply(manager_->GetRemoteCountryCodeCapability(serial, value));
}

void DBusWifiServer::SetCountryCodeSetting(GVariant* setting)
{
    KEST_DBUS_CALLED("SetCountryCodeSetting");
    const auto value = DecodeArchive<CountryCodeSetting>(setting);
    // The country setting goes under the radio signal, matching how SyncWifi groups it with the
    // radios.
    ThenEmit([&] { manager_->SetCountryCodeSetting(value); }, [&] { EmitRadioChange(); });
}

ArchiveReply DBusWifiServer::GetCountryCodeSettingReply()
{
    KEST_DBUS_CALLED("GetCountryCodeSetting");
    return EncodeReply(manager_->GetCountryCodeSetting());
}

// ---- The topology side ----

std::string DBusWifiServer::GetContextForTopo()
{
    KEST_DBUS_CALLED("GetContextForTopo");
    // The context is returned as a plain string, not as an encoded archive.
    return manager_->GetContextForTopo();
}

void DBusWifiServer::SetContextForTopo(const std::string& context)
{
    KEST_DBUS_CALLED("SetContextForTopo");
    // The network handler checks the name before it names a file.
    ThenEmit([&] { manager_->SetContextForTopo(context); }, [&] { EmitNetworkChange(); });
}

ArchiveReply DBusWifiServer::GetIDsForTopoReply(const std::string& context)
{
    KEST_DBUS_CALLED("GetIDsForTopo");
    // The context string is passed to the manager unchanged.
    return EncodeReply(manager_->GetIDsForTopo(context));
}

ArchiveReply DBusWifiServer::GetActivatedIDsForTopoReply()
{
    KEST_DBUS_CALLED("GetActivatedIDsForTopo");
    return EncodeReply(manager_->GetActivatedIDsForTopo());
}

ArchiveReply DBusWifiServer::GetInterfacesForTopoReply()
{
    KEST_DBUS_CALLED("GetInterfacesForTopo");
    return EncodeReply(manager_->GetInterfacesForTopo());
}

void DBusWifiServer::ActivateForTopo(GVariant* input)
{
    KEST_DBUS_CALLED("ActivateForTopo");
    const auto value = DecodeArchive<NetworkActivateInput>(input);
    // Activating and deactivating for the topology side change state but emit no signal.
    manager_->ActivateForTopo(value);
}

void DBusWifiServer::DeactivateForTopo(int id)
{
    KEST_DBUS_CALLED("DeactivateForTopo");
    // The id is passed through without being checked here.
    manager_->DeactivateForTopo(id);
}

#undef KEST_DBUS_CALLED

// ---- Results as builders ----
// For callers that take a result as an "ay" builder; the D-Bus callbacks send
// the replies above as one buffer each.

ArchiveBuilder DBusWifiServer::GetNetworkCapabilities()
{
    // Each builder calls its reply method and converts the buffer it returns. Logging, decoding
    // and, where the reply method has them, signals happen exactly as on the D-Bus path. An
    // exception from the reply method propagates before ReplyToBuilder is called.
    return ReplyToBuilder(GetNetworkCapabilitiesReply());
}

ArchiveBuilder DBusWifiServer::GetNetworkInterfaces()
{
    return ReplyToBuilder(GetNetworkInterfacesReply());
}

ArchiveBuilder DBusWifiServer::GetNetworks()
{
    return ReplyToBuilder(GetNetworksReply());
}

ArchiveBuilder DBusWifiServer::GetScheduleStatus()
{
    return ReplyToBuilder(GetScheduleStatusReply());
}

ArchiveBuilder DBusWifiServer::GetRadioCapabilities()
{
    return ReplyToBuilder(GetRadioCapabilitiesReply());
}

ArchiveBuilder DBusWifiServer::GetRadioStatuses()
{
    return ReplyToBuilder(GetRadioStatusesReply());
}

ArchiveBuilder DBusWifiServer::GetRadioStatusesSimple()
{
    return ReplyToBuilder(GetRadioStatusesSimpleReply());
}

ArchiveBuilder DBusWifiServer::GetRadioIfStatuses()
{
    return ReplyToBuilder(GetRadioIfStatusesReply());
}

ArchiveBuilder DBusWifiServer::GetRadios()
{
    return ReplyToBuilder(GetRadiosReply());
}

ArchiveBuilder DBusWifiServer::GetInterfaceRadioMap()
{
    return ReplyToBuilder(GetInterfaceRadioMapReply());
}

ArchiveBuilder DBusWifiServer::GetRadioConversionInfo()
{
    return ReplyToBuilder(GetRadioConversionInfoReply());
}

ArchiveBuilder DBusWifiServer::GetScanResults(GVariant* band)
{
    // The band archive is decoded inside GetScanResultsReply, so a bad archive throws there.
    return ReplyToBuilder(GetScanResultsReply(band));
}

ArchiveBuilder DBusWifiServer::GetStations()
{
    return ReplyToBuilder(GetStationsReply());
}

ArchiveBuilder DBusWifiServer::GetStationStatuses()
{
    return ReplyToBuilder(GetStationStatusesReply());
}

ArchiveBuilder DBusWifiServer::GetStationInterfaces()
{
    return ReplyToBuilder(GetStationInterfacesReply());
}

ArchiveBuilder DBusWifiServer::GetWPSInfo()
{
    return ReplyToBuilder(GetWPSInfoReply());
}

ArchiveBuilder DBusWifiServer::GetWPS_AP_PIN()
{
    return ReplyToBuilder(GetWPS_AP_PINReply());
}

ArchiveBuilder DBusWifiServer::RefreshWPS_AP_PIN()
{
    // This is not a pure read: it refreshes the PIN and emits the network signal before the
    // builder is made, just like the reply method.
    return ReplyToBuilder(RefreshWPS_AP_PINReply());
}

ArchiveBuilder DBusWifiServer::GetWPSStatuses()
{
    return ReplyToBuilder(GetWPSStatusesReply());
}

ArchiveBuilder DBusWifiServer::GetMACFilterProfiles()
{
    return ReplyToBuilder(GetMACFilterProfilesReply());
}

ArchiveBuilder DBusWifiServer::GetMACFilterGlobal()
{
    return ReplyToBuilder(GetMACFilterGlobalReply());
}

ArchiveBuilder DBusWifiServer::GetDeviceInfos()
{
    return ReplyToBuilder(GetDeviceInfosReply());
}

ArchiveBuilder DBusWifiServer::GetBackhaul()
{
    return ReplyToBuilder(GetBackhaulReply());
}

ArchiveBuilder DBusWifiServer::GetBackhaulInterfaces()
{
    // Through GetBackhaulInterfacesReply, this builder gets the same band-to-interface map
    // encoding.
    return ReplyToBuilder(GetBackhaulInterfacesReply());
}

ArchiveBuilder DBusWifiServer::GetBackhaulSTA()
{
    return ReplyToBuilder(GetBackhaulSTAReply());
}

ArchiveBuilder DBusWifiServer::GetBackhaulSTAInterfaces()
{
    return ReplyToBuilder(GetBackhaulSTAInterfacesReply());
}

ArchiveBuilder DBusWifiServer::GetBackhaulSTAStatuses()
{
    return ReplyToBuilder(GetBackhaulSTAStatusesReply());
}

ArchiveBuilder DBusWifiServer::GetGlobalCapability()
{
    return ReplyToBuilder(GetGlobalCapabilityReply());
}

ArchiveBuilder DBusWifiServer::GetCountryCodeCapability()
{
    return ReplyToBuilder(GetCountryCodeCapabilityReply());
}

ArchiveBuilder DBusWifiServer::GetRemoteCountryCodeCapability(const std::string& serial, GVariant* model)
{
    // The serial and the model archive are handled as in the reply method: only the model is
    // decoded.
    return ReplyToBuilder(GetRemoteCountryCodeCapabilityReply(serial, model));
}

ArchiveBuilder DBusWifiServer::GetCountryCodeSetting()
{
    return ReplyToBuilder(GetCountryCodeSettingReply());
}

ArchiveBuilder DBusWifiServer::GetIDsForTopo(const std::string& context)
{
    // The context goes unchanged through the reply method to the manager.
    return ReplyToBuilder(GetIDsForTopoReply(context));
}

ArchiveBuilder DBusWifiServer::GetActivatedIDsForTopo()
{
    return ReplyToBuilder(GetActivatedIDsForTopoReply());
}

ArchiveBuilder DBusWifiServer::GetInterfacesForTopo()
{
    // Like every builder here, it adds no logging of its own; the only log line comes from the
    // reply method it calls.
    return ReplyToBuilder(GetInterfacesForTopoReply());
}

}  // namespace KEST::Wifi::Daemon
