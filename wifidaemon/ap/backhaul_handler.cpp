/*
 * Manages the backhaul access point as hostapd interfaces and the backhaul station as
 * wpa_supplicant interfaces, one per band. Subscribed must run first: it sets the radio and global
 * data pointers, loads both settings from JSON files, recomputes their bands, saves them back and
 * starts the monitor thread. Manager operations validate input, save first, and then remove the
 * old interfaces and add the new ones. The station setting is shared with the monitor, so it is
 * read through StationSnapshot and replaced through SetStation under stationMutex_. The monitor
 * restarts a band's supplicant after repeated unconnected polls.
 */
#include "ap/backhaul_handler.hpp"

#include <syslog.h>

#include <algorithm>
#include <chrono>

#include "ap/hostapd_config_builder.hpp"
#include "ap/network_handler.hpp"
#include "ap/wpa_config_builder.hpp"
#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/file_utils.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/mac_address.hpp"
#include "kestwifi/radio_utils.hpp"
#include "kestwifi/wpa_helper.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/enum_names.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::ChannelWidth;
using Util::RadioFrequency;
using Util::ScanType;
using Util::SecurityMode;

namespace {

// Splits on separator and drops empty pieces. For example, "a==b" with '=' gives ["a","b"], and an
// empty text gives an empty vector.
std::vector<std::string> SplitSkippingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // When start reaches text.size(), find returns npos and the empty tail is skipped, which ends
    // the loop.
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

// Both empty passes with no further checks, which is how ModifyBackhaul keeps the stored
// credentials. Otherwise the password must be 8 to 63 characters and both values must pass the
// unit's own network rules.
template <typename Setting>
void ValidateCredentials(const Setting& input, const char* partialMessage)
{
    if (input.ssid.empty() != input.password.empty()) {
        throw InvalidArgument("%s", partialMessage);
    }
    if (input.password.empty()) {
        return;
    }
    if (input.password.size() < 8 || input.password.size() > 63) {
        throw InvalidArgument("password's length must between 8 and 64.");
    }
    // The same rules as for the unit's own networks: these values go into
    // hostapd and wpa_supplicant texts.
    if (!NetworkHandler::IsValidPassphraseValue(input.password)) {
        throw InvalidArgument("invalid password, length: %zu", input.password.size());
    }
    if (!NetworkHandler::IsValidSSIDValue(input.ssid)) {
        throw InvalidArgument("invalid ssid, length: %zu", input.ssid.size());
    }
}

}  // namespace

// The pointers stay unset until Subscribed, and most methods dereference them.
BackhaulHandler::BackhaulHandler(bool hardwareWifiEnabled) : hardwareWifiEnabled_(hardwareWifiEnabled) {}

BackhaulHandler::~BackhaulHandler()
{
    {
        std::lock_guard<std::mutex> lock(monitorMutex_);
        // The flag is set under monitorMutex_ so the monitor's wait predicate cannot miss it. The
        // join must finish before members the thread uses are destroyed.
        monitorStopped_ = true;
    }
    monitorWake_.notify_all();
    if (monitor_.joinable()) {
        monitor_.join();
    }
}

// ---------------------------------------------------------------------------
// Radio observer

void BackhaulHandler::Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                                 const std::shared_ptr<GlobalData>& globalData)
{
    ptrRadioSettings_ = radios;
    ptrGlobalData_ = globalData;
    countryCode_ = ptrGlobalData_->GetCountryCodeSetting();
    // ptrRadioSettings_ and ptrGlobalData_ must be set first, because GenerateRadios dereferences
    // them.
    LoadFromFile();
    // Writes back the recomputed bands or the generated defaults.
    SaveToFile();
    if (backhaulSetting_.enable) {
        EnableBackhaul(backhaulSetting_);
    }
    if (backhaulSTASetting_.enable) {
        EnableBackhaulSTA(backhaulSTASetting_);
    }
    // A repeated Subscribed does not start a second monitor.
    if (!monitor_.joinable()) {
        monitor_ = std::thread([this] { MonitorTask(); });
    }
}

