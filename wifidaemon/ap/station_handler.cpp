/*
 * Keeps one station setting per radio band, stores the list as JSON in kStationFile, and starts or
 * stops one wpa_supplicant interface per band to match it. Subscribed must run first: it sets the
 * radio list and global data that loading, defaults and band mapping dereference, then loads the
 * file (or defaults) and writes the list back. UpdateStation validates, stores and saves the new
 * list, then compares old and new entries band by band to remove or add interfaces. The bridge set
 * by Activate and the hardware switch both gate EnableStation, and changes to either restart every
 * enabled entry. Status and scan queries read wpa_supplicant's text replies directly.
 */
#include "ap/station_handler.hpp"

#include <sys/stat.h>
#include <syslog.h>

#include <cctype>
#include <chrono>

#include "ap/network_handler.hpp"
#include "ap/wpa_config_builder.hpp"
#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/radio_utils.hpp"
#include "kestwifi/wpa_helper.hpp"
#include "misc/scan_helper.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::RadioFrequency;
using Util::SecurityMode;

namespace {

// True for the five personal WPA modes; Validate requires a passphrase for these.
bool IsPersonal(SecurityMode mode)
{
    return mode == SecurityMode::PersonalWPA || mode == SecurityMode::PersonalWPA2 ||
           mode == SecurityMode::PersonalWPA3 || mode == SecurityMode::PersonalWPAMixed ||
           mode == SecurityMode::PersonalWPA2_3Mixed;
}

// True for the four enterprise modes; Validate requires a user name for these.
bool IsEnterprise(SecurityMode mode)
{
    return mode == SecurityMode::EnterpriseWPA || mode == SecurityMode::EnterpriseWPA2 ||
           mode == SecurityMode::EnterpriseWPA3 || mode == SecurityMode::EnterpriseWPAMixed;
}

// Lines of a text, empty lines dropped.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The `<=` allows one last, possibly empty, piece after a trailing newline; e.g. "a\n\nb\n"
    // yields pieces "a", "", "b", "" and returns {"a","b"}.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Value 0–15 of a hex digit, or -1, so callers can test a digit and decode it with the same call.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// wpa_supplicant prints an SSID with C-like escapes (\\, \", \e, \n, \r,
// \t, \xhh for other bytes that are not printable ASCII); this gives back
// the SSID's own bytes. An escape it does not know stays as it is.
std::string UnescapeSSID(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is copied as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
        case '\\': out += '\\'; ++i; break;
        case '"': out += '"'; ++i; break;
        case 'e': out += '\033'; ++i; break;
        case 'n': out += '\n'; ++i; break;
        case 'r': out += '\r'; ++i; break;
        case 't': out += '\t'; ++i; break;
        case 'x':
            // Both hex digits must exist and be valid; e.g. "a\x41b" gives "aAb", and i moves past
            // the backslash, x and two digits.
            if (i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
                out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
                i += 3;
                break;
            }
            // Only the backslash is copied here; the loop copies the following characters on its
            // next passes, so "\xZ1" stays unchanged.
            out += text[i];
            break;
        default:
            out += text[i];
            break;
        }
    }
    return out;
}

// The value of the "key=value" line of a wpa_supplicant reply; empty when
// the reply has no such line.
std::string ReplyValue(const std::string& reply, const std::string& key)
{
    for (const auto& line : Lines(reply)) {
        // The size test guarantees an index for the '='; requiring it means "wpa_state" does not
        // match a "wpa_state_x=" line. The first match wins, and "key=" returns empty just like a
        // missing key.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

}  // namespace

// The pointers stay empty until Subscribed, so no method that walks the radio list may run before
// it.
StationHandler::StationHandler(bool hardwareWifiEnabled) : hardwareWifiEnabled_(hardwareWifiEnabled) {}

// ---------------------------------------------------------------------------
// Radio observer

void StationHandler::Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                                const std::shared_ptr<GlobalData>& globalData)
{
    // Set before LoadFromFile, because UpdateByRadios and GenerateDefaultStations read both
    // pointers.
    ptrRadioSettings_ = radios;
    ptrGlobalData_ = globalData;
    LoadFromFile();
    // Writes back the list as normalised to one entry per radio.
    SaveToFile();
}

