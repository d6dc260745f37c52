#include "ap/network_handler.hpp"

// Schedules of the network handler: the delayed schedule update at
// start-up, networks switched on and off by schedule, and the status.

#include "network_handler_internal.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::ScheduleMode;
using namespace NetworkHandlerDetail;

void NetworkHandler::RunDelayedScheduleUpdate()
{
    // Reads the networks as they are when the wait ends, under the manager's
    // serialisation, so that changes made in the meantime are kept.
    const auto work = [this] {
        std::vector<NetworkSetting> networks = networks_;
        scheduleHelper_.UpdateScheduleTask(networks);
        scheduleHelper_.UpdatePwdRotationTask(networks);
    };
    if (serializer_) {
        serializer_(work);
    } else {
        work();
    }
}

std::map<int, std::vector<ScheduleStatus>> NetworkHandler::GetScheduleStatus() const
{
    return scheduleHelper_.GetScheduleStatus(networks_);
}

void NetworkHandler::ToggleNetworksBySchedule(const std::vector<NetworkSetting>& networks) const
{
    for (const auto& network : networks) {
        if (activatedNetworks_.count(network.id) == 0) {
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            FeatureSetting c = network.enable_smart_connect ? network.feature_setting_sc : setting;
            if (!c.enable) {
                continue;
            }
            if (c.schedule.mode == ScheduleMode::Customized && c.schedule.enable &&
                scheduleHelper_.IsDisabledBySchedule(network.id, c.radio_frequency)) {
                DisableNetwork(setting.radio_frequency, network.id);
            } else {
                c.radio_frequency = setting.radio_frequency;
                EnableNetwork(c, network.id);
            }
        }
    }
}

void NetworkHandler::UpdateSchedule(ScheduleMode mode)
{
    std::vector<NetworkSetting> copy = networks_;
    if (!scheduleHelper_.UpdateNetworksBySchedule(copy, mode)) {
        return;
    }
    if (mode == ScheduleMode::ValidFor) {
        ModifyNetworksImpl(copy, true);
        scheduleHelper_.UpdateScheduleTask(networks_);
    } else if (mode == ScheduleMode::Customized) {
        ToggleNetworksBySchedule(networks_);
    }
}

}  // namespace KEST::Wifi::Daemon