void BackhaulHandler::Notify(const std::set<RadioFrequency>& bands)
{
    if (!backhaulSetting_.enable) {
        return;
    }
    BackhaulSetting restarted = backhaulSetting_;
    restarted.radio_frequencies = bands;
    // Only the notified bands are removed, then every configured band is added again. For example,
    // {Band2_4GHz} on a two-radio unit removes the 2.4 GHz interface and re-adds both.
    DisableBackhaul(restarted);
    EnableBackhaul(backhaulSetting_);
    const CountryCodeSetting country = ptrGlobalData_->GetCountryCodeSetting();
    // Only a change from the cached country code refreshes the station's channel list.
    if (country.country_code != countryCode_.country_code) {
        countryCode_ = country;
        if (backhaulSTASetting_.enable) {
            UpdateBackhaulSTAChannelList(backhaulSTASetting_);
        }
    }
}

void BackhaulHandler::NotifyMeshChanged(bool)
{
    // Bands are regenerated only on units that are not tri-band. The AP is re-evaluated in every
    // case, because mesh state is part of SwitchBackhaul's force-disable condition.
    if (!ptrGlobalData_->IsTriBand()) {
        const std::set<RadioFrequency> bands = GenerateRadios();
        backhaulSetting_.radio_frequencies = bands;
        BackhaulSTASetting station = StationSnapshot();
        station.radio_frequencies = bands;
        SetStation(std::move(station));
        SaveToFile();
    }
    SwitchBackhaul(backhaulSetting_);
}

void BackhaulHandler::NotifyBackhaulSwapChanged(bool)
{
    const BackhaulSetting oldBackhaul = backhaulSetting_;
    const BackhaulSTASetting oldStation = StationSnapshot();
    const std::set<RadioFrequency> bands = GenerateRadios();
    backhaulSetting_.radio_frequencies = bands;
    BackhaulSTASetting station = oldStation;
    station.radio_frequencies = bands;
    SetStation(station);
    SaveToFile();
    // Only enabled settings whose band set actually changed are moved, for example when a
    // three-radio unit swaps Band5GHz_1 for Band5GHz_2.
    if (backhaulSetting_.radio_frequencies != oldBackhaul.radio_frequencies && backhaulSetting_.enable) {
        SwapBackhaul(oldBackhaul, backhaulSetting_);
    }
    if (station.radio_frequencies != oldStation.radio_frequencies && station.enable) {
        SwapBackhaulSTA(oldStation, station);
    }
}

// ---------------------------------------------------------------------------
// Files, defaults and validation

void BackhaulHandler::LoadFromFile()
{
    try {
        BackhaulSetting setting = RestoreUtils::LoadFile<BackhaulSetting>(kBackhaulFile);
        // The stored band set is never used; it is always recomputed from the radios.
        setting.radio_frequencies = GenerateRadios();
        backhaulSetting_ = std::move(setting);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Generate default config: %s, error: %s.", KEST_SRC, __LINE__, kBackhaulFile, e.what());
        // A missing or unreadable file falls back to defaults with a random SSID and password.
        backhaulSetting_ = GenerateDefaultBackhaul();
    }
    BackhaulSTASetting station;
    try {
        station = RestoreUtils::LoadFile<BackhaulSTASetting>(kBackhaulSTAFile);
        // The station always follows the AP's bands.
        station.radio_frequencies = backhaulSetting_.radio_frequencies;
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Generate default config: %s, error: %s.", KEST_SRC, __LINE__, kBackhaulSTAFile,
               e.what());
        station = GenerateDefaultBackhaulSTA();
    }
    SetStation(std::move(station));
}

void BackhaulHandler::SaveToFile() const
{
    Util::JsonUtil::SaveJsonToFile(kBackhaulFile, JsonSerializer::Serialize(backhaulSetting_));
    // Both files are written on every save. Callers treat a throw as "not stored" and roll back.
    Util::JsonUtil::SaveJsonToFile(kBackhaulSTAFile, JsonSerializer::Serialize(StationSnapshot()));
}

