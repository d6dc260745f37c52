#include "kestmesh/scan_wired/message_serializer.hpp"

#include <syslog.h>

#include <msgpack.hpp>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::MalformedPacketException;

namespace {

// Leave the bodies of strings, binaries and EXT objects in the buffer instead
// of copying them: the object is read at once, while the buffer is alive.
bool ReferenceBodies(msgpack::type::object_type, std::size_t, void*)
{
    return true;
}

// Only EXT objects belong in a field stream, but the unpacker would size an
// array or map from its announced count before reading a single element: a
// five-byte array32 header would ask for 64 GiB. Containers are therefore
// refused outright (an empty one still unpacks and fails as "not an EXT").
// Bodies are bounded by the buffer, whose end the unpacker checks first.
const msgpack::unpack_limit kFieldLimits(/*array=*/0, /*map=*/0, /*str=*/0xffffffff, /*bin=*/0xffffffff,
                                         /*ext=*/0xffffffff, /*depth=*/1);

msgpack::type::ext_ref UnpackField(const std::vector<uint8_t>& buffer, std::size_t& offset,
                                   msgpack::object_handle& handle)
{
    try {
        handle = msgpack::unpack(reinterpret_cast<const char*>(buffer.data()), buffer.size(), offset,
                                 ReferenceBodies, nullptr, kFieldLimits);
    } catch (const std::exception& e) {
        throw MalformedPacketException(KEST_MESH_LOCATION, std::string("Fail to unpack message: ") + e.what());
    }
    try {
        return handle.get().as<msgpack::type::ext_ref>();
    } catch (const std::exception& e) {
        throw MalformedPacketException(KEST_MESH_LOCATION, std::string("Fail to unpack message: ") + e.what());
    }
}

}  // namespace

std::shared_ptr<const std::vector<uint8_t>> SerializeFieldStream(const SerializeMap& fields)
{
    msgpack::sbuffer stream;
    msgpack::packer<msgpack::sbuffer> packer(stream);
    for (const auto& [type, serialize] : fields) {
        const auto body = serialize();
        // pack_ext picks the shortest EXT form for the body's length.
        packer.pack_ext(body->size(), static_cast<int8_t>(type));
        packer.pack_ext_body(reinterpret_cast<const char*>(body->data()), body->size());
    }
    const auto* begin = reinterpret_cast<const uint8_t*>(stream.data());
    return std::make_shared<const std::vector<uint8_t>>(begin, begin + stream.size());
}

unsigned int Deserialize(const DeserializeMap& fields, const std::vector<uint8_t>& buffer, unsigned int offset)
{
    if (offset > buffer.size()) {
        throw MalformedPacketException(KEST_MESH_LOCATION, "Offset [" + std::to_string(offset) +
                                                               "] beyond buffer size [" +
                                                               std::to_string(buffer.size()) + "]");
    }
    DeserializeMap expected = fields;
    std::size_t at = offset;
    while (at != buffer.size()) {
        msgpack::object_handle handle;
        const msgpack::type::ext_ref field = UnpackField(buffer, at, handle);
        const auto type = static_cast<WiredScanFieldType>(field.type());
        const auto it = expected.find(type);
        if (it == expected.end()) {
            syslog(LOG_INFO, "%s:%d Unrecognized field type [%s] in packet, ignored", KEST_SRC, __LINE__,
                   std::to_string(static_cast<int>(field.type())).c_str());
            continue;
        }
        try {
            it->second(field.data(), field.size());
        } catch (const std::exception& e) {
            // A codec refuses a short body; anything else a callback raises
            // (no memory for a long body) drops the datagram just the same.
            throw MalformedPacketException(KEST_MESH_LOCATION, std::string("Fail to deserialize data: ") + e.what());
        }
        expected.erase(it);
    }
    if (!expected.empty()) {
        std::string missing;
        for (const auto& entry : expected) {
            if (!missing.empty()) {
                missing += ' ';
            }
            missing += std::to_string(static_cast<int>(entry.first));
        }
        throw MalformedPacketException(KEST_MESH_LOCATION, "Missing fields in the packet: [" + missing + "]");
    }
    return static_cast<unsigned int>(buffer.size() - offset);
}

ProbePacket ProbePacketSerializer::GetEmptyInstance() const
{
    return ProbePacket(std::vector<uint8_t>());
}

ResponsePacket ResponsePacketSerializer::GetEmptyInstance() const
{
    return ResponsePacket("", "", "", "", 0, 0, ether_addr{}, in6_addr{}, 0, 0);
}

}  // namespace KEST::MESH::SDK::ScanWired
