/*
 * Manages the lbd service for one Wi-Fi id. It builds an INI configuration from fixed default
 * tables plus the caller's settings, writes it atomically to a per-id path, and runs upstart
 * commands to start, restart, stop or query the job. Enable fills every section, adds the steering
 * flag and the interface list, and writes the file. It then picks restart or start from the
 * current job status, waits briefly for the SSID to appear on each fronthaul interface, and only
 * then runs the upstart command. Disable stops the job and deletes the file; the default tables
 * are copied into a new property tree on each Enable.
 */
#include "misc/lbd_handler.hpp"

#include <net/if.h>  // before the kernel header, which then skips its copy
#include <linux/wireless.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

#include <boost/format.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include "ap/atomic_file.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "utils/exec.hpp"
#include "kest/ioctl_seam.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

namespace {

using Pair = std::pair<const char*, const char*>;

// Written under section WLANIF5G by FillDefaultConf5G; each pair is the key and its value exactly
// as they appear in the INI file, and a key repeated within one table would keep only its last
// value because put overwrites.
constexpr Pair kWlanIf5G[] = {
    {"InterferenceDetectionEnable", "0"}, {"InactIdleThreshold", "10"},
    {"InactOverloadThreshold", "10"},     {"InactCheckInterval", "1"},
    {"AuthAllow", "0"},                   {"BlacklistOtherESS", "0"},
    {"WlanSteerMulticast", "0"},          {"EnableAckRSSI", "0"},
    {"LogModCounter", "10"},              {"InactRSSIXingHighThreshold", "20"},
    {"InactRSSIXingLowThreshold", "20"},  {"LowRSSIXingThreshold", "10"},
    {"BcnrptActiveDuration", "50"},       {"BcnrptPassiveDuration", "200"},
    {"LowTxRateXingThreshold", "6000"},   {"LowRateRSSIXingThreshold", "0"},
    {"InactDetectionFromTx", "0"},        {"ClientClassificationEnable", "0"},
    {"MUCheckInterval", "10"},            {"MUAvgPeriod", "60"},
};

// Defaults for section WLANIF2G; its keys differ from the 5 GHz table, for example it has the
// Delay24GProbe keys and no InactRSSIXingLowThreshold.
constexpr Pair kWlanIf2G[] = {
    {"InterferenceDetectionEnable", "0"},  {"InactIdleThreshold", "10"},
    {"InactOverloadThreshold", "10"},      {"InactCheckInterval", "1"},
    {"AuthAllow", "0"},                    {"BlacklistOtherESS", "0"},
    {"WlanSteerMulticast", "0"},           {"EnableAckRSSI", "0"},
    {"LogModCounter", "10"},               {"InactRSSIXingHighThreshold", "35"},
    {"LowRSSIXingThreshold", "10"},        {"BcnrptActiveDuration", "50"},
    {"BcnrptPassiveDuration", "200"},      {"HighTxRateXingThreshold", "50000"},
    {"HighRateRSSIXingThreshold", "30"},   {"InactDetectionFromTx", "0"},
    {"ClientClassificationEnable", "0"},   {"MUCheckInterval", "10"},
    {"MUAvgPeriod", "60"},                 {"Delay24GProbeRSSIThreshold", "35"},
    {"Delay24GProbeTimeWindow", "0"},      {"Delay24GProbeMinReqCount", "0"},
};

// STADB defaults; FillDefaultConfCommon writes this table and the ones below, each into its own
// section, so keys such as AgeLimit that appear in several tables do not clash.
constexpr Pair kStaDB[] = {
    {"IncludeOutOfNetwork", "1"},        {"TrackRemoteAssoc", "1"},
    {"AgingSizeThreshold", "100"},       {"AgingFrequency", "60"},
    {"OutOfNetworkMaxAge", "300"},       {"InNetworkMaxAge", "2592000"},
    {"ProbeMaxInterval", "5"},           {"MarkAdvClientAsDualBand", "0"},
    {"PopulateNonServingPHYInfo", "1"},  {"LegacyUpgradeAllowedCnt", "0"},
    {"LegacyUpgradeMonitorDur", "2100"}, {"MinAssocAgeForStatsAssocUpdate", "150"},
};

constexpr Pair kStaMon[] = {
    {"RSSIMeasureSamples_W2", "5"},     {"RSSIMeasureSamples_W5", "5"},
    {"RSSIMeasureSamples_W6", "5"},     {"AgeLimit", "5"},
    {"LegacyClientAgeLimit", "20"},     {"HighTxRateXingThreshold", "50000"},
    {"HighRateRSSIXingThreshold", "30"}, {"LowTxRateXingThreshold", "6000"},
    {"LowRateRSSIXingThreshold", "0"},
};

constexpr Pair kBandMon[] = {
    {"MUOverloadThreshold_W2", "70"}, {"MUOverloadThreshold_W5", "70"},
    {"MUOverloadThreshold_W6", "70"}, {"MUSafetyThreshold_W2", "50"},
    {"MUSafetyThreshold_W5", "60"},   {"MUSafetyThreshold_W6", "60"},
    {"RSSISafetyThreshold", "20"},    {"RSSIMaxAge", "5"},
    {"ProbeCountThreshold", "1"},
};

// ESTIMATOR defaults; all values, including the negative ones, are written as text and are not
// checked here.
constexpr Pair kEstimator[] = {
    {"AgeLimit", "5"},
    {"RSSIDiff_EstW5FromW2", "-15"},
    {"RSSIDiff_EstW2FromW5", "5"},
    {"RSSIDiff_EstW6FromW2", "-15"},
    {"RSSIDiff_EstW2FromW6", "5"},
    {"RSSIDiff_EstW6FromW5", "-15"},
    {"RSSIDiff_EstW5FromW6", "5"},
    {"ProbeCountThreshold", "3"},
    {"StatsSampleInterval", "1"},
    {"BackhaulStationStatsSampleInterval", "10"},
    {"Max11kUnfriendly", "10"},
    {"11kProhibitTimeShort", "30"},
    {"11kProhibitTimeLong", "300"},
    {"Delayed11kRequesttimer", "1"},
    {"PhyRateScalingForAirtime", "50"},
    {"EnableContinuousThroughput", "0"},
    {"InterferenceDetectionEnable_W2", "0"},
    {"InterferenceDetectionEnable_W5", "0"},
    {"InterferenceDetectionEnable_W6", "0"},
    {"MaxPollutionTime", "1200"},
    {"FastPollutionDetectBufSize", "10"},
    {"NormalPollutionDetectBufSize", "10"},
    {"PollutionDetectThreshold", "60"},
    {"PollutionClearThreshold", "40"},
    {"InterferenceAgeLimit", "15"},
    {"IASLowRSSIThreshold", "12"},
    {"IASMaxRateFactor", "88"},
    {"IASMinDeltaPackets", "10"},
    {"IASMinDeltaBytes", "2000"},
    {"ActDetectMinInterval", "30"},
    {"ActDetectMinPktPerSec", "2"},
    {"BackhaulActDetectMinPktPerSec", "40"},
    {"LowPhyRateThreshold", "20"},
    {"PhyRateScalingFactorLow", "60"},
    {"PhyRateScalingFactorMedium", "85"},
    {"PhyRateScalingFactorHigh", "60"},
    {"PhyRateScalingFactorTCP", "90"},
    {"APSteerMaxRetryCount", "2"},
    {"Rcpi11kCompliantDetectionThreshold", "146"},
    {"Rcpi11kNonCompliantDetectionThreshold", "160"},
    {"EnableRcpiTypeClassification", "1"},
};

// "DisableLegacySteering" follows these; Enable puts it.
constexpr Pair kSteerExec[] = {
    {"SteeringProhibitTime", "300"},        {"TSteering", "15"},
    {"InitialAuthRejCoalesceTime", "2"},    {"AuthRejMax", "3"},
    {"SteeringUnfriendlyTime", "600"},      {"MaxSteeringUnfriendly", "604800"},
    {"LowRSSIXingThreshold_W2", "10"},      {"LowRSSIXingThreshold_W5", "10"},
    {"LowRSSIXingThreshold_W6", "10"},      {"TargetLowRSSIThreshold_W2", "5"},
    {"TargetLowRSSIThreshold_W5", "15"},    {"TargetLowRSSIThreshold_W6", "15"},
    {"BlacklistTime", "900"},               {"BTMResponseTime", "10"},
    {"BTMAssociationTime", "6"},            {"BTMAlsoBlacklist", "1"},
    {"BTMUnfriendlyTime", "600"},           {"BTMSteeringProhibitShortTime", "30"},
    {"MaxBTMUnfriendly", "86400"},          {"MaxBTMActiveUnfriendly", "604800"},
    {"AgeLimit", "5"},                      {"MinRSSIBestEffort", "12"},
    {"IASUseBestEffort", "0"},              {"StartInBTMActiveState", "0"},
    {"LegacyUpgradeUnfriendlyTime", "21600"},
};

constexpr Pair kSteerAlg[] = {
    {"InactRSSIXingThreshold_W2", "5"},    {"InactRSSIXingThreshold_W5", "20"},
    {"InactRSSIXingThreshold_W6", "20"},   {"HighTxRateXingThreshold", "50000"},
    {"HighRateRSSIXingThreshold", "30"},   {"LowTxRateXingThreshold", "6000"},
    {"LowRateRSSIXingThreshold", "0"},     {"MinTxRateIncreaseThreshold", "53"},
    {"AgeLimit", "5"},                     {"BackhaulAgeLimit", "60"},
    {"LegacyClientAgeLimit", "20"},        {"PHYBasedPrioritization", "0"},
    {"EnableMulti11kRequest", "0"},        {"RSSISafetyThreshold", "20"},
    {"MaxSteeringTargetCount", "1"},       {"ApplyEstimatedAirTimeOnSteering", "1"},
};

// DIAGLOG takes its server address from LbdHandler::kDiagLogServerIP, which must be a constant
// expression for this table to stay constexpr.
constexpr Pair kDiagLog[] = {
    {"EnableLog", "0"},
    {"LogServerIP", LbdHandler::kDiagLogServerIP},
    {"LogServerPort", "7788"},
    {"LogLevelWlanIF", "2"},
    {"LogLevelBandMon", "2"},
    {"LogLevelStaDB", "2"},
    {"LogLevelSteerExec", "2"},
    {"LogLevelStaMon", "2"},
    {"LogLevelEstimator", "2"},
    {"LogLevelDiagLog", "2"},
    {"LogLevelMultiAP", "2"},
};

// One-entry tables still go through PutAll, whose array-reference parameter takes its size from
// the array.
constexpr Pair kPersist[] = {{"PersistPeriod", "3600"}};
constexpr Pair kDebug[] = {{"EnableMemDebug", "0"}};

// This counts failed SSID checks across all interfaces together; each failure costs one second of
// sleep, so CheckSSIDIsApplied waits about five seconds at most.
constexpr int kSSIDCheckBudget = 5;
// 32 bytes is the longest 802.11 SSID, so a full-length SSID fills the buffer with no NUL
// terminator.
constexpr std::size_t kESSIDBufferSize = 32;

// ptree treats '.' as its path separator, so the key STADB.AgingFrequency creates AgingFrequency
// under STADB, and write_ini writes it under a [STADB] header as AgingFrequency=60.
template <std::size_t N>
void PutAll(boost::property_tree::ptree& tree, std::string_view section, const Pair (&pairs)[N]) {
    for (const auto& [key, value] : pairs) {
        tree.put(std::string(section) + "." + key, value);
    }
}

// True only when pclose reports status zero; the command's merged output is discarded.
bool RunUpstart(const std::string& command) {
    return Util::Exec(command).first == 0;
}

}  // namespace

