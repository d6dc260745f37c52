/*
 * Checks the interface name, then reads the first line of its sysfs address file; names holding
 * "/" or equal to ".." are refused because they would lead the path out of the interface's
 * directory.
 */
#include "kestwirelesscore/wifi_utils.hpp"

#include <cctype>
#include <fstream>

namespace kestwireless::wifi::utils {

namespace {

bool ValidIfName(const std::string& name) {
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == ':' || std::isspace(static_cast<unsigned char>(c)) || c == '\0') return false;
    }
    return true;
}

}  // namespace

std::string GetBssid(const std::string& ifname) {
    if (!ValidIfName(ifname)) return {};
    std::ifstream in("/sys/class/net/" + ifname + "/address");
    if (!in) return {};
    std::string line;
    // Only the first line is used; the trailing white space (such as "\r") is stripped from it on
    // the next line.
    if (!std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

}  // namespace kestwireless::wifi::utils