void StationHandler::Notify(const std::set<RadioFrequency>&) {}

void StationHandler::NotifyMeshChanged(bool)
{
    // On tri-band units nothing changes; otherwise the list is rebuilt against the current radios,
    // without saving it or touching interfaces.
    if (ptrGlobalData_->IsTriBand()) {
        return;
    }
    stations_ = UpdateByRadios(stations_);
}

void StationHandler::NotifyBackhaulSwapChanged(bool) {}

// ---------------------------------------------------------------------------
// Files and defaults

void StationHandler::LoadFromFile()
{
    try {
        struct stat st{};
        // The marker is checked before the file is loaded; its presence alone marks the settings
        // as restored.
        const bool restored = ::lstat((std::string(kStationFile) + ".restore").c_str(), &st) == 0;
        stations_ = UpdateByRadios(RestoreUtils::LoadFile<std::vector<StationSetting>>(kStationFile));
        if (restored) {
            // A restored file describes another unit's uplinks: none of them
            // may keep running here.
            for (const auto& station : stations_) {
                if (station.enable) {
                    // Only the running interface is removed; the enable flags stay as loaded in
                    // stations_.
                    DisableStation(station);
                }
            }
        }
    } catch (const std::exception& e) {
        // A missing or unreadable file, or any error while mapping it to the radios, replaces
        // every entry with a default.
        syslog(LOG_ERR, "%s:%d Generate default config: %s, error: %s.", KEST_SRC, __LINE__, kStationFile, e.what());
        stations_ = GenerateDefaultStations();
    }
}

void StationHandler::SaveToFile() const
{
    // Entries are written in stations_ order; an error from writing is not caught here, and
    // UpdateStation depends on seeing it.
    Json::Value list(Json::arrayValue);
    for (const auto& station : stations_) {
        list.append(JsonSerializer::Serialize(station));
    }
    Util::JsonUtil::SaveJsonToFile(kStationFile, list);
}

std::vector<StationSetting> StationHandler::GenerateDefaultStations() const
{
    // One disabled default per radio, in radio list order.
    std::vector<StationSetting> stations;
    for (const auto& radio : *ptrRadioSettings_) {
        stations.push_back(GenerateDefaultStation(radio.radio_frequency));
    }
    return stations;
}

StationSetting StationHandler::GenerateDefaultStation(RadioFrequency band) const
{
    // A default is disabled, PersonalWPAMixed, with empty SSID and credentials.
    StationSetting station;
    station.enable = false;
    station.security_mode = SecurityMode::PersonalWPAMixed;
    station.radio_frequency = band;
    return station;
}

std::vector<StationSetting> StationHandler::UpdateByRadios(const std::vector<StationSetting>& stations) const
{
    // The first entry for a band wins; later duplicates are ignored. The result follows the radio
    // list, so entry i always belongs to radio i.
    const auto find = [&stations](RadioFrequency band) -> const StationSetting* {
        for (const auto& station : stations) {
            if (station.radio_frequency == band) {
                return &station;
            }
        }
        return nullptr;
    };
    std::vector<StationSetting> out;
    for (const auto& radio : *ptrRadioSettings_) {
        const RadioFrequency band = radio.radio_frequency;
        if (const StationSetting* exact = find(band)) {
            out.push_back(*exact);
            continue;
        }
        // The substitute band depends on whether the backhaul is swapped; the copied entry is
        // relabelled with this radio's band.
        const RadioFrequency substitute = RestoreUtils::GetSubstitute(band, ptrGlobalData_->IsBackhaulSwapped());
        if (const StationSetting* other = find(substitute)) {
            StationSetting copy = *other;
            copy.radio_frequency = band;
            out.push_back(std::move(copy));
            continue;
        }
        syslog(LOG_WARNING, "%s:%d radio frequency [%d] is not in restore files, so use default value.", KEST_SRC,
               __LINE__, static_cast<int>(band));
        out.push_back(GenerateDefaultStation(band));
    }
    return out;
}

