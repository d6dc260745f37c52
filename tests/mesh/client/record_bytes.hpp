/*
 * Turns a record into the raw bytes of its "ay" payload and back, so tests can compare payloads as
 * hex text. Encode serializes through ObjectToGVariant and copies the byte array out. Decode wraps
 * bytes in a byte-array GVariant and reads it with GVariantToObject, as a reply would be read.
 * DecodeFailure turns a boost archive error into its code. Unhex and Compact let expected layouts
 * be written with spaces and bars.
 */
#pragma once
// Helpers of the record tests: a value's payload bytes as hexadecimal, and a
// value read back from bytes through the same "ay" path as a reply.
#include <glib.h>

#include <boost/archive/archive_exception.hpp>

#include <string>

#include "kestmesh/dbus/mesh_gdbus_serialize.hpp"

namespace kest::test::records {

inline std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High nibble first, in lowercase: the byte 0x9f becomes 9f.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Spaces and bars are for the reader only.
inline std::string Unhex(const std::string& hex)
{
    std::string digits;
    for (char c : hex) {
        if (c != ' ' && c != '|') digits.push_back(c);
    }
    std::string out;
    // A trailing odd digit is dropped; a pair that is not hex makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Normalizes hand-written hex so it compares equal to Hex output, e.g. "00 | 0A" becomes "000a".
inline std::string Compact(const std::string& hex) { return Hex(Unhex(hex)); }

template <class T>
std::string Encode(const T& value)
{
    const auto payload = KEST::MESH::SDK::Dbus::ObjectToGVariant(value);
    gsize size = 0;
    // Element size 1 for bytes; the pointer is into payload, so the bytes are copied into the
    // returned string while payload is still alive.
    const void* data = g_variant_get_fixed_array(payload.GetGVariant(), &size, 1);
    return std::string(static_cast<const char*>(data), size);
}

template <class T>
std::string EncodeHex(const T& value)
{
    return Hex(Encode(value));
}

template <class T>
T Decode(const std::string& bytes)
{
    KEST::MESH::SDK::Dbus::GVariantWrapper payload(
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
    return KEST::MESH::SDK::Dbus::GVariantToObject<T>(payload);
}

template <class T>
boost::archive::archive_exception::exception_code DecodeFailure(const std::string& bytes)
{
    try {
        (void)Decode<T>(bytes);
    } catch (const boost::archive::archive_exception& e) {
        return e.code;
    }
    // Returns no_exception when decoding succeeds; exceptions of other types pass through to the
    // test.
    return boost::archive::archive_exception::no_exception;
}

}  // namespace kest::test::records