std::set<RadioFrequency> BackhaulHandler::GenerateRadios() const
{
    const std::size_t count = ptrRadioSettings_->size();
    // Two radios give {2.4, 5}. Three radios give 2.4 plus one 5 GHz half chosen by the swap
    // state. Any other count throws.
    if (count == 2) {
        return {RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz};
    }
    if (count == 3) {
        return {RadioFrequency::Band2_4GHz,
                ptrGlobalData_->IsBackhaulSwapped() ? RadioFrequency::Band5GHz_2 : RadioFrequency::Band5GHz_1};
    }
    throw RuntimeError("Unkonwn size of radio: %d", static_cast<int>(count));
}

BackhaulSetting BackhaulHandler::GenerateDefaultBackhaul() const
{
    BackhaulSetting setting;
    setting.enable = true;
    setting.ssid = GenerateBackhaulSSID();
    setting.password = GenerateBackhaulPassword();
    setting.radio_frequencies = GenerateRadios();
    return setting;
}

BackhaulSTASetting BackhaulHandler::GenerateDefaultBackhaulSTA() const
{
    BackhaulSTASetting setting;
    setting.enable = false;
    // Reads backhaulSetting_, so it must run after that setting is in place.
    setting.radio_frequencies = backhaulSetting_.radio_frequencies;
    return setting;
}

std::string BackhaulHandler::GenerateBackhaulSSID() const { return Util::GenRandomString(kSSIDLength); }

std::string BackhaulHandler::GenerateBackhaulPassword() const { return Util::GenRandomString(kPasswordLength); }

void BackhaulHandler::Validate(const BackhaulInput& input) const
{
    ValidateCredentials(input, "backhaul ssid and pwd can't be partial empty.");
}

void BackhaulHandler::Validate(const BackhaulSTAInput& input) const
{
    ValidateCredentials(input, "station's ssid and pwd can't be partial empty.");
}

// ---------------------------------------------------------------------------
// Manager operations

void BackhaulHandler::ModifyBackhaul(const BackhaulInput& input, bool scan)
{
    Validate(input);
    scanning_ = scan;
    // Unchanged input still re-evaluates the AP, because scan may have changed scanning_.
    if (input.enable == backhaulSetting_.enable && input.ssid == backhaulSetting_.ssid &&
        input.password == backhaulSetting_.password) {
        SwitchBackhaul(backhaulSetting_);
        return;
    }
    const BackhaulSetting old = backhaulSetting_;
    backhaulSetting_.enable = input.enable;
    // Empty credentials keep the stored ones, so only enable changes.
    if (!input.ssid.empty() && !input.password.empty()) {
        backhaulSetting_.ssid = input.ssid;
        backhaulSetting_.password = input.password;
    }
    try {
        SaveToFile();
    } catch (...) {
        // Not stored, not applied: a retry sees the change again.
        backhaulSetting_ = old;
        throw;
    }
    // The old interfaces are removed even when only credentials changed, so hostapd gets a config
    // built from the new values.
    if (old.enable) {
        DisableBackhaul(old);
    }
    if (backhaulSetting_.enable) {
        EnableBackhaul(backhaulSetting_);
    }
}

void BackhaulHandler::ModifyBackhaulSTA(const BackhaulSTAInput& input)
{
    Validate(input);
    const BackhaulSTASetting old = StationSnapshot();
    if (input.enable == old.enable && input.ssid == old.ssid && input.password == old.password) {
        return;
    }
    BackhaulSTASetting station = old;
    station.enable = input.enable;
    // Unlike the AP, empty credentials replace the stored ones.
    station.ssid = input.ssid;
    station.password = input.password;
    SetStation(station);
    try {
        SaveToFile();
    } catch (...) {
        // Restores the in-memory setting so that memory matches the file that was not rewritten.
        SetStation(old);
        throw;
    }
    if (old.enable) {
        DisableBackhaulSTA(old);
    }
    if (station.enable) {
        EnableBackhaulSTA(station);
    }
}

