// The clear datagram header: its exact bytes, reading it at an offset, and the
// refusals of short input and foreign signatures.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/scan_header.hpp"
#include "wire_bytes.hpp"

using namespace kest::test::wired;
using KEST::MESH::SDK::Exception::InvalidArgumentException;
using KEST::MESH::SDK::Exception::MalformedPacketException;
using KEST::MESH::SDK::ScanWired::ScanHeader;

// Bytes 4 and 5 hold the version and bytes 6 and 7 the payload length, both high byte first: 19 is
// written as 00 13, and 0x0102 as 01 02.
TEST(ScanHeader, SerializesBigEndianBehindTheSignature)
{
    EXPECT_EQ(*ScanHeader(1, 19).SerializeHeader(), Hex("AB CD EF AB 00 01 00 13"));
    EXPECT_EQ(*ScanHeader(0x0102, 0xFFFF).SerializeHeader(), Hex("AB CD EF AB 01 02 FF FF"));
}

TEST(ScanHeader, ParsesAtAnOffsetAndIgnoresTheVersion)
{
    const auto [header, next] = ScanHeader::ParseHeader(Hex("AB CD EF AB 00 01 00 13"), 0);
    EXPECT_EQ(header.GetVersion(), 1);
    EXPECT_EQ(header.GetPayloadLength(), 19);
    EXPECT_EQ(next, 8u);

    // Three filler bytes come before the header, so parsing at offset 3 ends at 3 + 8 = 11. The
    // trailing 77 is never read.
    const auto [other, after] = ScanHeader::ParseHeader(Hex("00 00 00 AB CD EF AB 00 02 00 00 77"), 3);
    EXPECT_EQ(other.GetVersion(), 2);
    EXPECT_EQ(other.GetPayloadLength(), 0);
    EXPECT_EQ(after, 11u);
}

TEST(ScanHeader, RefusesShortInputAndForeignSignatures)
{
    struct Case {
        std::string bytes;
        unsigned int offset;
        std::string message;
    };
    // With an offset of UINT_MAX - 3, offset + 8 in unsigned arithmetic wraps to 4, which is not
    // above the 8-byte input. A check written as that sum would accept it, so the expected refusal
    // shows the check does not wrap.
    const Case cases[] = {
        {"AB CD EF AB 00 01 00", 0, "Recieved packet size [7] smaller than header size"},
        {"", 0, "Recieved packet size [0] smaller than header size"},
        {"AB CD EF AB 00 01 00 13", 1, "Recieved packet size [8] smaller than header size"},
        // An offset near the top of its range must not wrap around the check.
        {"AB CD EF AB 00 01 00 13", UINT_MAX - 3, "Recieved packet size [8] smaller than header size"},
        {"AB CD EF AC 00 01 00 00", 0, "Signature mistmatch"},
        {"00 00 00 00 00 01 00 00", 0, "Signature mistmatch"},
    };
    for (const auto& c : cases) {
        try {
            ScanHeader::ParseHeader(Hex(c.bytes), c.offset);
            ADD_FAILURE() << c.bytes << " accepted";
        } catch (const MalformedPacketException& e) {
            // The exception text carries a prefix before the reason, so only the tail after ": "
            // is compared.
            EXPECT_TRUE(EndsWith(e.what(), ": " + c.message)) << e.what();
        }
    }
}

TEST(ScanHeader, ConstructorChecksSignatureSizeBeforeItsBytes)
{
    try {
        // These three bytes match the start of the signature, so only the size check can refuse
        // them, and the message names the size.
        ScanHeader(Hex("AB CD EF"), 1, 0);
        FAIL();
    } catch (const InvalidArgumentException& e) {
        EXPECT_TRUE(EndsWith(e.what(), ": Incorrect signature size [3]")) << e.what();
    }
    EXPECT_THROW(ScanHeader(Hex("AB CD EF AB AB"), 1, 0), InvalidArgumentException);
    // A four-byte value of the right size that differs from the signature throws the packet
    // exception, not the argument exception.
    EXPECT_THROW(ScanHeader(Hex("AB CD EF AA"), 1, 0), MalformedPacketException);
    EXPECT_EQ(ScanHeader(Hex("AB CD EF AB"), 1, 0).GetSignature(), Hex("AB CD EF AB"));
}
