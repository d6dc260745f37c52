#pragma once
// Helpers for golden byte tests of the D-Bus archive.
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace kest::test {

// Bytes from a hex text; spaces and commas are ignored ("00 01 00 00 00").
inline std::string Hex(const std::string& text) {
    std::string out;
    int hi = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// Lower-case hex text with a space between bytes, for readable failures.
inline std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// 4-byte little-endian number.
inline std::string U32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
}

// String on the wire: 4-byte length, then the text.
inline std::string Str(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size())) + s; }

// The class preamble: tracking byte 0, class version 0.
inline const std::string kPre = std::string(5, '\0');

}  // namespace kest::test