BackhaulSetting BackhaulHandler::GetBackhaul() const { return backhaulSetting_; }

BackhaulSTASetting BackhaulHandler::GetBackhaulSTA() const { return StationSnapshot(); }

RadioSetting BackhaulHandler::GetRadio(RadioFrequency band) const
{
    for (const auto& radio : *ptrRadioSettings_) {
        // Returns the first radio with the band. A band no radio has throws, for example
        // Band5GHz_1 on a two-radio unit.
        if (radio.radio_frequency == band) {
            return radio;
        }
    }
    throw RuntimeError("Failed to get radio with %d", static_cast<int>(band));
}

void BackhaulHandler::ForceDisableBackhaul(bool allFronthaulDisabled)
{
    // Acts only on a change. The flag is consulted by EnableBackhaul and SwitchBackhaul.
    if (allFronthaulDisabled == forceDisabled_) {
        return;
    }
    forceDisabled_ = allFronthaulDisabled;
    SwitchBackhaul(backhaulSetting_);
}

void BackhaulHandler::StartBackhaul()
{
    if (backhaulSetting_.enable) {
        EnableBackhaul(backhaulSetting_);
    }
}

void BackhaulHandler::EnableScan(ScanType type)
{
    // Any scan keeps the AP up even while it is force-disabled.
    scanning_ = type != ScanType::Stop;
    SwitchBackhaul(backhaulSetting_);
    const BackhaulSTASetting station = StationSnapshot();
    // An enabled station is reused for the scan, and Stop leaves it running.
    if (station.enable) {
        if (type == ScanType::Default) {
            StartScan(station, false);
        } else if (type == ScanType::BestAP) {
            StartScan(station, true);
        }
        return;
    }
    if (type == ScanType::Stop) {
        DisableBackhaulSTA(station);
        return;
    }
    // A disabled station is brought up only for the scan, and a later Stop removes it.
    EnableBackhaulSTA(station);
    if (type == ScanType::Default) {
        if (!ptrGlobalData_->IsMeshNetworkRE()) {
            // Runs before StartScan, while the station is disabled, because
            // EnableScanSpoofingMACAddress throws otherwise.
            EnableScanSpoofingMACAddress(station);
        }
        StartScan(station, false);
    } else if (type == ScanType::BestAP) {
        StartScan(station, true);
    }
}

void BackhaulHandler::RestartAP(bool restart)
{
    if (!restart) {
        return;
    }
    if (backhaulSetting_.enable) {
        DisableBackhaul(backhaulSetting_);
        EnableBackhaul(backhaulSetting_);
    }
    const BackhaulSTASetting station = StationSnapshot();
    if (station.enable) {
        DisableBackhaulSTA(station);
        EnableBackhaulSTA(station);
    }
}

void BackhaulHandler::UpdateHWButton(bool enabled)
{
    {
        // Changed under stationMutex_ so that EnableBackhaulSTA and RestartStuckStation see the
        // switch and the station setting consistently.
        std::lock_guard<std::mutex> lock(stationMutex_);
        if (enabled == hardwareWifiEnabled_) {
            return;
        }
        hardwareWifiEnabled_ = enabled;
    }
    const BackhaulSTASetting station = StationSnapshot();
    if (!enabled) {
        // Switching off removes every interface whether or not it is enabled. Switching on re-adds
        // only the enabled ones.
        DisableBackhaul(backhaulSetting_);
        DisableBackhaulSTA(station);
        return;
    }
    if (backhaulSetting_.enable) {
        EnableBackhaul(backhaulSetting_);
    }
    if (station.enable) {
        EnableBackhaulSTA(station);
    }
}

// ---------------------------------------------------------------------------
// Access point and station

