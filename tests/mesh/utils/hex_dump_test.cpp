/*
 * Tests the hex text conversion of byte vectors. ToHexDumpString writes two lower-case digits per
 * byte, and FromHexDumpString reads them back in either case. FromHexDumpString throws ill-formed
 * text as a RuntimeException located in FormatCheck, and it checks the length before the
 * characters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/binary_buffer_hex_dump.hpp"

using KEST::MESH::SDK::FromHexDumpString;
using KEST::MESH::SDK::ToHexDumpString;
using KEST::MESH::SDK::Exception::RuntimeException;

TEST(MeshHexDumpTest, WritesTwoLowerCaseDigitsPerByte)
{
    EXPECT_EQ(ToHexDumpString({0, 15, 16, 255}), "000f10ff");
    EXPECT_EQ(ToHexDumpString({}), "");
    EXPECT_EQ(ToHexDumpString({0xab, 0xcd, 0xef, 0x01}), "abcdef01");
}

TEST(MeshHexDumpTest, ReadsEitherCase)
{
    const std::vector<uint8_t> expected = {0, 15, 16, 255};
    EXPECT_EQ(FromHexDumpString("000f10ff"), expected);
    EXPECT_EQ(FromHexDumpString("000F10FF"), expected);
    EXPECT_EQ(FromHexDumpString("000F10fF"), expected);
    EXPECT_TRUE(FromHexDumpString("").empty());
}

TEST(MeshHexDumpTest, RejectsTextThatIsNoHexDump)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Each expected message is compared with the end of the exception text, and every case must
    // also start with the FormatCheck location.
    const std::vector<Case> cases = {
        {"abc", "FormatCheck:"},  // location part, checked below with the message
        {"abc", "Hex string length incorrect, need to be multiple of 2: [3]"},
        {"a", "Hex string length incorrect, need to be multiple of 2: [1]"},
        {"0g", "Hex string contain ill-formed character [g]"},
        {"00 1", "Hex string contain ill-formed character [ ]"},
        {"0x10", "Hex string contain ill-formed character [x]"},
        {"-1", "Hex string contain ill-formed character [-]"},
        {"0\xff", "Hex string contain ill-formed character [\xff]"},
        // Both faults: the length is reported.
        {"g0z", "Hex string length incorrect, need to be multiple of 2: [3]"},
    };
    for (const Case& c : cases) {
        try {
            FromHexDumpString(c.text);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const RuntimeException& e) {
            const std::string what(e.what());
            EXPECT_EQ(what.rfind("utils/binary_buffer_hex_dump:FormatCheck:", 0), 0u) << what;
            // The "FormatCheck:" entry is a marker that asks only for the location prefix checked
            // just above.
            if (c.message != "FormatCheck:") {
                ASSERT_GE(what.size(), c.message.size());
                EXPECT_EQ(what.substr(what.size() - c.message.size()), c.message) << what;
            }
        }
    }
}

TEST(MeshHexDumpTest, EveryByteValueRoundTrips)
{
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<uint8_t>(i));
    }
    const std::string text = ToHexDumpString(all);
    // 256 bytes give 512 characters, two per byte, and the loop below requires each to be a digit
    // or a lower-case letter a to f.
    EXPECT_EQ(text.size(), 512u);
    EXPECT_EQ(FromHexDumpString(text), all);
    for (char c : text) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
}
