/*
 * Normalizes a MAC text in the constructor: Digits checks the shape and gathers the twelve hex
 * digits, and the constructor rebuilds them as lower-case colon pairs.
 */
#include "kestnet/mac_address.hpp"

#include <cctype>

namespace kest::net::utils {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Collects the 12 digits of a well-formed text; empty when the text is not one.
std::string Digits(const std::string& text) {
    std::string digits;
    if (text.size() == 12) {
        digits = text;
    } else if (text.size() == 17) {
        // The separator is taken from position 2 and required at every i with i%3==2 (2, 5, 8, 11,
        // 14), so a text mixing ':' and '-' is rejected.
        const char sep = text[2];
        if (sep != ':' && sep != '-') return {};
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i % 3 == 2) {
                if (text[i] != sep) return {};
            } else {
                digits.push_back(text[i]);
            }
        }
    } else {
        return {};
    }
    for (char c : digits) {
        if (HexValue(c) < 0) return {};
    }
    return digits;
}

}  // namespace

MacAddress::MacAddress() : text_("00:00:00:00:00:00"), formalized_(true) {}

MacAddress::MacAddress(const std::string& text) : text_(text) {
    const std::string digits = Digits(text);
    if (digits.empty()) return;
    std::string normal;
    normal.reserve(17);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A colon goes before every even index except the first: "004B9E010203" becomes
        // "00:4b:9e:01:02:03".
        if (i != 0 && i % 2 == 0) normal.push_back(':');
        normal.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i]))));
    }
    text_ = normal;
    formalized_ = true;
}

}  // namespace kest::net::utils
