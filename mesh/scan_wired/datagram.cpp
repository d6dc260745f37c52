/*
 * Frames scan payloads behind a ScanHeader and checks and parses datagrams. Sending prepends a
 * header that holds the version and the payload length. Receiving bounds the total size, parses
 * the header, and requires its length to equal the bytes that follow. A field-stream deserializer
 * then has to consume every remaining byte.
 */
#include "kestmesh/scan_wired/datagram.hpp"

#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::MalformedPacketException;
using Exception::RuntimeException;

std::shared_ptr<std::vector<uint8_t>> FrameDatagram(const std::vector<uint8_t>& payload)
{
    // Checked before the cast below, because the header's length field cannot carry more than this
    // limit.
    if (payload.size() > SCAN_PAYLOAD_MAX_SIZE) {
        throw RuntimeException(KEST_MESH_LOCATION, "Payload size [" + std::to_string(payload.size()) +
                                                       "] exceed header payload field upper limit [" +
                                                       std::to_string(SCAN_PAYLOAD_MAX_SIZE) + "]");
    }
    auto datagram = ScanHeader(SCAN_HEADER_VERSION, static_cast<unsigned short>(payload.size())).SerializeHeader();
    datagram->insert(datagram->end(), payload.begin(), payload.end());
    // Header plus payload can still exceed the datagram limit even when the payload alone fits.
    if (datagram->size() > SCAN_DATAGRAM_MAX_SIZE) {
        throw RuntimeException(KEST_MESH_LOCATION, "Packet size [" + std::to_string(datagram->size()) +
                                                       "] exceed spec upper limit [" +
                                                       std::to_string(SCAN_DATAGRAM_MAX_SIZE) + "]");
    }
    return datagram;
}

unsigned int CheckDatagram(const std::vector<uint8_t>& datagram)
{
    if (datagram.size() > SCAN_DATAGRAM_MAX_SIZE) {
        throw MalformedPacketException(KEST_MESH_LOCATION, "Received packet size [" + std::to_string(datagram.size()) +
                                                               "] larger than buffer limit [" +
                                                               std::to_string(SCAN_DATAGRAM_MAX_SIZE) + "]");
    }
    const auto [header, offset] = ScanHeader::ParseHeader(datagram, 0);
    // ParseHeader returns the offset just past the header, so carried counts the payload bytes.
    const std::size_t carried = datagram.size() - offset;
    if (header.GetPayloadLength() != carried) {
        throw MalformedPacketException(KEST_MESH_LOCATION, "Mistmatch between received packet payload size [" +
                                                               std::to_string(carried) +
                                                               "] and payload size in header [" +
                                                               std::to_string(header.GetPayloadLength()) + "]");
    }
    // Returns where the payload starts, for the field parser.
    return offset;
}

namespace {

template <typename Serializer>
auto ParseFieldStream(const std::vector<uint8_t>& buffer, unsigned int offset)
{
    auto [packet, read] = Serializer().Deserialize(buffer, offset);
    // The serializer reports how many bytes it read, and a stream that stops before the buffer's
    // end is refused.
    if (static_cast<std::size_t>(offset) + read != buffer.size()) {
        throw MalformedPacketException(KEST_MESH_LOCATION, "Trailing bytes in packet");
    }
    return packet;
}

}  // namespace

ProbePacket ParseProbeDatagram(const std::vector<uint8_t>& datagram)
{
    return ParseFieldStream<ProbePacketSerializer>(datagram, CheckDatagram(datagram));
}

// Takes a bare payload: there is no header or size check, and parsing starts at byte 0.
ResponsePacket ParseResponsePayload(const std::vector<uint8_t>& payload)
{
    return ParseFieldStream<ResponsePacketSerializer>(payload, 0);
}

}  // namespace KEST::MESH::SDK::ScanWired
