#pragma once
// Guard for values that become one line of a daemon's configuration file.
#include <string_view>

namespace KEST::Wifi::Daemon::ConfigLine {

// True when the value holds a newline, a carriage return or a NUL: any of
// them would end the line early and let the rest be read as further lines.
constexpr bool BreaksLine(std::string_view value) noexcept {
    return value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// Throws KEST::Wifi::InvalidArgument naming the key (never the value, which
// may be a secret) when the value would break its line.
void RequireSingleLine(std::string_view key, std::string_view value);

}  // namespace KEST::Wifi::Daemon::ConfigLine
