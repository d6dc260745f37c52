#pragma once

#include <set>
#include <string>
#include <vector>

namespace KEST::Wifi::Util {

// The automatic-channel-selection block list of one interface through the
// vendor tool /usr/sbin/wifitool (absolute path, argument vector).
//
// SetACSBlockChannelList queues the list; Apply runs
//   wifitool <ifname> block_acs_channel <channels>
// with the channels ascending, without duplicates, joined by "," ("36,112,153"),
// or "0" for an empty list, which clears the block list. Apply without a
// queued list runs nothing; a failed run throws HelperError.
class WifitoolHelper {
public:
    static constexpr const char* kTool = "/usr/sbin/wifitool";

    // Throws HelperError for a name that is not a valid interface name.
    explicit WifitoolHelper(const std::string& ifname);

    WifitoolHelper& SetACSBlockChannelList(const std::set<int>& channels);
    WifitoolHelper& SetACSBlockChannelList(const std::vector<int>& channels);
    void Apply();

    // The argument that Apply would pass, empty when nothing is queued.
    const std::string& Pending() const { return pending_; }

private:
    std::string ifname_;
    std::string pending_;
};

}  // namespace KEST::Wifi::Util
