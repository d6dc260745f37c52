#pragma once
// Guard for values that become one line of a daemon's configuration file.
#include <string>
#include <string_view>

#include "kest/text_check.hpp"

namespace KEST::Wifi::Daemon::ConfigLine {

// A newline, a carriage return or a NUL would end the line early and let the
// rest be read as further lines.
using kest::text::BreaksLine;

// Throws KEST::Wifi::InvalidArgument naming the key (never the value, which
// may be a secret) when the value would break its line.
void RequireSingleLine(std::string_view key, std::string_view value);

// True when wpa_supplicant reads the value back whole from between two double
// quotes. Its line reader drops a '#' and everything after it unless the '#'
// lies inside a pair of quotes, and it pairs quotes from the start of the
// line: the opening quote and the value's own quotes alternate between inside
// and outside, so a '#' after an odd number of the value's quotes would end
// the line there.
constexpr bool FitsInDoubleQuotes(std::string_view value) noexcept {
    bool inside = true;  // just after the opening quote
    for (const char c : value) {
        if (c == '"') {
            inside = !inside;
        } else if (c == '#' && !inside) {
            return false;
        }
    }
    return true;
}

// The bytes of the value as lowercase hexadecimal digits, two per byte.
std::string Hex(std::string_view bytes);

}  // namespace KEST::Wifi::Daemon::ConfigLine
