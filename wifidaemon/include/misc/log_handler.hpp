/*
 * All state of the class is static, so event operations can be called from anywhere without an
 * instance. Each public operation names one event; the private Write and WriteFeature helpers take
 * an operation name, an event id and the texts, and WriteFeature also takes a network name with
 * its feature setting. Initialize takes the daemon's global data, and the class keeps one static
 * shared pointer of that type.
 */
#pragma once

// The one writer of the system event log: one static operation per event,
// each a KESTLogSet1 record (category 12) with a fixed id and up to four
// texts. A failed write is logged to syslog and otherwise ignored.

#include "utils/wifi_enums.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace KEST::Wifi {
// Declared only, so the event operations can take a FeatureSetting by reference without including
// its header.
struct FeatureSetting;
}

namespace KEST::Wifi::Daemon {

class GlobalData;

// Not meant to be instantiated in practice: every member is static.
class LogHandler {
public:
    static constexpr int kCategory = 12;
    // The two level values a record can carry through Write's level argument.
    static constexpr int kLevelInfo = 1;
    static constexpr int kLevelError = 3;

    static void Initialize(const std::shared_ptr<GlobalData>& globalData);
    // Turns a radio band into the text that names it inside event records.
    static std::string GetStrRadioNameForLog(const KEST::Wifi::Util::RadioFrequency& rf);

    static void NetworkCreated(const std::string& name);
    static void NetworkDeleted(const std::string& name);
    static void NetworkEnabled(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void NetworkDisabled(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void NetworkModified(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void ScheduleEnabled(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void ScheduleDisabled(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void ScheduleModified(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void PwdRotateEnabled(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void PwdRotateDisabled(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void PwdRotateModified(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void PwdModifiedByPwdRotated(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void WPSTriggered(const std::string& name, const KEST::Wifi::FeatureSetting& setting);
    static void USBInterEnabled();
    static void USBInterDisabled();
    static void USBInterEnabledError();
    static void USBInterDisabledError();
    static void MACFilterGlobalModified();
    static void MACFilterSettingCreated(const std::string& profileName);
    static void MACFilterSettingDeleted(const std::string& profileName);
    static void MACFilterSettingModified(const std::string& profileName);
    static void MACFilterAppiedToAllNetwork(const std::string& profileName);
    static void WPSEnabled();
    static void WPSDisabled();
    static void DFSChannelRunOut(const KEST::Wifi::Util::RadioFrequency& rf);
    static void BlockByBroadcastStorm(const std::string& mac);
    static void NetworkNameChanged(const std::string& oldName, const std::string& newName);
    static void MACFilterSettingNameChanged(const std::string& oldName, const std::string& newName);
    // The only event that takes both a profile name and a network name along with the network's
    // setting.
    static void MACFilterAppiedToNetwork(const std::string& profileName, const std::string& networkName,
                                         const KEST::Wifi::FeatureSetting& setting);
    static void GuestScheduleEnabled(const std::string& networkName);
    static void GuestScheduleDisabled(const std::string& networkName);
    static void GuestScheduleModified(const std::string& networkName);

private:
    // The texts are passed as an initializer_list, so each caller fixes their number at the call
    // site.
    static void Write(const char* operation, std::uint32_t eventId, int level,
                      std::initializer_list<std::string> texts);
    // The shared path of the per-network events that take a name and a FeatureSetting.
    static void WriteFeature(const char* operation, std::uint32_t eventId, const std::string& name,
                             const KEST::Wifi::FeatureSetting& setting);

    // The one process-wide copy of the global data handed to Initialize.
    static std::shared_ptr<GlobalData> ptrGlobalData_;
};

}  // namespace KEST::Wifi::Daemon
