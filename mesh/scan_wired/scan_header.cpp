/*
 * Builds, writes and reads the fixed scan header: four signature bytes followed by the version and
 * the payload length, each as two bytes with the high byte first. Every constructed header has the
 * expected signature, so ParseHeader rejects any packet whose bytes at the offset do not match it.
 */
#include "kestmesh/scan_wired/scan_header.hpp"

#include <algorithm>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::InvalidArgumentException;
using Exception::LogicException;
using Exception::MalformedPacketException;

const std::array<uint8_t, 4> ScanHeader::headerSignature = {0xAB, 0xCD, 0xEF, 0xAB};

ScanHeader::ScanHeader(const std::vector<uint8_t>& signature, unsigned short version, unsigned short payloadLength)
    : signature(signature), version(version), payloadLength(payloadLength)
{
    // A wrong length is a caller error; the right length with the wrong bytes is reported as a
    // malformed packet.
    if (signature.size() != headerSignature.size()) {
        throw InvalidArgumentException(KEST_MESH_LOCATION,
                                       "Incorrect signature size [" + std::to_string(signature.size()) + "]");
    }
    if (!std::equal(signature.begin(), signature.end(), headerSignature.begin())) {
        throw MalformedPacketException(KEST_MESH_LOCATION, "Signature mistmatch");
    }
}

ScanHeader::ScanHeader(unsigned short version, unsigned short payloadLength)
    : ScanHeader(std::vector<uint8_t>(headerSignature.begin(), headerSignature.end()), version, payloadLength)
{
}

std::shared_ptr<std::vector<uint8_t>> ScanHeader::SerializeHeader() const
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(signature);
    // For example, version 0x0102 and length 300 (0x012C) append 01 02 01 2C after the signature.
    bytes->push_back(static_cast<uint8_t>(version >> 8));
    bytes->push_back(static_cast<uint8_t>(version & 0xFF));
    bytes->push_back(static_cast<uint8_t>(payloadLength >> 8));
    bytes->push_back(static_cast<uint8_t>(payloadLength & 0xFF));
    // Catches a mismatch between the layout written here and SCAN_HEADER_SIZE.
    if (bytes->size() != SCAN_HEADER_SIZE) {
        throw LogicException(KEST_MESH_LOCATION, "Serialized buffer size does not match header layout");
    }
    return bytes;
}

std::pair<ScanHeader, unsigned int> ScanHeader::ParseHeader(const std::vector<uint8_t>& packet, unsigned int offset)
{
    // Widened so that an offset near the top of its range cannot wrap.
    if (packet.size() < static_cast<std::size_t>(offset) + SCAN_HEADER_SIZE) {
        throw MalformedPacketException(KEST_MESH_LOCATION, "Recieved packet size [" + std::to_string(packet.size()) +
                                                               "] smaller than header size");
    }
    const auto at = packet.begin() + offset;
    // The signature is checked by the constructor, which throws MalformedPacketException on a
    // mismatch.
    const std::vector<uint8_t> signature(at, at + 4);
    const auto version = static_cast<unsigned short>((at[4] << 8) | at[5]);
    const auto payloadLength = static_cast<unsigned short>((at[6] << 8) | at[7]);
    // Returns the offset just past the header, where the payload starts.
    return {ScanHeader(signature, version, payloadLength), offset + SCAN_HEADER_SIZE};
}

}  // namespace KEST::MESH::SDK::ScanWired
