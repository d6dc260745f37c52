#pragma once
// Fuzz body for the wired-scan parse path, which reads datagrams from any
// host on the link. The first input byte picks the path: even, a whole probe
// datagram (size, header, announced length, field stream); odd, the opened
// payload of a response (its field stream). MalformedPacketException is the
// only acceptable failure: any other exception, a crash, a hang or an
// allocation that the input cannot account for is a finding. Whatever parses
// must write back to a canonical form that parses to the same packet and
// writes to the same bytes again.
// Shared by the libFuzzer target and the replay test of the normal build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/datagram.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"

namespace kest::fuzz::wired_scan {

using namespace KEST::MESH::SDK::ScanWired;
using KEST::MESH::SDK::Exception::MalformedPacketException;

inline void CheckProbe(const std::vector<uint8_t>& datagram)
{
    ProbePacket probe(std::vector<uint8_t>{});
    try {
        probe = ParseProbeDatagram(datagram);
    } catch (const MalformedPacketException&) {
        return;
    }
    // The canonical form is never longer than what was read, so it frames.
    const auto once = FrameDatagram(*MessageSerializer<ProbePacket>::Serialize(probe));
    if (once->size() > datagram.size()) std::abort();
    const ProbePacket again = ParseProbeDatagram(*once);
    if (!(again == probe)) std::abort();
    if (*FrameDatagram(*MessageSerializer<ProbePacket>::Serialize(again)) != *once) std::abort();
}

inline void CheckResponse(const std::vector<uint8_t>& payload)
{
    ResponsePacket response = ResponsePacketSerializer().GetEmptyInstance();
    try {
        response = ParseResponsePayload(payload);
    } catch (const MalformedPacketException&) {
        return;
    }
    const auto once = MessageSerializer<ResponsePacket>::Serialize(response);
    if (once->size() > payload.size()) std::abort();
    const ResponsePacket again = ParseResponsePayload(*once);
    if (!(again == response)) std::abort();
    if (*MessageSerializer<ResponsePacket>::Serialize(again) != *once) std::abort();
}

inline void Run(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1) {
        CheckResponse(bytes);
    } else {
        CheckProbe(bytes);
    }
}

}  // namespace kest::fuzz::wired_scan
