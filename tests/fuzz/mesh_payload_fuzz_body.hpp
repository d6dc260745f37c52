#pragma once
// Fuzz body for the decoders of the mesh daemon's "ay" payloads: the input's
// first byte picks the value type, the rest travels as the byte array and is
// decoded through the same path as a reply. Any exception but the archive's
// own is a finding (so is a crash, a hang or an allocation the input cannot
// account for), and whatever decodes must write back to bytes that decode to
// the same bytes again. Shared by the libFuzzer target and the replay test of
// the normal build.
#include <glib.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestmesh/dbus/mesh_gdbus_serialize.hpp"

namespace kest::fuzz::mesh_payload {

// A record with every shape the client records use: numbers of each width,
// an enumeration narrower than its 4 wire bytes, strings, a fixed octet array,
// an optional part, and nested containers of records.
enum class Band : std::int8_t { None = -1, Low = 0, High = 1 };

struct Part {
    std::string name;
    std::uint16_t port = 0;
    template <class Ar>
    void serialize(Ar& ar, unsigned)
    {
        ar & name & port;
    }
    bool operator==(const Part&) const = default;
};

struct Sample {
    std::uint32_t id = 0;
    std::uint64_t uptime = 0;
    bool flag = false;
    Band band = Band::None;
    unsigned char octets[6] = {};
    std::string text;
    boost::optional<Part> part;
    std::vector<Part> parts;
    std::map<std::string, Part> named;
    std::set<std::string> tags;
    template <class Ar>
    void serialize(Ar& ar, unsigned)
    {
        ar & id & uptime & flag & band & octets & text & part & parts & named & tags;
    }
};

template <class T>
void Check(const std::uint8_t* data, std::size_t size)
{
    using KEST::MESH::SDK::Dbus::GVariantToObject;
    using KEST::MESH::SDK::Dbus::GVariantWrapper;
    using KEST::MESH::SDK::Dbus::ObjectToGVariant;
    GVariantWrapper payload(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1));
    T value{};
    try {
        value = GVariantToObject<T>(payload);
    } catch (const boost::archive::archive_exception&) {
        return;
    }
    auto bytes_of = [](const GVariantWrapper& v) {
        gsize n = 0;
        const void* p = g_variant_get_fixed_array(v.GetGVariant(), &n, 1);
        return std::string(static_cast<const char*>(p), n);
    };
    const GVariantWrapper once = ObjectToGVariant(value);
    const GVariantWrapper twice = ObjectToGVariant(GVariantToObject<T>(once));
    if (bytes_of(once) != bytes_of(twice)) std::abort();
}

template <class... T>
struct Types {
    static constexpr std::size_t kCount = sizeof...(T);
    static void Dispatch(std::size_t index, const std::uint8_t* data, std::size_t size)
    {
        std::size_t i = 0;
        ((i++ == index ? Check<T>(data, size) : void()), ...);
    }
};

// The seed files begin with an index into this list: append, never reorder.
using AllTypes = Types<std::vector<unsigned int>, std::map<unsigned int, bool>, std::vector<unsigned char>, Sample,
                       std::vector<Sample>, std::map<unsigned int, Sample>,
                       std::map<std::string, std::map<std::string, std::string>>>;

inline void Run(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return;
    AllTypes::Dispatch(data[0] % AllTypes::kCount, data + 1, size - 1);
}

}  // namespace kest::fuzz::mesh_payload
