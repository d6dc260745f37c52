#pragma once
// The MAC address list file that hostapd reads for one access point.
#include <string>
#include <vector>

#include "kestwifi/mac_address.hpp"

namespace KEST::Wifi::Daemon {

struct MACFilterConfigHelper {
    static constexpr const char* kPathFormat = "/etc/hostapd/hostapd-%s-mac.list";

    // Allow list (true) or deny list (false); the file is the same either
    // way, the user passes the flag on to hostapd.
    bool accept = false;
    std::string ifname;
    std::vector<Util::MACAddress> mac_list;

    // Rewrites the file of `ifname` whole ("#", then one address a line, in
    // list order) and returns its path. The file is replaced atomically:
    // when it cannot be written, any older file stays as it was and
    // KEST::Wifi::RuntimeError "Can't open file [<path>]" is thrown.
    std::string Generate() const;
};

}  // namespace KEST::Wifi::Daemon
