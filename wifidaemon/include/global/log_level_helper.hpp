#pragma once
// Makes the daemon's log level take effect: syslog-ng filters the daemon's
// records with a level filter inside its pattern rule for the daemon; this
// helper rewrites that filter, reloads syslog-ng, and leaves the level word
// in a small file for the command-line Wi-Fi tool.

#include <memory>
#include <string>

#include "global/global_observer.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class GlobalData;

class LogLevelHelper : public GlobalObserver {
public:
    static constexpr const char* kRuleFilePath = "/etc/syslog-ng/patterndb.d/kestwifi.conf";
    static constexpr const char* kLevelFilePath = "/tmp/kestwifi-loglevel";
    static constexpr const char* kReloadCommand = "/usr/bin/syslog-ng-ctl reload";

    // syslog-ng's name of a level: "err", "warning", "info", "debug"; any
    // other value is logged and gives "info".
    static std::string GetStrLogLevel(Util::LogLevel level);
    // Whether the level file holds exactly "debug"; true when it cannot be read.
    static bool IsDebugLogLevel();

    // Writes the level word to the level file; failures are logged only.
    void UpdateDebugLevelForTool(Util::LogLevel level) const;
    // Rewrites the rule's level filter and reloads syslog-ng when it changed.
    void ApplyLogLevel(Util::LogLevel level) const;

    void Subscribed(const std::shared_ptr<GlobalData>& globalData) override;
    void Notify(const std::shared_ptr<GlobalData>& globalData) override;
};

}  // namespace KEST::Wifi::Daemon