// An enabled station needs an SSID and a security mode, and every value that
// goes into its wpa_supplicant text must be one the access points accept
// (the same rules as for the unit's own networks). A disabled entry is kept
// as given; it is checked again when it is enabled.
void StationHandler::Validate(const StationSetting& setting) const
{
    if (!setting.enable) {
        return;
    }
    const SecurityMode mode = setting.security_mode;
    // The SSID is checked for every mode, and the Error mode is refused outright.
    bool valid = NetworkHandler::IsValidSSIDValue(setting.essid) && mode != SecurityMode::Error;
    // Modes that are neither personal, WEP nor enterprise get no password check.
    if (valid && IsPersonal(mode)) {
        valid = NetworkHandler::IsValidPassphraseValue(setting.password);
    } else if (valid && mode == SecurityMode::WEP) {
        valid = NetworkHandler::IsValidWEPKeyValue(setting.password);
    } else if (valid && IsEnterprise(mode)) {
        valid = !setting.user.empty() && !NetworkHandler::HasControlCharacters(setting.user) &&
                !NetworkHandler::HasControlCharacters(setting.password);
    }
    if (!valid) {
        throw RuntimeError("Invalid argument in station setting");
    }
    // A value that wpa_supplicant would not read back whole (a line too long
    // for its reader) is refused here, before it is stored.
    BuilderOf(setting).Build();
}

WPAConfigBuilder StationHandler::BuilderOf(const StationSetting& setting)
{
    // Validate and EnableStation both build from this same copy, so the text accepted at
    // validation is the text handed to wpa_supplicant.
    WPAConfigBuilder builder;
    builder.ssid = setting.essid;
    builder.identity = setting.user;
    builder.password = setting.password;
    builder.bssid = setting.bssid.ToString();
    builder.security_mode = setting.security_mode;
    builder.radio_frequency = RadioFrequency::Error;
    return builder;
}

// ---------------------------------------------------------------------------
// Changes

void StationHandler::UpdateStation(const StationSetting& setting)
{
    // Checked before stations_ is touched, so a refused setting changes nothing.
    Validate(setting);
    // The snapshot serves both for rollback and as the old side of the comparison.
    const std::vector<StationSetting> previous = stations_;
    StationSetting* entry = nullptr;
    for (auto& station : stations_) {
        if (station.radio_frequency == setting.radio_frequency) {
            entry = &station;
            break;
        }
    }
    // A band that has no entry in the list is refused; nothing has been changed yet.
    if (entry == nullptr) {
        throw RuntimeError("Unsupported radio freq in station setting: %d", static_cast<int>(setting.radio_frequency));
    }
    *entry = setting;
    try {
        // Saved before any interface is changed.
        SaveToFile();
    } catch (...) {
        // Not stored, not applied: a retry sees the change again.
        stations_ = previous;
        throw;
    }
    // Here stations_ differs from previous in at most the one replaced entry, so only that band
    // can be restarted.
    UpdateStations(previous);
}

void StationHandler::UpdateStations(const std::vector<StationSetting>& previous) const
{
    // Entries are paired by index; this holds because both lists come from the same radio list.
    if (previous.size() != stations_.size()) {
        throw RuntimeError("station settings size is not equal.");
    }
    for (std::size_t i = 0; i < previous.size(); ++i) {
        UpdateStation(previous[i], stations_[i]);
    }
}

void StationHandler::UpdateStation(const StationSetting& oldSetting, const StationSetting& newSetting) const
{
    if (oldSetting.radio_frequency != newSetting.radio_frequency) {
        throw RuntimeError("station setting's radio frequency is not equal.");
    }
    // A change of enable alone decides: e.g. enabled to disabled only removes the interface,
    // disabled to enabled only adds it.
    if (oldSetting.enable != newSetting.enable) {
        if (oldSetting.enable) {
            DisableStation(oldSetting);
        }
        if (newSetting.enable) {
            EnableStation(newSetting);
        }
        return;
    }
    // When both are enabled, any change in SSID, user, password, BSSID or mode restarts the
    // interface; when both are disabled, nothing happens.
    if (newSetting.enable &&
        (oldSetting.essid != newSetting.essid || oldSetting.user != newSetting.user ||
         oldSetting.password != newSetting.password || !(oldSetting.bssid == newSetting.bssid) ||
         oldSetting.security_mode != newSetting.security_mode)) {
        DisableStation(oldSetting);
        EnableStation(newSetting);
    }
}

