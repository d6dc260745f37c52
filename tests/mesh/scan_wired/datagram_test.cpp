// Whole datagrams: framing behind the header, the 8192-byte limit at both
// ends, and the receive-side checks of size, header and announced length.
#include <gtest/gtest.h>

#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/datagram.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"
#include "response_fixture.hpp"

using namespace kest::test::wired;
using KEST::MESH::SDK::Exception::MalformedPacketException;
using KEST::MESH::SDK::Exception::RuntimeException;
using namespace KEST::MESH::SDK::ScanWired;

namespace {

// Each byte is 0xA0 plus its position, cut to 8 bits, so neighbouring bytes differ and long keys
// wrap past 0xFF; e.g. Key(3) is A0 A1 A2.
Bytes Key(std::size_t length)
{
    Bytes key(length);
    for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    return key;
}

// Serializes the probe to its field stream, then frames it behind the header. Both results are
// dereferenced directly, so this is only used for keys where serializing and framing succeed.
Bytes ProbeDatagram(const Bytes& key)
{
    return *FrameDatagram(*MessageSerializer<ProbePacket>::Serialize(ProbePacket(key)));
}

// Any prefix before ": message" in what() is accepted. An exception of another type is not caught
// here, so it leaves the test body and gtest reports it as a failure.
template <typename E>
void ExpectFailure(const std::function<void()>& run, const std::string& message)
{
    try {
        run();
        ADD_FAILURE() << "no failure, expected " << message;
    } catch (const E& e) {
        EXPECT_TRUE(EndsWith(e.what(), ": " + message)) << e.what();
    }
}

}  // namespace

TEST(WiredScanDatagram, ProbeWithAFullKeyIsFortyThreeBytes)
{
    const Bytes key = Key(32);
    const Bytes datagram = ProbeDatagram(key);
    // The header is signature AB CD EF AB, version 00 01 and payload length 00 23 (35). Next comes
    // the ext8 prefix C7 20 (32 bytes), field type 09, then the key: 8 + 3 + 32 = 43.
    EXPECT_EQ(ToHex(datagram), ToHex(Cat({Hex("AB CD EF AB 00 01 00 23 C7 20 09"), key})));
    EXPECT_EQ(datagram.size(), 43u);
    EXPECT_EQ(ParseProbeDatagram(datagram).public_key, key);
}

TEST(WiredScanDatagram, LargestDatagramPassesBothEndsAndOneByteMoreFailsBoth)
{
    // A key of 8180 bytes takes the 4-byte ext16 prefix: 8 + 4 + 8180 = 8192.
    const Bytes largest = ProbeDatagram(Key(8180));
    // The ext16 prefix here is C8 1F F4, and the field type 09 makes the fourth byte.
    ASSERT_EQ(largest.size(), 8192u);
    EXPECT_EQ(ParseProbeDatagram(largest).public_key, Key(8180));

    // With 8181 key bytes the stream is 8185 bytes, so framing would give 8 + 8185 = 8193.
    const Bytes stream = *MessageSerializer<ProbePacket>::Serialize(ProbePacket(Key(8181)));
    ExpectFailure<RuntimeException>([&] { FrameDatagram(stream); },
                                    "Packet size [8193] exceed spec upper limit [8192]");
    // The same bytes framed by hand are refused on receipt before anything else.
    const Bytes tooLong = Cat({Hex("AB CD EF AB 00 01 1F F9"), stream});
    // The hand-made header announces 0x1FF9 = 8185, the true payload length, so only the overall
    // size can be the reason for refusal.
    ASSERT_EQ(tooLong.size(), 8193u);
    ExpectFailure<MalformedPacketException>([&] { ParseProbeDatagram(tooLong); },
                                            "Received packet size [8193] larger than buffer limit [8192]");
}

TEST(WiredScanDatagram, PayloadBeyondTheLengthFieldIsNeverFramed)
{
    // 65536 does not fit the 16-bit length field and is refused for that. 65535 fits, but 8 +
    // 65535 = 65543 then trips the 8192 limit, so the field check comes first.
    ExpectFailure<RuntimeException>([] { FrameDatagram(Bytes(65536)); },
                                    "Payload size [65536] exceed header payload field upper limit [65535]");
    ExpectFailure<RuntimeException>([] { FrameDatagram(Bytes(65535)); },
                                    "Packet size [65543] exceed spec upper limit [8192]");
}

TEST(WiredScanDatagram, ReceivedDatagramMustCarryWhatItsHeaderAnnounces)
{
    // 43 bytes whose header announces a 35-byte payload.
    const Bytes good = ProbeDatagram(Key(32));
    struct Case {
        const char* what;
        Bytes datagram;
        std::string message;
    };
    // shorter and longer differ only in payload length (34 and 36 against the announced 35), so
    // the length comparison alone decides.
    Bytes shorter = good;
    shorter.pop_back();
    Bytes longer = good;
    longer.push_back(0x00);
    Bytes foreign = good;
    // Only the last signature byte changes, from AB to AC.
    foreign[3] = 0xAC;
    // "plain value as payload" announces one payload byte, 00, which is a bare integer rather than
    // an ext object. "no fields" announces and carries an empty payload, so field 9 is missing.
    // "seven bytes" cannot even hold the 8-byte header.
    const Case cases[] = {
        {"one byte short", shorter, "Mistmatch between received packet payload size [34] and payload size in header [35]"},
        {"one byte extra", longer, "Mistmatch between received packet payload size [36] and payload size in header [35]"},
        {"header only", Hex("AB CD EF AB 00 01 00 23"),
         "Mistmatch between received packet payload size [0] and payload size in header [35]"},
        {"seven bytes", Hex("AB CD EF AB 00 01 00"), "Recieved packet size [7] smaller than header size"},
        {"foreign signature", foreign, "Signature mistmatch"},
        {"plain value as payload", Hex("AB CD EF AB 00 01 00 01 00"), "Fail to unpack message: std::bad_cast"},
        {"no fields", Hex("AB CD EF AB 00 01 00 00"), "Missing fields in the packet: [9]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFailure<MalformedPacketException>([&] { ParseProbeDatagram(c.datagram); }, c.message);
    }
    // A version other than 1 is not refused.
    Bytes version2 = good;
    // Byte 5 is the low byte of the 00 01 version field.
    version2[5] = 0x02;
    EXPECT_EQ(ParseProbeDatagram(version2).public_key, Key(32));
}

TEST(WiredScanDatagram, OpenedResponsePayloadReadsToTheEnd)
{
    // Only the payload is parsed, with no header. The trailing C1, a MessagePack lead byte that is
    // never used, turns into a parse error, so the reader goes on to the end of the payload
    // instead of stopping after the last field.
    EXPECT_TRUE(ParseResponsePayload(Join(SampleResponseObjects())) == SampleResponse());
    ExpectFailure<MalformedPacketException>([] { ParseResponsePayload(Cat({Join(SampleResponseObjects()), Hex("C1")})); },
                                            "Fail to unpack message: parse error");
}