// Fills kConfigPathFormat with the id, so Enable and Disable reach the same file for the same id.
std::string LbdHandler::ConfigPath(int id) {
    return (boost::format(kConfigPathFormat) % id).str();
}

void LbdHandler::FillDefaultConf5G(boost::property_tree::ptree& tree) const {
    PutAll(tree, "WLANIF5G", kWlanIf5G);
}

void LbdHandler::FillDefaultConf24G(boost::property_tree::ptree& tree) const {
    PutAll(tree, "WLANIF2G", kWlanIf2G);
}

void LbdHandler::FillDefaultConfCommon(boost::property_tree::ptree& tree) const {
    PutAll(tree, "STADB", kStaDB);
    PutAll(tree, "STAMON", kStaMon);
    PutAll(tree, "BANDMON", kBandMon);
    PutAll(tree, "ESTIMATOR", kEstimator);
    PutAll(tree, "STEEREXEC", kSteerExec);
    PutAll(tree, "STEERALG", kSteerAlg);
    PutAll(tree, "DIAGLOG", kDiagLog);
    PutAll(tree, "PERSIST", kPersist);
    PutAll(tree, "DEBUG", kDebug);
}

// The tree starts empty on each call, so nothing from an earlier configuration carries over.
void LbdHandler::Enable(int id, const FeatureSetting& setting, const std::vector<RadioSetting>& radios) const {
    boost::property_tree::ptree tree;
    FillDefaultConf5G(tree);
    FillDefaultConf24G(tree);
    FillDefaultConfCommon(tree);
    // Set after the defaults, adding a key that the STEEREXEC table does not contain.
    tree.put("STEEREXEC.DisableLegacySteering", setting.advanced_option.disable_802_11v ? "1" : "0");

    std::vector<std::string> ifnames;
    std::string pairs;
    // Builds a comma-separated list of radio:interface pairs; two radios give
    // radioA:ifA,radioB:ifB, and an empty radio list gives an empty string and no SSID checks.
    for (const auto& radio : radios) {
        const std::string fronthaul = InterfaceHelper::GetFronthaul(radio.radio_frequency, id);
        ifnames.push_back(fronthaul);
        if (!pairs.empty()) pairs += ',';
        pairs += InterfaceHelper::GetRadio(radio.radio_frequency) + ":" + fronthaul;
    }
    tree.put("WLANIF.WlanInterfaces", pairs);
    tree.put("WLANIF.WlanInterfacesExcluded", "");

    // AtomicFile::Replace installs the complete text with owner read-write and group and others
    // read-only permissions; a failure is reported as an ini_parser_error naming the path.
    const std::string path = ConfigPath(id);
    std::ostringstream text;
    boost::property_tree::ini_parser::write_ini(text, tree);
    if (!AtomicFile::Replace(path, text.str(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)) {
        throw boost::property_tree::ini_parser_error("cannot open file", path, 0);
    }

    // Status is checked before the SSID wait; a job that reports success is restarted, and any
    // other job is started.
    const char* program = IsEnable(id) ? "/sbin/restart" : "/sbin/start";
    // Waits for the SSID before lbd starts, but a timeout is not treated as an error.
    CheckSSIDIsApplied(setting.ssid, ifnames);
    // A failed start logs, throws, and leaves the new configuration file in place.
    if (!RunUpstart((boost::format("%1% lbd WIFI_ID=%2%") % program % id).str())) {
        syslog(LOG_ERR, "%s:%d Failed to start lbd upstart", KEST_SRC, __LINE__);
        throw RuntimeError("%s: Failed to start lbd upstart", "Enable");
    }
}

void LbdHandler::Disable(int id) const {
    // A failed stop is only logged at debug level; the configuration file is removed either way,
    // and unlink's result is ignored.
    if (!RunUpstart((boost::format("/sbin/stop lbd WIFI_ID=%1%") % id).str())) {
        syslog(LOG_DEBUG, "%s:%d Failed to stop lbd upstart", KEST_SRC, __LINE__);
    }
    unlink(ConfigPath(id).c_str());
}

bool LbdHandler::IsEnable(int id) const {
    // A zero exit status from the status command counts as enabled; anything else, including a
    // failure to run it, counts as disabled.
    return RunUpstart((boost::format("/sbin/status lbd WIFI_ID=%1%") % id).str());
}

void LbdHandler::CheckSSIDIsApplied(const std::string& ssid, const std::vector<std::string>& ifnames) const {
    int budget = kSSIDCheckBudget;  // one budget for the whole list
    kest::sys::SeamSocket sock(AF_INET, SOCK_DGRAM, 0);  // closed on every exit
    // Interfaces are checked in order, and once the budget reaches zero the later ones are not
    // queried at all.
    for (const auto& ifname : ifnames) {
        char essid[kESSIDBufferSize];
        struct iwreq request;
        while (budget != 0) {
            // Prepared afresh for every look: the driver shortens the length
            // field and leaves the bytes of a longer earlier name behind.
            std::memset(essid, 0, sizeof(essid));
            std::memset(&request, 0, sizeof(request));
            // The request was just zeroed, so copying at most IFNAMSIZ - 1 bytes always leaves a
            // terminating NUL.
            std::strncpy(request.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
            request.u.essid.pointer = essid;
            request.u.essid.length = kESSIDBufferSize;
            // A failing query abandons only this interface and spends no budget.
            if (sock.Ioctl(SIOCGIWESSID, &request) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to get essid from interface: %s, skip.", KEST_SRC, __LINE__,
                       ifname.c_str());
                break;
            }
            // strnlen caps the read at the buffer size, so a 32-byte SSID without a NUL still
            // compares correctly.
            const std::string current(essid, strnlen(essid, kESSIDBufferSize));
            if (current == ssid) break;
            // A mismatch spends one unit of budget and sleeps one second before asking again.
            --budget;
            Util::TimeSeam::Sleep(std::chrono::seconds(1));
        }
    }
}

}  // namespace KEST::Wifi::Daemon
