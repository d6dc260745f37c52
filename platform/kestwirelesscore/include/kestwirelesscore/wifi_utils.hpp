#pragma once
// Wireless-core helpers.
#include <string>

namespace kestwireless::wifi::utils {

// The hardware address of a network interface as the kernel reports it in
// /sys/class/net/<ifname>/address (lower-case colon text, no newline).
// Empty when the name is no valid interface name (empty, longer than 15
// characters, ".", "..", or holding "/", ":" or white space), when the
// interface does not exist, or when the file cannot be read.
std::string GetBssid(const std::string& ifname);

}  // namespace kestwireless::wifi::utils
