// Field-body codecs: big-endian integers of every width, strings and raw
// bytes taken whole, fixed-width addresses, short-buffer refusals, and the
// callbacks that bind a codec to a member.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestmesh/serialization/serialization.hpp"
#include "kestmesh/serialization/serializer.hpp"

namespace S = KEST::MESH::SDK::Serialization;
using KEST::MESH::SDK::Exception::InvalidArgumentException;
using KEST::MESH::SDK::Exception::LogicException;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a fresh codec for each call, so no state carries between encodes; the dereferenced
// Serialize result is copied into the returned vector.
template <typename Codec, typename T>
Bytes Encode(const T& value)
{
    return *Codec().Serialize(value);
}

// Returns the codec's (value, bytes taken) result unchanged. The size is narrowed to unsigned int,
// which the short test vectors fit.
template <typename Codec>
auto Decode(const Bytes& bytes)
{
    return Codec().Deserialize(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Encodes, checks the wire bytes, decodes them back and checks value and width.
template <typename Codec, typename T>
void ExpectWire(T value, const Bytes& wire)
{
    // Unary plus promotes one-byte values to int, so a failure prints 171 for 0xAB rather than a
    // raw character.
    EXPECT_EQ(Encode<Codec>(value), wire) << +value;
    // The codec must consume exactly its width: taken equal to the wire length shows it neither
    // stopped short nor read past the value.
    const auto [back, taken] = Decode<Codec>(wire);
    EXPECT_EQ(back, value);
    EXPECT_EQ(taken, wire.size());
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first so text.size() - tail.size() cannot wrap around when the tail is
    // longer than the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(IntegerCodec, WritesMostSignificantByteFirstAndReadsItBack)
{
    ExpectWire<S::UInt8Serialization>(static_cast<unsigned char>(0xAB), {0xAB});
    // 7784 is 0x1E68, so the high byte 0x1E goes out first. The signed rows below are two's
    // complement, e.g. -2 in 16 bits is 0xFFFE and LLONG_MIN has only the top bit set.
    ExpectWire<S::UInt16Serialization>(static_cast<unsigned short>(7784), {0x1E, 0x68});
    ExpectWire<S::UInt32Serialization>(1u, {0x00, 0x00, 0x00, 0x01});
    ExpectWire<S::UInt32Serialization>(0x01020304u, {0x01, 0x02, 0x03, 0x04});
    ExpectWire<S::UInt64Serialization>(1ull, {0, 0, 0, 0, 0, 0, 0, 1});
    ExpectWire<S::UInt64Serialization>(0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8});
    ExpectWire<S::Int8Serialization>(static_cast<signed char>(-1), {0xFF});
    ExpectWire<S::Int16Serialization>(static_cast<short>(-2), {0xFF, 0xFE});
    ExpectWire<S::Int32Serialization>(-2, {0xFF, 0xFF, 0xFF, 0xFE});
    ExpectWire<S::Int64Serialization>(LLONG_MIN, {0x80, 0, 0, 0, 0, 0, 0, 0});
}

TEST(IntegerCodec, TakesOnlyItsWidthFromALongerBody)
{
    // The first four bytes 00 00 01 00 read as 0x00000100 = 256, and the trailing FF FF must be
    // left untaken.
    const Bytes body = {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF};
    const auto [value, taken] = Decode<S::UInt32Serialization>(body);
    EXPECT_EQ(value, 256u);
    EXPECT_EQ(taken, 4u);

    // Starting at 7 rather than 0 shows the callback really writes the decoded 256 into the bound
    // member.
    unsigned int member = 7;
    S::Serializer<unsigned int, S::UInt32Serialization>::GenerateDeserializeCallback(member)(
        reinterpret_cast<const char*>(body.data()), static_cast<unsigned int>(body.size()));
    EXPECT_EQ(member, 256u);
}

TEST(FixedWidthCodec, ShortBodyIsRefusedNamingSizeAndWidth)
{
    struct Case {
        const char* codec;
        std::function<void(const uint8_t*, unsigned int)> decode;
        unsigned int size;
        unsigned int width;
    };
    // Each size is below its codec's width, from one byte short down to empty. The 32-byte buffer
    // behind it is larger than any width, so only the size argument can trigger the refusal.
    const Case cases[] = {
        {"UInt8", [](auto d, auto n) { S::UInt8Serialization().Deserialize(d, n); }, 0, 1},
        {"UInt16", [](auto d, auto n) { S::UInt16Serialization().Deserialize(d, n); }, 1, 2},
        {"UInt32", [](auto d, auto n) { S::UInt32Serialization().Deserialize(d, n); }, 3, 4},
        {"UInt64", [](auto d, auto n) { S::UInt64Serialization().Deserialize(d, n); }, 7, 8},
        {"Int64", [](auto d, auto n) { S::Int64Serialization().Deserialize(d, n); }, 0, 8},
        {"MAC", [](auto d, auto n) { S::MACAddressSerialization().Deserialize(d, n); }, 5, 6},
        {"IPv6", [](auto d, auto n) { S::IPv6AddressSerialization().Deserialize(d, n); }, 15, 16},
    };
    const Bytes buffer(32, 0x11);
    for (const auto& c : cases) {
        try {
            c.decode(buffer.data(), c.size);
            ADD_FAILURE() << c.codec << " accepted " << c.size << " bytes";
        } catch (const InvalidArgumentException& e) {
            const std::string what = e.what();
            // For UInt32 the message must end in ": Buffer size [3] lesser than value size [4]",
            // naming the given size and the width.
            EXPECT_TRUE(EndsWith(what, ": Buffer size [" + std::to_string(c.size) + "] lesser than value size [" +
                                           std::to_string(c.width) + "]"))
                << what;
            EXPECT_NE(what.find(":Deserialize:"), std::string::npos) << what;
        }
    }
}

TEST(FixedWidthCodec, ShortBodyLeavesTheMemberUnchanged)
{
    // The member holds fe80::1 and the body is one byte short of 16. The memcmp afterwards shows
    // the refusal comes before any byte of the member is written.
    in6_addr member{};
    inet_pton(AF_INET6, "fe80::1", &member);
    const in6_addr before = member;
    const Bytes body(15, 0xEE);
    const auto callback = S::Serializer<in6_addr, S::IPv6AddressSerialization>::GenerateDeserializeCallback(member);
    EXPECT_THROW(callback(reinterpret_cast<const char*>(body.data()), 15), InvalidArgumentException);
    EXPECT_EQ(std::memcmp(&member, &before, sizeof(member)), 0);
}

TEST(AddressCodec, KeepsStoredByteOrder)
{
    const ether_addr mac = {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};
    EXPECT_EQ(Encode<S::MACAddressSerialization>(mac), (Bytes{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));
    // The seventh byte 0x99 lies past the six-byte width and is not taken.
    const auto [macBack, macTaken] = Decode<S::MACAddressSerialization>({0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x99});
    EXPECT_EQ(std::memcmp(&macBack, &mac, sizeof(mac)), 0);
    EXPECT_EQ(macTaken, 6u);

    in6_addr ip{};
    ASSERT_EQ(inet_pton(AF_INET6, "fe80::1:2", &ip), 1);
    // fe80::1:2 ends in the groups 0001 and 0002, so the bytes come out in the same order
    // inet_pton stored them, with no swapping.
    const Bytes wire = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x02};
    EXPECT_EQ(Encode<S::IPv6AddressSerialization>(ip), wire);
    const auto [ipBack, ipTaken] = Decode<S::IPv6AddressSerialization>(wire);
    EXPECT_EQ(std::memcmp(&ipBack, &ip, sizeof(ip)), 0);
    EXPECT_EQ(ipTaken, 16u);
}

TEST(StringCodec, CopiesBytesWithoutLengthOrTerminator)
{
    EXPECT_EQ(Encode<S::StringSerialization>(std::string("abc")), (Bytes{0x61, 0x62, 0x63}));
    EXPECT_TRUE(Encode<S::StringSerialization>(std::string()).empty());

    // A zero length with a non-null pointer decodes to the empty string and takes nothing.
    const auto [empty, none] = S::StringSerialization().Deserialize(reinterpret_cast<const uint8_t*>("x"), 0);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(none, 0u);

    // The embedded 0x00 does not end the string: all three bytes are kept, so the expected value
    // is built with an explicit length.
    const auto [inner, taken] = Decode<S::StringSerialization>({0x61, 0x00, 0x62});
    EXPECT_EQ(inner, std::string("a\0b", 3));
    EXPECT_EQ(taken, 3u);
}

TEST(RawBytesCodec, TakesTheWholeBody)
{
    // Sizes 0, 32 and 9000 must each come back whole, with taken equal to the input size.
    for (const Bytes& value : {Bytes{}, Bytes(32, 0x5A), Bytes(9000, 0x01)}) {
        EXPECT_EQ(Encode<S::RawBytesSerialization>(value), value);
        // data() of an empty vector may be null, so the empty case passes a string literal's
        // address to keep the pointer non-null with length 0.
        const auto [back, taken] =
            S::RawBytesSerialization().Deserialize(value.empty() ? reinterpret_cast<const uint8_t*>("") : value.data(),
                                                   static_cast<unsigned int>(value.size()));
        EXPECT_EQ(back, value);
        EXPECT_EQ(taken, value.size());
    }
}

TEST(Serializer, NullDataIsALogicErrorNotAnEmptyValue)
{
    using StringField = S::Serializer<std::string, S::StringSerialization>;
    // The InvalidArgumentException handler comes first, so a null pointer reported as a short
    // buffer fails the test instead of reaching the LogicException check.
    try {
        StringField::DeserializeWithOffset(nullptr, 0);
        FAIL() << "no exception";
    } catch (const InvalidArgumentException&) {
        FAIL() << "must not look like a short buffer";
    } catch (const LogicException& e) {
        const std::string what = e.what();
        EXPECT_TRUE(EndsWith(what, ": Null pointer passed")) << what;
        EXPECT_NE(what.find(":DeserializeWithOffset:"), std::string::npos) << what;
    }
    std::string member = "kept";
    // Through the callback, the null pointer with a nonzero length is refused the same way, and
    // the member keeps its old value.
    EXPECT_THROW(StringField::GenerateDeserializeCallback(member)(nullptr, 4), LogicException);
    EXPECT_EQ(member, "kept");
}

TEST(Serializer, SerializeCallbackReadsTheMemberWhenCalled)
{
    unsigned short port = 1;
    // The callback is generated while port is 1 but must encode the value port holds at each call:
    // 7784 gives 1E 68 and 0xFFFF gives FF FF.
    const auto callback = S::Serializer<unsigned short, S::UInt16Serialization>::GenerateSerializeCallback(port);
    port = 7784;
    EXPECT_EQ(*callback(), (Bytes{0x1E, 0x68}));
    port = 0xFFFF;
    EXPECT_EQ(*callback(), (Bytes{0xFF, 0xFF}));
}
