// The field stream: the writer's EXT forms and order, the reader's tolerance
// of any form, any order, unknown and repeated fields, and its refusals, all
// of which must surface as MalformedPacketException.
#include <gtest/gtest.h>

#include <syslog.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"
#include "response_fixture.hpp"
#include "support/syslog_capture.hpp"

using namespace kest::test::wired;
using KEST::MESH::SDK::Exception::MalformedPacketException;
using namespace KEST::MESH::SDK::ScanWired;

namespace {

// The reported byte count must equal everything after the offset, so each caller also checks that
// the reader consumed the whole stream.
ProbePacket ReadProbe(const Bytes& stream, unsigned int offset = 0)
{
    const auto [probe, read] = ProbePacketSerializer().Deserialize(stream, offset);
    EXPECT_EQ(read, stream.size() - offset);
    return probe;
}

// Same check as ReadProbe, always from offset 0.
ResponsePacket ReadResponse(const Bytes& stream)
{
    const auto [response, read] = ResponsePacketSerializer().Deserialize(stream, 0);
    EXPECT_EQ(read, stream.size());
    return response;
}

}  // namespace

TEST(FieldStreamWriter, ResponseFieldsInAscendingNumberInShortestForms)
{
    const auto stream = MessageSerializer<ResponsePacket>::Serialize(SampleResponse());
    // The writer's output must match the fixture byte for byte, forms and order included.
    EXPECT_EQ(ToHex(*stream), ToHex(Join(SampleResponseObjects())));

    std::vector<WiredScanFieldType> order;
    // The serialize map iterates in ascending field number: 0 to 8, then 10, with no 9 in a
    // response.
    for (const auto& entry : SampleResponse().GetSerializeMap()) order.push_back(entry.first);
    const std::vector<int> numbers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
    ASSERT_EQ(order.size(), numbers.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(static_cast<int>(order[i]), numbers[i]);
}

TEST(FieldStreamWriter, ProbeKeyOfEveryLengthGetsItsExtFormAndReadsBack)
{
    struct Case {
        std::size_t length;
        std::string prefix;
    };
    // Bodies of 1, 2, 4, 8 and 16 bytes take the fixext forms D4 to D8, which have no length byte.
    // Any other length up to 255, including 0, takes ext8 C7. Up to 65535 takes ext16 C8, and
    // anything beyond takes ext32 C9 with a 4-byte length.
    const Case cases[] = {
        {0, "C7 00"},     {1, "D4"},        {2, "D5"},        {3, "C7 03"},        {4, "D6"},
        {8, "D7"},        {16, "D8"},       {17, "C7 11"},    {32, "C7 20"},       {255, "C7 FF"},
        {256, "C8 01 00"}, {65535, "C8 FF FF"}, {65536, "C9 00 01 00 00"},
    };
    for (const auto& c : cases) {
        Bytes key(c.length);
        // i * 7 is cut to 8 bits, so the key pattern wraps on long keys.
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
        const auto stream = *MessageSerializer<ProbePacket>::Serialize(ProbePacket(key));
        // The field type byte 09 always follows the prefix, then the raw key.
        EXPECT_EQ(stream, Cat({Hex(c.prefix), Hex("09"), key})) << c.length;
        EXPECT_EQ(ReadProbe(stream).public_key, key) << c.length;
    }
}

TEST(FieldStreamReader, ResponseReadsBackEqualFromTheEmptyInstance)
{
    EXPECT_TRUE(ReadResponse(Join(SampleResponseObjects())) == SampleResponse());
    // The empty instance holds zeros and empty strings, and even it survives a write and read
    // round trip unchanged.
    const auto empty = ResponsePacketSerializer().GetEmptyInstance();
    EXPECT_TRUE(empty.os_version.empty() && empty.uptime == 0 && empty.access_port == 0);
    EXPECT_TRUE(ReadResponse(*MessageSerializer<ResponsePacket>::Serialize(empty)) == empty);
}

TEST(FieldStreamReader, AnyOrderReadsTheSame)
{
    auto objects = SampleResponseObjects();
    std::reverse(objects.begin(), objects.end());
    EXPECT_TRUE(ReadResponse(Join(objects)) == SampleResponse());
    // After reversing, rotating by 4 gives a second order that is neither ascending nor
    // descending.
    std::rotate(objects.begin(), objects.begin() + 4, objects.end());
    EXPECT_TRUE(ReadResponse(Join(objects)) == SampleResponse());
}

TEST(FieldStreamReader, AcceptsLongerExtFormsThanTheShortest)
{
    auto objects = SampleResponseObjects();
    // Each replacement keeps the body but uses a longer form than needed.
    objects[3] = Hex("C7 04 03 01 02 03 04");                       // 4-byte body, ext8 form
    objects[4] = Hex("C8 00 01 04 07");                             // 1-byte body, ext16 form
    objects[9] = Hex("C9 00 00 00 08 0A 00 00 00 01 00 00 00 02");  // 8-byte body, ext32 form
    // access_port's body grows to 01 BB 99 and still reads as 443, so the reader uses the leading
    // two bytes and drops the rest.
    objects[8] = Hex("C7 03 08 01 BB 99");                          // a longer body: extra byte ignored
    EXPECT_TRUE(ReadResponse(Join(objects)) == SampleResponse());

    EXPECT_EQ(ReadProbe(Hex("D4 09 AA")).public_key, Hex("AA"));
}

TEST(FieldStreamReader, ReadsFromTheGivenOffset)
{
    // The 8 leading bytes are a header announcing 5, the length of the field stream that follows.
    const Bytes stream = Cat({Hex("AB CD EF AB 00 01 00 05"), Hex("D5 09 01 02")});
    EXPECT_EQ(ReadProbe(stream, 8).public_key, Hex("01 02"));
}

TEST(FieldStreamReader, SkipsUnknownAndRepeatedFieldsWithAnInfoLine)
{
    // Records syslog output during the test so the info lines can be checked.
    kest::test::SyslogCapture log;
    // Type 2A (42) is unknown. FF reads as -1 because the ext type byte is signed. Field 9 then
    // appears twice and the first value, 11, is kept. Field 5 means nothing in a probe.
    const Bytes stream = Hex("D4 2A 00  D4 FF 00  C7 01 09 11  C7 01 09 22  D5 05 00 00");
    EXPECT_EQ(ReadProbe(stream).public_key, Hex("11"));

    std::vector<std::string> seen;
    for (const auto& record : log.Drain()) {
        if (record.message.find("Unrecognized field type") == std::string::npos) continue;
        EXPECT_EQ(record.level(), LOG_INFO);
        EXPECT_NE(record.message.find("scan_wired/message_serializer:"), std::string::npos) << record.message;
        // Drops everything up to the first space, the source prefix, and keeps the message text.
        seen.push_back(record.message.substr(record.message.find(' ') + 1));
    }
    const std::vector<std::string> expected = {
        "Unrecognized field type [42] in packet, ignored",
        "Unrecognized field type [-1] in packet, ignored",
        "Unrecognized field type [9] in packet, ignored",
        "Unrecognized field type [5] in packet, ignored",
    };
    EXPECT_EQ(seen, expected);
}

TEST(FieldStreamReader, MalformedInputIsRefusedWithItsReason)
{
    // Maps each fixture object to its field number (the tenth object is field 10) and keeps those
    // not listed.
    auto responseWithout = [](std::initializer_list<int> drop) {
        auto objects = SampleResponseObjects();
        std::vector<Bytes> kept;
        const std::vector<int> numbers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (std::find(drop.begin(), drop.end(), numbers[i]) == drop.end()) kept.push_back(objects[i]);
        }
        return Join(kept);
    };
    // Replaces the fixture object at a position, not at a field number.
    auto responseWith = [](std::size_t index, const Bytes& object) {
        auto objects = SampleResponseObjects();
        objects[index] = object;
        return Join(objects);
    };
    struct Case {
        const char* what;
        bool response;
        Bytes stream;
        std::string message;  // the whole message, or its start when it ends in "..."
    };
    // Bare MessagePack values are refused with bad_cast, and C1 with a parse error. An array16
    // holding its two nils is still refused with "array size overflow". The 32-bit string and ext
    // lengths that go beyond the input end in "insufficient bytes".
    const Case cases[] = {
        {"empty probe", false, {}, "Missing fields in the packet: [9]"},
        {"response without 3 and 10", true, responseWithout({3, 10}), "Missing fields in the packet: [3 10]"},
        {"only unknown fields", false, Hex("D4 01 00"), "Missing fields in the packet: [9]"},
        {"ends inside an EXT object", false, Hex("C7 20 09 AA BB"), "Fail to unpack message: insufficient bytes"},
        {"ends inside the EXT length", false, Hex("C8 00"), "Fail to unpack message: insufficient bytes"},
        {"field then a torn one", false, Hex("D4 09 AA D5"), "Fail to unpack message: insufficient bytes"},
        {"plain integer", false, Hex("00"), "Fail to unpack message: std::bad_cast"},
        {"plain string", false, Hex("A3 61 62 63"), "Fail to unpack message: std::bad_cast"},
        {"empty array", false, Hex("90"), "Fail to unpack message: std::bad_cast"},
        {"invalid lead byte", false, Hex("C1"), "Fail to unpack message: parse error"},
        {"array32 claiming four billion", false, Hex("DD FF FF FF FF"), "Fail to unpack message: array size overflow"},
        {"array16 of nils", false, Hex("DC 00 02 C0 C0"), "Fail to unpack message: array size overflow"},
        {"map32 claiming four billion", false, Hex("DF FF FF FF FF"), "Fail to unpack message: map size overflow"},
        {"str32 claiming four GiB", false, Hex("DB FF FF FF FF 41"), "Fail to unpack message: insufficient bytes"},
        {"ext32 claiming four GiB", false, Hex("C9 FF FF FF FF 09 00"), "Fail to unpack message: insufficient bytes"},
        {"field 3 with 2 bytes", true, responseWith(3, Hex("D5 03 00 01")),
         "Fail to deserialize data: ..."},
        {"empty MAC", true, responseWith(6, Hex("C7 00 06")), "Fail to deserialize data: ..."},
    };
    for (const auto& c : cases) {
        try {
            if (c.response) {
                ResponsePacketSerializer().Deserialize(c.stream, 0);
            } else {
                ProbePacketSerializer().Deserialize(c.stream, 0);
            }
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const MalformedPacketException& e) {
            const std::string what = e.what();
            const std::string& m = c.message;
            // A message ending in "..." is matched as a prefix found anywhere after ": ".
            if (EndsWith(m, "...")) {
                EXPECT_NE(what.find(": " + m.substr(0, m.size() - 3)), std::string::npos) << c.what << ": " << what;
            } else {
                EXPECT_TRUE(EndsWith(what, ": " + m)) << c.what << ": " << what;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": escaped as " << e.what();
        }
    }
}

TEST(FieldStreamReader, ShortBodyNamesTheCodecFailure)
{
    auto objects = SampleResponseObjects();
    // Field 3 (os_build_num) needs 4 bytes but gets a 2-byte body.
    objects[3] = Hex("D5 03 00 01");
    try {
        ResponsePacketSerializer().Deserialize(Join(objects), 0);
        FAIL();
    } catch (const MalformedPacketException& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(": Fail to deserialize data: "), std::string::npos) << what;
        EXPECT_TRUE(EndsWith(what, ": Buffer size [2] lesser than value size [4]")) << what;
    }
}

TEST(FieldStreamReader, OffsetPastTheEndIsMalformed)
{
    // Offset 4 lies past the end of the 3-byte stream.
    EXPECT_THROW(ProbePacketSerializer().Deserialize(Hex("D4 09 AA"), 4), MalformedPacketException);
    // An offset exactly at the end is an empty stream.
    try {
        ProbePacketSerializer().Deserialize(Hex("D4 09 AA"), 3);
        FAIL();
    } catch (const MalformedPacketException& e) {
        EXPECT_TRUE(EndsWith(e.what(), ": Missing fields in the packet: [9]")) << e.what();
    }
}