void BackhaulHandler::EnableBackhaul(const BackhaulSetting& setting) const
{
    // Proceeds only if the hardware switch is on and the AP is not force-disabled, or the unit is
    // in a mesh network, or a scan is running.
    if (!hardwareWifiEnabled_ || !(!forceDisabled_ || ptrGlobalData_->IsMeshNetwork() || scanning_)) {
        return;
    }
    for (const RadioFrequency band : setting.radio_frequencies) {
        const RadioSetting radio = GetRadio(band);
        ChannelWidth width = radio.channel_width;
        const Util::Cfg80211Helper radioHelper(InterfaceHelper::GetRadio(band));
        // The 160 MHz width is lowered to 80 MHz when the radio reports DFS domain 2 and
        // IsWeatherRadar160Ready is false.
        if (width == ChannelWidth::BandWidth20_40_80_160MHz && radioHelper.GetDFSDomain() == 2 &&
            !radioHelper.IsWeatherRadar160Ready()) {
            width = ChannelWidth::BandWidth20_40_80MHz;
        }
        const std::string ifname = InterfaceHelper::GetBackhaul(band);
        // The interface's mode and second centre frequency are set before hostapd is given the
        // config.
        Util::Cfg80211Helper(ifname)
            .SetMode(radio.wireless_mode, width)
            .SetCentreFrequency2(width, radio.channel2)
            .Apply();
        HostapdConfigBuilder builder;
        HostapdConfig& c = builder.config;
        c.ifname = ifname;
        c.bridge = "";
        c.ssid = setting.ssid;
        c.wireless_mode = radio.wireless_mode;
        c.channel = radio.channel;
        c.channel_width = width;
        c.hide_ssid = false;
        c.security_mode = SecurityMode::PersonalWPA2;
        c.password = setting.password;
        c.enable_wps = true;
        c.model_number = Util::EnumToString(ptrGlobalData_->GetDefaultModel());
        const std::string text = builder.Build();
        // A failure on one band is logged and the next band is still tried.
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { Util::HostapdCommandHelper::AddInterface(ifname, text); });
    }
}

void BackhaulHandler::DisableBackhaul(const BackhaulSetting& setting) const
{
    for (const RadioFrequency band : setting.radio_frequencies) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
            Util::HostapdCommandHelper::RemoveInterface(InterfaceHelper::GetBackhaul(band));
        });
    }
}

void BackhaulHandler::SwitchBackhaul(const BackhaulSetting& setting) const
{
    if (!setting.enable || (forceDisabled_ && !ptrGlobalData_->IsMeshNetwork() && !scanning_)) {
        DisableBackhaul(setting);
    } else {
        EnableBackhaul(setting);
    }
}

void BackhaulHandler::AddStationInterface(const BackhaulSTASetting& setting, RadioFrequency band) const
{
    WPAConfigBuilder builder;
    builder.ssid = setting.ssid;
    builder.password = setting.password;
    builder.security_mode = SecurityMode::PersonalWPA2;
    const bool fiveGHzHalf = band == RadioFrequency::Band5GHz_1 || band == RadioFrequency::Band5GHz_2;
    // A 5 GHz half is passed only on units that are not tri-band; otherwise Error.
    builder.radio_frequency = !ptrGlobalData_->IsTriBand() && fiveGHzHalf ? band : RadioFrequency::Error;
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
        // Building inside CatchLogContinue means a build failure is logged rather than thrown.
        const std::string text = builder.Build();
        Util::WPAHelper::AddInterface(InterfaceHelper::GetStation(band), text, false, "");
    });
}

void BackhaulHandler::EnableBackhaulSTA(const BackhaulSTASetting& setting) const
{
    // std::mutex is not recursive, so this must never be called with stationMutex_ already held.
    std::lock_guard<std::mutex> lock(stationMutex_);
    if (!hardwareWifiEnabled_) {
        return;
    }
    for (const RadioFrequency band : setting.radio_frequencies) {
        AddStationInterface(setting, band);
    }
}

