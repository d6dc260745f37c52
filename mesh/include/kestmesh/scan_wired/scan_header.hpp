#pragma once
// The clear 8-byte header in front of every wired-scan datagram: signature,
// version and the length of the payload that follows (for a response, the
// sealed length). Multi-byte numbers are big-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace KEST::MESH::SDK::ScanWired {

// Size of the header on the wire.
inline constexpr unsigned int SCAN_HEADER_SIZE = 8;
// A whole datagram, header included, is at most this long; a datagram of
// exactly this size is valid.
inline constexpr std::size_t SCAN_DATAGRAM_MAX_SIZE = 8192;
// The payload length field is 16 bits wide.
inline constexpr std::size_t SCAN_PAYLOAD_MAX_SIZE = 65535;
// Every sender writes this version; receivers do not look at it.
inline constexpr unsigned short SCAN_HEADER_VERSION = 1;

class ScanHeader {
public:
    static const std::array<uint8_t, 4> headerSignature;  // AB CD EF AB

    // Throws InvalidArgumentException when the signature is not 4 bytes long
    // and MalformedPacketException when it is not headerSignature.
    ScanHeader(const std::vector<uint8_t>& signature, unsigned short version, unsigned short payloadLength);
    ScanHeader(unsigned short version, unsigned short payloadLength);

    // The 8 header bytes.
    std::shared_ptr<std::vector<uint8_t>> SerializeHeader() const;

    // The header at packet[offset .. offset+7] and the offset just after it.
    // Throws MalformedPacketException when the bytes are too few or the
    // signature is wrong; the version is not examined.
    static std::pair<ScanHeader, unsigned int> ParseHeader(const std::vector<uint8_t>& packet, unsigned int offset);

    const std::vector<uint8_t>& GetSignature() const { return signature; }
    unsigned short GetVersion() const { return version; }
    unsigned short GetPayloadLength() const { return payloadLength; }

private:
    std::vector<uint8_t> signature;
    unsigned short version;
    unsigned short payloadLength;
};

}  // namespace KEST::MESH::SDK::ScanWired
