#pragma once
// Hex dump text: two hexadecimal digits per byte, most significant first, in
// buffer order, nothing before, between or after them. Written in lower case,
// read in either case.

#include <cstdint>
#include <string>
#include <vector>

namespace KEST::MESH::SDK {

std::string ToHexDumpString(const std::vector<uint8_t>& bytes);

// Throws Exception::RuntimeException when text is not a hex dump text (odd
// length first, then the first character that is no hexadecimal digit).
std::vector<uint8_t> FromHexDumpString(const std::string& text);

}  // namespace KEST::MESH::SDK
