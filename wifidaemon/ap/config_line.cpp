/*
 * Checks configuration values before they are written as lines: a value that BreaksLine reports,
 * or a line longer than its limit, throws InvalidArgument naming the key. Hex turns bytes into
 * lowercase hex text.
 */
#include "ap/config_line.hpp"

#include <string>

#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon::ConfigLine {

void RequireSingleLine(std::string_view key, std::string_view value) {
    if (BreaksLine(value)) {
        const std::string name(key);
        throw InvalidArgument("Value of [%s] must not contain a line break or NUL", name.c_str());
    }
}

void RequireLineFits(std::string_view key, std::size_t length, std::size_t max) {
    if (length > max) {
        const std::string name(key);
        throw InvalidArgument("Value of [%s] is too long: its configuration line has %zu characters, at most %zu fit",
                              name.c_str(), length, max);
    }
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Each byte gives two digits, high nibble first, and is read as unsigned so bytes above 0x7f
    // index the table correctly: byte 0xA5 gives "a5", and empty input gives an empty string.
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

}  // namespace KEST::Wifi::Daemon::ConfigLine
