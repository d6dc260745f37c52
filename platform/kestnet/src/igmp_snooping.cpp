/*
 * Reads one number from a bridge's sysfs directory on each query, with nothing cached, so each
 * call sees the kernel's current value. A bad name, a missing bridge or unparsable text becomes a
 * false or zero result.
 */
#include "kestnet/igmp_snooping.hpp"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kest::net {

namespace {

bool IsValidBridgeName(const std::string& name)
{
    // Fifteen characters is the kernel's interface name limit, and rejecting '/' and the dot names
    // keeps the built path inside the bridge's directory.
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    return name.find_first_of("/ \t\r\n") == std::string::npos;
}

std::optional<long> ReadNumber(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<long> BridgeValue(const std::string& bridge, const char* name)
{
    if (!IsValidBridgeName(bridge)) return std::nullopt;
    return ReadNumber("/sys/class/net/" + bridge + "/bridge/" + name);
}

}  // namespace

IgmpSnooping::IgmpSnooping(std::shared_ptr<BridgeController> bridges, std::shared_ptr<FileAccess> files)
    : bridges_(std::move(bridges)), files_(std::move(files))
{
}

bool IgmpSnooping::GetState(const std::string& bridge) const
{
    const std::optional<long> value = BridgeValue(bridge, "multicast_snooping");
    return value && *value != 0;
}

int IgmpSnooping::GetAgingTime(const std::string& bridge) const
{
    const std::optional<long> value = BridgeValue(bridge, "multicast_membership_interval");
    if (!value || *value < 0) return 0;
    // Integer division truncates: 26000 hundredths gives 260 seconds, and 150 gives 1.
    return static_cast<int>(*value / 100);
}

bool IgmpSnooping::IsSupported() const
{
    std::ifstream in("/proc/net/igmp");
    return static_cast<bool>(in);
}

}  // namespace kest::net
