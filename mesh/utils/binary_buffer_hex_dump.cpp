/*
 * Converts byte vectors to lowercase hex text, two digits per byte, and back again. Parsing
 * accepts either case and checks the whole string first. It throws RuntimeException for an odd
 * length or any non-hex character, so nothing is converted from bad input. For example, {0x0a,
 * 0xff} maps to "0aff" and back, and an empty vector maps to an empty string.
 */
#include "kestmesh/utils/binary_buffer_hex_dump.hpp"

#include <cstdio>
#include <sstream>

#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK {

using Exception::RuntimeException;

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The whole text is checked before anything is converted.
void FormatCheck(const std::string& text)
{
    if (text.size() % 2 != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Hex string length incorrect, need to be multiple of 2: [" +
                                                       std::to_string(text.size()) + "]");
    }
    for (char c : text) {
        if (!IsHexDigit(c)) {
            throw RuntimeException(KEST_MESH_LOCATION,
                                   std::string("Hex string contain ill-formed character [") + c + "]");
        }
    }
}

}  // namespace

std::string ToHexDumpString(const std::vector<uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // The high nibble is written first, so 0x0a gives '0' then 'a'.
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    return text;
}

std::vector<uint8_t> FromHexDumpString(const std::string& text)
{
    FormatCheck(text);

    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    std::istringstream in(text);
    for (;;) {
        // The third byte stays 0, so sscanf sees a terminated two-character string.
        char pair[3] = {0, 0, 0};
        in.read(pair, 2);
        const std::streamsize got = in.gcount();
        // A read of zero bytes at EOF means every pair has been consumed; an empty input returns
        // an empty vector here.
        if (got == 0) {
            if (in.eof()) {
                return bytes;
            }
            throw RuntimeException(KEST_MESH_LOCATION, "StringStream read 0 bytes but did not hit EOF");
        }
        // FormatCheck has proved the length even, so every read before EOF returns a full pair.
        if (got != 2) {
            throw RuntimeException(KEST_MESH_LOCATION, "StringStream read [" + std::to_string(got) +
                                                           "] bytes instread of [2] bytes");
        }
        unsigned int value = 0;
        // "%02x" reads at most two hex digits, so "aF" gives 0xaf.
        std::sscanf(pair, "%02x", &value);
        bytes.push_back(static_cast<uint8_t>(value & 0xff));
    }
}

}  // namespace KEST::MESH::SDK