void StationHandler::EnableStation(const StationSetting& setting) const
{
    // Without the hardware switch or a bridge nothing starts, but the entry stays enabled;
    // Activate or UpdateHWButton later starts it through RestartEnabledStations.
    if (!hardwareWifiEnabled_ || bridge_.empty()) {
        return;
    }
    // Build runs outside the lambda, so an error from it reaches the caller.
    const std::string text = BuilderOf(setting).Build();
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
        Util::WPAHelper::AddInterface(InterfaceHelper::GetStation(setting.radio_frequency), text, true, bridge_);
    });
}

void StationHandler::DisableStation(const StationSetting& setting) const
{
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
        // Removal ignores the bridge and the hardware switch, so it works while either is off.
        Util::WPAHelper::RemoveInterface(InterfaceHelper::GetStation(setting.radio_frequency), true);
    });
}

void StationHandler::RestartEnabledStations() const
{
    // EnableStation's own checks decide whether a removed interface comes back.
    for (const auto& station : stations_) {
        if (station.enable) {
            DisableStation(station);
            EnableStation(station);
        }
    }
}

void StationHandler::Activate(const std::string& bridge)
{
    // The same bridge restarts nothing. Activate("") while bridged clears bridge_, and the restart
    // removes each enabled interface without adding it again.
    if (bridge == bridge_) {
        return;
    }
    if (!bridge.empty()) {
        NetworkHandler::ValidateBridge(bridge);
    }
    bridge_ = bridge;
    RestartEnabledStations();
}

void StationHandler::Deactivate()
{
    // bridge_ is cleared first, so no later restart brings interfaces back until Activate sets a
    // bridge.
    if (bridge_.empty()) {
        return;
    }
    bridge_.clear();
    for (const auto& station : stations_) {
        if (station.enable) {
            DisableStation(station);
        }
    }
}

void StationHandler::RestartAP(bool restart) const
{
    // Restarts only when the flag is set.
    if (restart) {
        RestartEnabledStations();
    }
}

void StationHandler::UpdateHWButton(bool enabled)
{
    // Turning the switch off removes enabled interfaces (EnableStation then returns early);
    // turning it on starts them again.
    if (enabled == hardwareWifiEnabled_) {
        return;
    }
    hardwareWifiEnabled_ = enabled;
    RestartEnabledStations();
}

// ---------------------------------------------------------------------------
// Queries

std::vector<StationStatus> StationHandler::GetStationStatuses() const
{
    std::vector<StationStatus> statuses;
    for (const auto& station : stations_) {
        StationStatus status;
        // These values stay for entries that are disabled, have no interface, or are not
        // connected.
        status.is_connected = false;
        status.signal_quality = 0;
        status.encryption = Util::Encryption::None;
        if (station.enable) {
            const std::string ifname = InterfaceHelper::GetStation(station.radio_frequency);
            if (Util::WPAHelper::IsInterfaceAdded(ifname)) {
                // Only the state line counts: an SSID or a BSSID may well
                // contain "COMPLETED".
                const std::string reply = Util::WPAHelper::SendCommand(ifname, "status", {}, false);
                const std::string state = ReplyValue(reply, "wpa_state");
                // ASSOCIATED counts as connected as well as COMPLETED.
                if (state == "COMPLETED" || state == "ASSOCIATED") {
                    status.is_connected = true;
                    status.encryption = ScanHelper::GetEncryption(ReplyValue(reply, "pairwise_cipher"));
                    status.signal_quality = static_cast<uint16_t>(Util::RadioUtils::GetSignalPercent(ifname));
                }
            }
        }
        // Reported for every entry, enabled or not.
        status.is_dbdc_looped =
            Util::Cfg80211Helper(InterfaceHelper::GetRadio(station.radio_frequency)).GetDBDCLooped();
        status.radio_frequency = station.radio_frequency;
        statuses.push_back(status);
    }
    return statuses;
}

