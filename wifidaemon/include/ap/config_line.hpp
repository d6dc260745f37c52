#pragma once
// Guard for values that become one line of a daemon's configuration file.
#include <cstddef>
#include <string>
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

// Longest line, without its newline, that each daemon reads whole.
// wpa_supplicant reads a line into 2000 bytes and cuts the rest off;
// hostapd reads into 4096 bytes and takes the rest for a line of its own.
// Either way the value it keeps is not the one written.
inline constexpr std::size_t kSupplicantLineMax = 1999;
inline constexpr std::size_t kHostapdLineMax = 4095;

// Throws KEST::Wifi::InvalidArgument naming the key (never the value) when a
// line of `length` characters is longer than `max`.
void RequireLineFits(std::string_view key, std::size_t length, std::size_t max);

// The bytes of the value as lowercase hexadecimal digits, two per byte.
std::string Hex(std::string_view bytes);

}  // namespace KEST::Wifi::Daemon::ConfigLine
