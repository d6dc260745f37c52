/*
 * Turns daemon events into device event-log entries through KESTLogSet1. Each event carries its
 * own fixed id, a level and up to four text arguments. Every public method forwards to Write,
 * either directly or through WriteFeature, which adds the radio name and SSID of a feature
 * setting. Radio names depend on the GlobalData held in the static ptrGlobalData_ that Initialize
 * sets; until then, no name is remapped. A failed log call is only reported to syslog.
 */
#include "misc/log_handler.hpp"

#include "global/global_data.hpp"
#include "kest/src_path.hpp"
#include "kestsdk/event_log.h"
#include "kestwifi/radio_utils.hpp"
#include "records/network_setting.hpp"

#include <array>
#include <syslog.h>

namespace KEST::Wifi::Daemon {

using KEST::Wifi::Util::RadioFrequency;

// Shared by every caller, and null until Initialize runs.
std::shared_ptr<GlobalData> LogHandler::ptrGlobalData_;

void LogHandler::Initialize(const std::shared_ptr<GlobalData>& globalData)
{
    // Replacing the pointer later changes the radio naming for all later log calls.
    ptrGlobalData_ = globalData;
}

// Only the two numbered 5 GHz bands are remapped, and only when all three GlobalData checks hold;
// every other band keeps its own name.
std::string LogHandler::GetStrRadioNameForLog(const RadioFrequency& rf)
{
    // A mesh of dual-band units only has one 5 GHz radio: name it as such.
    if ((rf == RadioFrequency::Band5GHz_1 || rf == RadioFrequency::Band5GHz_2) && ptrGlobalData_ &&
        ptrGlobalData_->IsMeshNetwork() && ptrGlobalData_->IsPureDualBandCombination()) {
        return KEST::Wifi::Util::RadioUtils::GetStrRadioName(RadioFrequency::Band5GHz);
    }
    return KEST::Wifi::Util::RadioUtils::GetStrRadioName(rf);
}

// Up to four texts become arguments, and unused slots stay null pointers; every text, even past
// the fourth, is comma-joined into the failure message. With {"a", "b"} the call gets a, b, null,
// null, and a failure logs "a,b". The c_str pointers stay valid because the initializer_list lives
// until the call returns.
void LogHandler::Write(const char* operation, std::uint32_t eventId, int level, std::initializer_list<std::string> texts)
{
    std::array<const char*, 4> args{};
    std::string joined;
    std::size_t i = 0;
    for (const auto& text : texts) {
        if (i < args.size()) {
            args[i] = text.c_str();
        }
        if (i != 0) {
            joined += ",";
        }
        joined += text;
        ++i;
    }
    // Any nonzero result counts as a failure.
    if (KESTLogSet1(kCategory, level, eventId, args[0], args[1], args[2], args[3]) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set log of %s(%s)", KEST_SRC, __LINE__, operation, joined.c_str());
    }
}

// Fills three slots: the name, the radio name for the setting's band, and its SSID.
void LogHandler::WriteFeature(const char* operation, std::uint32_t eventId, const std::string& name,
                              const KEST::Wifi::FeatureSetting& setting)
{
    Write(operation, eventId, kLevelInfo, {name, GetStrRadioNameForLog(setting.radio_frequency), setting.ssid});
}

// Each method below fixes the operation label used in failure messages, the event id, the level
// and the texts.
void LogHandler::NetworkCreated(const std::string& name) { Write("NetworkCreated", 0x13C01001, kLevelInfo, {name}); }
void LogHandler::NetworkDeleted(const std::string& name) { Write("NetworkDeleted", 0x13C01002, kLevelInfo, {name}); }

void LogHandler::NetworkEnabled(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("NetworkEnabled", 0x13C01003, name, s);
}
void LogHandler::NetworkDisabled(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("NetworkDisabled", 0x13C01004, name, s);
}
void LogHandler::NetworkModified(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("NetworkModified", 0x13C01005, name, s);
}
void LogHandler::ScheduleEnabled(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("ScheduleEnabled", 0x13C01006, name, s);
}
void LogHandler::ScheduleDisabled(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("ScheduleDisabled", 0x13C01007, name, s);
}
void LogHandler::ScheduleModified(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("ScheduleModified", 0x13C01008, name, s);
}
void LogHandler::PwdRotateEnabled(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("PwdRotateEnabled", 0x13C01009, name, s);
}
void LogHandler::PwdRotateDisabled(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("PwdRotateDisabled", 0x13C01010, name, s);
}
void LogHandler::PwdRotateModified(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("PwdRotateModified", 0x13C01011, name, s);
}
void LogHandler::PwdModifiedByPwdRotated(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("PwdModifiedByPwdRotated", 0x13C01012, name, s);
}
void LogHandler::WPSTriggered(const std::string& name, const KEST::Wifi::FeatureSetting& s)
{
    WriteFeature("WPSTriggered", 0x13C01013, name, s);
}

// Events without texts pass an empty list, so all four arguments are null.
void LogHandler::USBInterEnabled() { Write("USBInterEnabled", 0x13C01014, kLevelInfo, {}); }
void LogHandler::USBInterDisabled() { Write("USBInterDisabled", 0x13C01015, kLevelInfo, {}); }
// Only the two USB error events log at kLevelError; every other event uses kLevelInfo.
void LogHandler::USBInterEnabledError() { Write("USBInterEnabledError", 0x13C01016, kLevelError, {}); }
void LogHandler::USBInterDisabledError() { Write("USBInterDisabledError", 0x13C01017, kLevelError, {}); }
void LogHandler::MACFilterGlobalModified() { Write("MACFilterGlobalModified", 0x13C01018, kLevelInfo, {}); }

void LogHandler::MACFilterSettingCreated(const std::string& profileName)
{
    Write("MACFilterSettingCreated", 0x13C01019, kLevelInfo, {profileName});
}
void LogHandler::MACFilterSettingDeleted(const std::string& profileName)
{
    Write("MACFilterSettingDeleted", 0x13C01020, kLevelInfo, {profileName});
}
void LogHandler::MACFilterSettingModified(const std::string& profileName)
{
    Write("MACFilterSettingModified", 0x13C01021, kLevelInfo, {profileName});
}
void LogHandler::MACFilterAppiedToAllNetwork(const std::string& profileName)
{
    Write("MACFilterAppiedToAllNetwork", 0x13C01022, kLevelInfo, {profileName});
}

void LogHandler::WPSEnabled() { Write("WPSEnabled", 0x13C01023, kLevelInfo, {}); }
void LogHandler::WPSDisabled() { Write("WPSDisabled", 0x13C01024, kLevelInfo, {}); }

void LogHandler::DFSChannelRunOut(const RadioFrequency& rf)
{
    Write("DFSChannelRunOut", 0x13C01025, kLevelInfo, {GetStrRadioNameForLog(rf)});
}

void LogHandler::BlockByBroadcastStorm(const std::string& mac)
{
    Write("BlockByBroadcastStorm", 0x13C01026, kLevelInfo, {mac});
}

// The old name goes in the first slot and the new name in the second.
void LogHandler::NetworkNameChanged(const std::string& oldName, const std::string& newName)
{
    Write("NetworkNameChanged", 0x13C01027, kLevelInfo, {oldName, newName});
}

void LogHandler::MACFilterSettingNameChanged(const std::string& oldName, const std::string& newName)
{
    Write("MACFilterSettingNameChanged", 0x13C01028, kLevelInfo, {oldName, newName});
}

void LogHandler::MACFilterAppiedToNetwork(const std::string& profileName, const std::string& networkName,
                                          const KEST::Wifi::FeatureSetting& s)
{
    // This is the only event that fills all four argument slots.
    Write("MACFilterAppiedToNetwork", 0x13C01029, kLevelInfo,
          {profileName, networkName, GetStrRadioNameForLog(s.radio_frequency), s.ssid});
}

// Guest schedule events pass only the network name, unlike the feature-based schedule events
// above.
void LogHandler::GuestScheduleEnabled(const std::string& networkName)
{
    Write("GuestScheduleEnabled", 0x13C01501, kLevelInfo, {networkName});
}
void LogHandler::GuestScheduleDisabled(const std::string& networkName)
{
    Write("GuestScheduleDisabled", 0x13C01502, kLevelInfo, {networkName});
}
void LogHandler::GuestScheduleModified(const std::string& networkName)
{
    Write("GuestScheduleModified", 0x13C01503, kLevelInfo, {networkName});
}

}  // namespace KEST::Wifi::Daemon
