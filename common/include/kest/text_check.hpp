#pragma once
// The checks every outside string passes before it becomes part of a file
// line or a control command, shared by both libraries and the platform
// stand-ins so that all of them refuse the same bytes.
#include <string_view>

namespace kest::text {

// True when the value holds a line feed, a carriage return or a NUL. Written
// into one line of a text file, the first two would end the line early and
// let the rest be read as lines of their own; a NUL ends the C string the
// line is handed over as, so what is stored would not be what was asked for.
constexpr bool BreaksLine(std::string_view value) noexcept {
    return value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// True when the value holds any control character: the C0 range (which
// includes every line break and NUL) or DEL. For values that travel as a
// word of a command line or a text protocol, where a tab or an escape is as
// foreign as a line break.
constexpr bool HasControlChar(std::string_view value) noexcept {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

}  // namespace kest::text
