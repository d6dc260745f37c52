/*
 * Builds one NetworkCapability per band: Add asks the three Get helpers for that band's option and
 * security-mode sets and appends the result to capabilities_. GetDisabledOptions reads
 * ptrGlobalData_, so the pointer must be set before Add runs.
 */
#include "capability/capability_helper.hpp"

namespace KEST::Wifi::Daemon {

using Util::RadioFrequency;
using Option = NetworkCapability::DisabledOption;

void NetworkCapabilityHelper::Add(RadioFrequency rf)
{
    NetworkCapability capability;
    capability.radio_frequency = rf;
    capability.fixed_options = GetFixedOptions(rf);
    capability.disabled_options = GetDisabledOptions(rf);
    capability.security_modes = GetSecurityModes(rf);
    capabilities_.push_back(std::move(capability));
}

std::set<NetworkCapability::FixedOption> NetworkCapabilityHelper::GetFixedOptions(RadioFrequency) const
{
    // No band has fixed options, and the band argument is ignored.
    return {};
}

std::set<NetworkCapability::DisabledOption> NetworkCapabilityHelper::GetDisabledOptions(RadioFrequency rf) const
{
    // Trace for Band2_4GHz: it gets all four options whatever the model. SmartConnect never gets
    // Option0 or Option1, and gets Option2 and Option3 only through the model checks.
    std::set<Option> options;
    if (rf != RadioFrequency::SmartConnect) {
        options.insert(Option::Option0);
    }
    if (rf == RadioFrequency::Band2_4GHz) {
        options.insert(Option::Option1);
    }
    if (!ptrGlobalData_->IsModelAX() || rf == RadioFrequency::Band2_4GHz) {
        options.insert(Option::Option2);
    }
    if (rf == RadioFrequency::Band2_4GHz || !ptrGlobalData_->IsSupportExtendedNSS()) {
        options.insert(Option::Option3);
    }
    return options;
}

std::set<Util::SecurityMode> NetworkCapabilityHelper::GetSecurityModes(RadioFrequency) const
{
    std::set<Util::SecurityMode> modes;
    // Every integer from Disabled's value up to EnterpriseWPAMixed's value, inclusive, is cast to
    // a mode, and every band gets the same set.
    for (int mode = static_cast<int>(Util::SecurityMode::Disabled);
         mode <= static_cast<int>(Util::SecurityMode::EnterpriseWPAMixed); ++mode) {
        modes.insert(static_cast<Util::SecurityMode>(mode));
    }
    return modes;
}

}  // namespace KEST::Wifi::Daemon
