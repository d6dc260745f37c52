/*
 * Collects an ACS channel block list for one interface and applies it by running the wifitool
 * program. The setters only record a pending value and return the helper for chaining. Apply runs
 * the tool once, and does nothing when no value is pending.
 */
#include "kestwifi/wifitool_helper.hpp"

#include "internal.hpp"
#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util {

WifitoolHelper::WifitoolHelper(const std::string& ifname) : ifname_(ifname)
{
    Internal::CheckInterfaceName(ifname_);
}

WifitoolHelper& WifitoolHelper::SetACSBlockChannelList(const std::set<int>& channels)
{
    std::string list;
    for (int c : channels) {
        if (c <= 0) {
            throw HelperError("invalid channel " + std::to_string(c) + " in the block list");
        }
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(c);
    }
    // The set sorts and removes duplicates, e.g. {36, 1, 6, 6} gives "1,6,36"; an empty set
    // becomes "0".
    pending_ = list.empty() ? "0" : list;
    return *this;
}

WifitoolHelper& WifitoolHelper::SetACSBlockChannelList(const std::vector<int>& channels)
{
    return SetACSBlockChannelList(std::set<int>(channels.begin(), channels.end()));
}

void WifitoolHelper::Apply()
{
    if (pending_.empty()) {
        return;
    }
    std::string list;
    // The pending value is cleared before the run, so a later call does not repeat a failed Apply.
    list.swap(pending_);
    const Internal::ProgramResult r = Internal::RunProgram({kTool, ifname_, "block_acs_channel", list});
    if (r.exitCode != 0) {
        throw HelperError("wifitool failed to set the ACS block list of " + ifname_ + ", exit status " +
                          std::to_string(r.exitCode));
    }
}

}  // namespace KEST::Wifi::Util
