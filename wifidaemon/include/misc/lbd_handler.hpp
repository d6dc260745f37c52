#pragma once
// Band steering of one network through lbd: one upstart job instance
// ("lbd WIFI_ID=<id>") and one INI file per network.
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "records/network_setting.hpp"
#include "records/radio_setting.hpp"

namespace KEST::Wifi::Daemon {

class LbdHandler {
public:
    static constexpr const char* kConfigPathFormat = "/usr/kest/etc/wifi/lbd_%1%.conf";
    // Address of the diagnostic log server lbd would report to; logging to
    // it stays off ("EnableLog" is "0").
    static constexpr const char* kDiagLogServerIP = "192.168.1.2";

    virtual ~LbdHandler() = default;

    // Writes the network's file, waits (at most about 5 s) until the
    // fronthaul interfaces carry the SSID, then starts or restarts the job.
    // Throws KEST::Wifi::RuntimeError when the start fails.
    virtual void Enable(int id, const FeatureSetting& setting, const std::vector<RadioSetting>& radios) const;
    // Stops the job (a failure is only logged) and removes the file.
    virtual void Disable(int id) const;
    // The job instance of the network runs.
    virtual bool IsEnable(int id) const;
    virtual void FillDefaultConf5G(boost::property_tree::ptree& tree) const;
    virtual void FillDefaultConf24G(boost::property_tree::ptree& tree) const;
    virtual void FillDefaultConfCommon(boost::property_tree::ptree& tree) const;
    // Returns when every listed interface reports the SSID, or after 5 failed
    // looks (one budget for the whole list, 1 s apart).
    virtual void CheckSSIDIsApplied(const std::string& ssid, const std::vector<std::string>& ifnames) const;

    static std::string ConfigPath(int id);
};

}  // namespace KEST::Wifi::Daemon
