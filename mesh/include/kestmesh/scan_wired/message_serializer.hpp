#pragma once
// The field stream that follows the header of a wired-scan datagram: one
// msgpack EXT object per field, the EXT type being the field number and the
// data the field's body. Writers emit each field once in ascending number;
// the reader takes any EXT form and any order, keeps the first occurrence of
// a field and skips numbers its packet does not have.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kestmesh/scan_wired/packet.hpp"

namespace KEST::MESH::SDK::ScanWired {

// The field stream of every entry of the map, in ascending field number.
std::shared_ptr<const std::vector<uint8_t>> SerializeFieldStream(const SerializeMap& fields);

// Reads the field stream in buffer[offset ..] to its end through the
// callbacks of the map and returns the number of bytes read (buffer size -
// offset). The bytes come from any host on the link: every failure, whatever
// its cause, is a MalformedPacketException, and nothing is allocated beyond
// what the buffer itself accounts for.
unsigned int Deserialize(const DeserializeMap& fields, const std::vector<uint8_t>& buffer, unsigned int offset);

template <typename T>
class MessageSerializer {
public:
    static std::shared_ptr<const std::vector<uint8_t>> Serialize(const T& packet)
    {
        return SerializeFieldStream(packet.GetSerializeMap());
    }

    // The packet read from buffer[offset ..] and the number of bytes read.
    std::pair<T, unsigned int> Deserialize(const std::vector<uint8_t>& buffer, unsigned int offset) const
    {
        T packet = GetEmptyInstance();
        // The map's callbacks write into this local packet, which is copied
        // out only once the whole stream has been read.
        const unsigned int read = ScanWired::Deserialize(packet.GetDeserializeMap(), buffer, offset);
        return {packet, read};
    }

    // A packet with every member empty or zero.
    virtual T GetEmptyInstance() const = 0;

protected:
    MessageSerializer() = default;
    ~MessageSerializer() = default;
};

class ProbePacketSerializer : public MessageSerializer<ProbePacket> {
public:
    ProbePacket GetEmptyInstance() const override;
};

class ResponsePacketSerializer : public MessageSerializer<ResponsePacket> {
public:
    ResponsePacket GetEmptyInstance() const override;
};

}  // namespace KEST::MESH::SDK::ScanWired