void BackhaulHandler::DisableBackhaulSTA(const BackhaulSTASetting& setting) const
{
    std::lock_guard<std::mutex> lock(stationMutex_);
    for (const RadioFrequency band : setting.radio_frequencies) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
            Util::WPAHelper::RemoveInterface(InterfaceHelper::GetStation(band), false);
        });
    }
}

void BackhaulHandler::UpdateBackhaulSTAChannelList(const BackhaulSTASetting& setting) const
{
    for (const RadioFrequency band : setting.radio_frequencies) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
            Util::WPAHelper::UpdateChannelList(InterfaceHelper::GetStation(band));
        });
    }
}

void BackhaulHandler::StartScan(const BackhaulSTASetting& setting, bool bestAP)
{
    if (bestAP) {
        syslog(LOG_DEBUG, "%s:%d Start best ap scan", KEST_SRC, __LINE__);
        for (const RadioFrequency band : setting.radio_frequencies) {
            Util::WPAHelper::SendCommand(InterfaceHelper::GetStation(band), "scan", {}, false);
        }
        return;
    }
    syslog(LOG_DEBUG, "%s:%d Start default scan", KEST_SRC, __LINE__);
    // A default scan uses the stored station bands, not the setting's. Each band's mesh scan
    // variable is set to 1 around the scan command.
    for (const RadioFrequency band : StationSnapshot().radio_frequencies) {
        const std::string ifname = InterfaceHelper::GetStation(band);
        Util::WPAHelper::UpdateVariable(ifname, kMeshScanVariable, "1");
        // The destructor resets the variable to 0 when the loop body ends, even if SendCommand
        // throws. The ifname it refers to outlives it.
        struct ResetWhenDone {
            const std::string& ifname;
            ~ResetWhenDone()
            {
                Util::CatchLogContinue(KEST_SRC, __LINE__,
                                       [&] { Util::WPAHelper::UpdateVariable(ifname, kMeshScanVariable, "0"); });
            }
        } reset{ifname};
        Util::WPAHelper::SendCommand(ifname, "scan", {}, false);
    }
}

void BackhaulHandler::EnableScanSpoofingMACAddress(const BackhaulSTASetting& setting) const
{
    // Spoofing is only for a station brought up just for a scan.
    if (StationSnapshot().enable) {
        throw RuntimeError("Should not spoof MAC Address when STA default enabled");
    }
    for (const RadioFrequency band : setting.radio_frequencies) {
        const std::string ifname = InterfaceHelper::GetStation(band);
        const Util::MACAddress address = Util::MACAddressHelper::GetInterfaceMACAddress(ifname);
        const Util::MACAddress spoofed = address.ConvertOUI(kScanSpoofOUI);
        // Interfaces that already carry kScanSpoofOUI are left as they are.
        if (address.IsOUIEqual(kScanSpoofOUI)) {
            continue;
        }
        syslog(LOG_DEBUG, "%s:%d Spoofing %s to %s for default scan", KEST_SRC, __LINE__, address.ToString().c_str(),
               spoofed.ToString().c_str());
        Util::CatchLogContinue(KEST_SRC, __LINE__,
                               [&] { Util::WPAHelper::EnableScanSpoofingMACAddress(ifname, spoofed); });
    }
}

void BackhaulHandler::SwapBackhaul(BackhaulSetting oldSetting, BackhaulSetting newSetting) const
{
    std::set<RadioFrequency> given;
    for (const RadioFrequency band : oldSetting.radio_frequencies) {
        if (newSetting.radio_frequencies.count(band) == 0) {
            given.insert(band);
        }
    }
    // Only the bands the new setting dropped are removed. For example, old {2.4, 5_1} and new
    // {2.4, 5_2} removes 5_1, then adds 2.4 and 5_2.
    oldSetting.radio_frequencies = given;
    DisableBackhaul(oldSetting);
    EnableBackhaul(newSetting);
}