std::map<RadioFrequency, std::string> StationHandler::GetStationInterfaces() const
{
    std::map<RadioFrequency, std::string> interfaces;
    // Keyed by the radio list, not by stations_.
    for (const auto& radio : *ptrRadioSettings_) {
        interfaces[radio.radio_frequency] = InterfaceHelper::GetStation(radio.radio_frequency);
    }
    return interfaces;
}

// ---------------------------------------------------------------------------
// Scans

std::vector<ScanResult> StationHandler::GetScanResults(RadioFrequency band) const
{
    // With the switch off nothing is scanned and no interface is created.
    if (!hardwareWifiEnabled_) {
        return {};
    }
    const std::string ifname = InterfaceHelper::GetStation(band);
    bool added = false;
    // An interface that already exists, such as a running station, is reused and left running
    // afterwards.
    if (!Util::WPAHelper::IsInterfaceAdded(ifname)) {
        // A bare supplicant (no network block) that only scans.
        WPAConfigBuilder builder;
        Util::WPAHelper::AddInterface(ifname, builder.Build(), false, "");
        added = true;
    }
    // The destructor removes only an interface this call created, on every exit path, errors
    // included; ifname is declared earlier, so the reference outlives it.
    struct RemoveWhenDone {
        const std::string& ifname;
        bool added;
        ~RemoveWhenDone()
        {
            if (added) {
                Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { Util::WPAHelper::RemoveInterface(ifname, false); });
            }
        }
    } cleanup{ifname, added};
    // The reply to "scan" is ignored; results are read after a fixed wait of kScanWaitSeconds.
    Util::WPAHelper::SendCommand(ifname, "scan", {}, false);
    Util::TimeSeam::Sleep(std::chrono::seconds(kScanWaitSeconds));
    return ParseScanResults(Util::WPAHelper::SendCommand(ifname, "scan_result", {}, false));
}

// The table's columns are separated by single tabs, and wpa_supplicant
// escapes a tab inside an SSID, so the fifth column is the whole SSID, blanks
// included; a hidden network's line ends in a tab.
std::vector<ScanResult> StationHandler::ParseScanResults(const std::string& table) const
{
    std::vector<ScanResult> results;
    const std::vector<std::string> lines = Lines(table);
    // Starts at 1 to skip the header line.
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Only the first four tabs split the line; e.g. "bssid\t2412\t-50\tflags\tMy Net" gives
        // five fields, the last being "My Net".
        while (fields.size() < 4) {
            const std::size_t tab = line.find('\t', start);
            if (tab == std::string::npos) {
                break;
            }
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        // Fewer than four tabs means a malformed line, which is logged and skipped.
        if (fields.size() != 5) {
            syslog(LOG_ERR, "%s:%d invalid scan result: %s, size: %zu, skip", KEST_SRC, __LINE__, line.c_str(),
                   fields.size());
            continue;
        }
        // Entries whose BSSID starts with kBackhaulBSSIDPrefix are left out.
        if (fields[0].rfind(kBackhaulBSSIDPrefix, 0) == 0) {
            continue;
        }
        ScanResult result;
        // std::stoi throws on a non-numeric field, which ends the whole parse; the temporary
        // interface is still removed by the cleanup object.
        result.signal_quality = static_cast<uint16_t>(Util::RadioUtils::SignalLevelToPercent(std::stoi(fields[2])));
        // The frequency column is converted to a channel id.
        result.channel = ChannelHelperTemplate<false>::GetChannelId(std::stoi(fields[1]));
        // Only the SSID is unescaped; the BSSID and flags are used as printed.
        result.essid = UnescapeSSID(fields[4]);
        result.bssid = fields[0];
        result.encryption = ScanHelper::GetEncryption(fields[3]);
        result.security_mode = ScanHelper::GetSecurityMode(fields[3]);
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace KEST::Wifi::Daemon
