/*
 * Shared helpers for the wired-scan tests. They turn hex text into byte vectors and back, join
 * byte vectors, and check string suffixes. Tests write expected wire bytes with Hex and compare
 * through ToHex, so failures print readable bytes.
 */
#pragma once
// Byte fixtures of the wired-scan tests, written as hex text.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kest::test::wired {

using Bytes = std::vector<uint8_t>;

// "AB CD 0f" -> {0xAB, 0xCD, 0x0F}; blanks between bytes are optional.
inline Bytes Hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    // Only spaces are removed and digits are then read in pairs, so an odd trailing digit is
    // dropped: "AB C" gives {0xAB}, and "" gives no bytes.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::string ToHex(const Bytes& bytes)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        static const char* digits = "0123456789ABCDEF";
        // The output is always uppercase with single spaces, so ToHex(Hex(text)) gives the same
        // form however the text was written.
        if (i) out << ' ';
        out << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
    }
    return out.str();
}

inline bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first, so the subtraction below can never wrap when the tail is longer
    // than the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace kest::test::wired