void BackhaulHandler::SwapBackhaulSTA(BackhaulSTASetting oldSetting, BackhaulSTASetting newSetting) const
{
    std::set<RadioFrequency> given;
    for (const RadioFrequency band : oldSetting.radio_frequencies) {
        if (newSetting.radio_frequencies.count(band) == 0) {
            given.insert(band);
        }
    }
    // The same band difference as SwapBackhaul, applied to station interfaces.
    oldSetting.radio_frequencies = given;
    DisableBackhaulSTA(oldSetting);
    EnableBackhaulSTA(newSetting);
}

// ---------------------------------------------------------------------------
// Queries

RadioFrequency BackhaulHandler::GetRemoteRadioFrequency(int frequencyMHz) const
{
    const int channel = ChannelHelperTemplate<false>::GetChannelId(frequencyMHz);
    // Channels 1–14 map to 2.4 GHz, 36–64 to Band5GHz_2 and 100 or above to Band5GHz_1, so channel
    // 149 gives Band5GHz_1. Any other channel throws.
    if (channel >= 1 && channel <= 14) {
        return RadioFrequency::Band2_4GHz;
    }
    if (channel >= 36 && channel <= 64) {
        return RadioFrequency::Band5GHz_2;
    }
    if (channel >= 100) {
        return RadioFrequency::Band5GHz_1;
    }
    throw RuntimeError("Failed to get remote radio frequency by channel: %d", channel);
}

std::map<RadioFrequency, std::string> BackhaulHandler::GetBackhaulInterfaces() const
{
    std::map<RadioFrequency, std::string> interfaces;
    // Lists every radio's interface, not only the configured bands.
    for (const auto& radio : *ptrRadioSettings_) {
        interfaces[radio.radio_frequency] = InterfaceHelper::GetBackhaul(radio.radio_frequency);
    }
    return interfaces;
}

std::map<RadioFrequency, std::string> BackhaulHandler::GetBackhaulSTAInterfaces() const
{
    std::map<RadioFrequency, std::string> interfaces;
    for (const auto& radio : *ptrRadioSettings_) {
        interfaces[radio.radio_frequency] = InterfaceHelper::GetStation(radio.radio_frequency);
    }
    return interfaces;
}

std::vector<BackhaulSTAStatus> BackhaulHandler::GetBackhaulSTAStatuses() const
{
    return StatusesOf(StationSnapshot());
}

void BackhaulHandler::ReadStationStatus(const std::string& reply, BackhaulSTAStatus& status) const
{
    // Every line counts, the last one too: the reply need not end in a
    // newline, and its last line may be the state itself.
    for (const std::string& line : SplitSkippingEmpty(reply, '\n')) {
        const std::vector<std::string> parts = SplitSkippingEmpty(line, '=');
        // A line that does not split into exactly two non-empty parts, such as "x=a=b", is logged
        // and skipped.
        if (parts.size() != 2) {
            syslog(LOG_ERR, "%s:%d invalid scan result: %s, skip", KEST_SRC, __LINE__, line.c_str());
            continue;
        }
        if (parts[0] == "wpa_state") {
            status.wpa_state = parts[1];
            status.is_connected = parts[1] == "COMPLETED";
        } else if (parts[0] == "bssid") {
            status.bssid = parts[1];
        } else if (parts[0] == "freq") {
            // std::stoi throws on a non-numeric value, and the exception reaches the caller.
            status.remote_radio_frequency = GetRemoteRadioFrequency(std::stoi(parts[1]));
        }
    }
}

