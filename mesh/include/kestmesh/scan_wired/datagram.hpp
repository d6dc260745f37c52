#pragma once
// Framing of whole wired-scan datagrams, shared by both ends so that the
// size limits and the order of the checks are the same everywhere: senders
// frame a payload behind the header; receivers check size, header and
// announced length, then read the field stream to the very end.

#include <cstdint>
#include <memory>
#include <vector>

#include "kestmesh/scan_wired/packet.hpp"
#include "kestmesh/scan_wired/scan_header.hpp"

namespace KEST::MESH::SDK::ScanWired {

// Header (version 1, payload size) followed by the payload. Throws
// RuntimeException when the payload does not fit the header's length field or
// the datagram exceeds SCAN_DATAGRAM_MAX_SIZE; nothing is framed then.
std::shared_ptr<std::vector<uint8_t>> FrameDatagram(const std::vector<uint8_t>& payload);

// Checks a received datagram up to its payload and returns the payload's
// offset: at most SCAN_DATAGRAM_MAX_SIZE bytes, a well-formed header, and a
// payload length equal to the bytes that follow. Throws
// MalformedPacketException.
unsigned int CheckDatagram(const std::vector<uint8_t>& datagram);

// A probe from a whole datagram (CheckDatagram, then the field stream in
// clear to the last byte). Throws MalformedPacketException.
ProbePacket ParseProbeDatagram(const std::vector<uint8_t>& datagram);

// A response from its opened payload: the field stream from offset 0 to the
// last byte. Throws MalformedPacketException.
ResponsePacket ParseResponsePayload(const std::vector<uint8_t>& payload);

}  // namespace KEST::MESH::SDK::ScanWired