// Takes no lock, so the caller passes a snapshot or holds stationMutex_.
std::vector<BackhaulSTAStatus> BackhaulHandler::StatusesOf(const BackhaulSTASetting& station) const
{
    std::vector<BackhaulSTAStatus> statuses;
    for (const RadioFrequency band : station.radio_frequencies) {
        BackhaulSTAStatus status;
        status.radio_frequency = band;
        status.remote_radio_frequency = RadioFrequency::Error;
        status.is_connected = false;
        status.signal_quality = 0;
        const std::string ifname = InterfaceHelper::GetStation(band);
        // A disabled station, or one whose interface is not added, reports as unconnected with
        // remote band Error and quality 0.
        if (station.enable && Util::WPAHelper::IsInterfaceAdded(ifname)) {
            ReadStationStatus(Util::WPAHelper::SendCommand(ifname, "status", {}, false), status);
            status.signal_quality = static_cast<uint16_t>(Util::RadioUtils::GetSignalPercent(ifname));
        }
        statuses.push_back(status);
    }
    return statuses;
}

// ---------------------------------------------------------------------------
// Monitor

BackhaulSTASetting BackhaulHandler::StationSnapshot() const
{
    std::lock_guard<std::mutex> lock(stationMutex_);
    return backhaulSTASetting_;
}

void BackhaulHandler::SetStation(BackhaulSTASetting setting)
{
    std::lock_guard<std::mutex> lock(stationMutex_);
    backhaulSTASetting_ = std::move(setting);
}

// Restarts the band's supplicant through its control interface (terminate,
// then start it again with the current settings). The lock keeps a manager
// operation from replacing the setting meanwhile; one that already did so
// (station disabled, band given up, switch off) leaves nothing to restart.
void BackhaulHandler::RestartStuckStation(RadioFrequency band) const
{
    std::lock_guard<std::mutex> lock(stationMutex_);
    if (!hardwareWifiEnabled_ || !backhaulSTASetting_.enable ||
        backhaulSTASetting_.radio_frequencies.count(band) == 0) {
        return;
    }
    const std::string ifname = InterfaceHelper::GetStation(band);
    syslog(LOG_ERR, "%s:%d Try to kill station of %s", KEST_SRC, __LINE__, ifname.c_str());
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { Util::WPAHelper::RemoveInterface(ifname, false); });
    // Calls AddStationInterface directly because EnableBackhaulSTA would lock stationMutex_ again.
    AddStationInterface(backhaulSTASetting_, band);
}

void BackhaulHandler::MonitorTask() const
{
    std::map<RadioFrequency, std::uint32_t> failures;
    const auto stopped = [this] { return monitorStopped_; };
    // Loops until SleepUnlessStopped reports a stop, which the destructor triggers.
    while (Util::TimeSeam::SleepUnlessStopped(std::chrono::seconds(kMonitorPeriodSeconds), monitorMutex_,
                                              monitorWake_, stopped)) {
        try {
            // Under the lock, so that a station the manager is adding or
            // removing right now is never seen half-way.
            std::vector<BackhaulSTAStatus> statuses;
            {
                std::lock_guard<std::mutex> lock(stationMutex_);
                if (!backhaulSTASetting_.enable) {
                    // Skips this cycle. Leaving the block releases the lock, and the failure
                    // counts are kept.
                    continue;
                }
                statuses = StatusesOf(backhaulSTASetting_);
            }
            for (const auto& status : statuses) {
                std::uint32_t& count = failures[status.radio_frequency];
                // INACTIVE counts as healthy. Any other unconnected state adds one to the band's
                // count of consecutive failing polls.
                count = status.is_connected || status.wpa_state == "INACTIVE" ? 0 : count + 1;
            }
            for (auto& [band, count] : failures) {
                if (count >= kMonitorFailedCycles) {
                    // The count is cleared before the restart, so the next restart needs
                    // kMonitorFailedCycles fresh failures. RestartStuckStation runs outside the
                    // lock because it takes the lock itself.
                    count = 0;
                    RestartStuckStation(band);
                }
            }
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to monitor backhaul, error: %s.", KEST_SRC, __LINE__, e.what());
        } catch (...) {
            syslog(LOG_ERR, "%s:%d Failed to monitor backhaul, unknown error.", KEST_SRC, __LINE__);
        }
    }
}

}  // namespace KEST::Wifi::Daemon
