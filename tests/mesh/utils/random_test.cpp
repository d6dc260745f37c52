/*
 * Checks the random helpers of Utils, AES_256_KEY and Mac: the range and refusals of GenRandomNum,
 * the alphabet, length and spread of GenRandomStr and GenRandomPasswd, and that separate processes
 * draw different values. DrawEverything gathers one draw of each kind into six newline-ended
 * lines. Lines splits that text back, so the lines from two child processes and from this process
 * can be compared kind by kind. Refused arguments are checked through the syslog messages they
 * produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "kestmesh/mac.hpp"
#include "kestmesh/utils/crypto.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::AES_256_KEY;
using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::Utils;

namespace {

TEST(RandomNum, StaysWithinZeroToMaxAndReachesBothEnds)
{
    std::set<int> seen;
    // With max 1 the result must be 0 or 1, and 400 draws should reach both ends, so seen ends
    // with exactly 2 members.
    for (int i = 0; i < 400; ++i) {
        int out = -1;
        ASSERT_EQ(Utils::GenRandomNum(1, out), 0);
        ASSERT_TRUE(out == 0 || out == 1) << out;
        seen.insert(out);
    }
    EXPECT_EQ(seen.size(), 2u);
    for (int i = 0; i < 400; ++i) {
        int out = -1;
        ASSERT_EQ(Utils::GenRandomNum(6, out), 0);
        ASSERT_GE(out, 0);
        ASSERT_LE(out, 6);
        // Adding 10 keeps these values (10..16) apart from the 0 and 1 already in seen, so a full
        // sweep of 0..6 gives 2 + 7 = 9 members.
        seen.insert(out + 10);
    }
    EXPECT_EQ(seen.size(), 2u + 7u);
    int big = -1;
    // The largest int as max must still succeed and give a non-negative result.
    ASSERT_EQ(Utils::GenRandomNum(0x7fffffff, big), 0);
    EXPECT_GE(big, 0);
}

TEST(RandomNum, RefusesMaxBelowOne)
{
    kest::test::SyslogCapture log;
    // A max of 0 or below returns -1 and leaves out at its old value of 42; each refusal logs one
    // message that quotes the bad max.
    for (int max : {0, -3}) {
        int out = 42;
        EXPECT_EQ(Utils::GenRandomNum(max, out), -1);
        EXPECT_EQ(out, 42);
    }
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("Bad parameter: max [0]"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("Bad parameter: max [-3]"), std::string::npos) << messages[1];
}

TEST(RandomStr, LettersAndDigitsOfTheAskedLength)
{
    // Both generators take (length, string&) and return int, so one loop checks them alike; a
    // non-positive length must still return 0 but clear the output to "".
    for (auto gen : {&Utils::GenRandomStr, &Utils::GenRandomPasswd}) {
        for (int length : {1, 16, 64, 300}) {
            std::string out = "old";
            ASSERT_EQ(gen(length, out), 0);
            ASSERT_EQ(out.size(), static_cast<std::size_t>(length));
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            })) << out;
        }
        for (int length : {0, -5}) {
            std::string out = "old";
            EXPECT_EQ(gen(length, out), 0);
            EXPECT_EQ(out, "");
        }
    }
}

TEST(RandomStr, UsesTheWholeAlphabetRoughlyEvenly)
{
    // 62 * 4000 characters: each should appear about 4000 times (standard
    // deviation about 63). Taking a random byte modulo 62 without rejection
    // would give the first eight characters about 4840.
    std::string text;
    ASSERT_EQ(Utils::GenRandomStr(62 * 4000, text), 0);
    std::map<char, int> counts;
    for (char c : text) ++counts[c];
    // All 62 letters and digits must appear at least once.
    EXPECT_EQ(counts.size(), 62u);
    for (const auto& [c, n] : counts) {
        // The bounds lie about 400 from 4000, roughly six standard deviations, so a fair generator
        // passes while the biased count of about 4840 fails.
        EXPECT_GT(n, 3600) << c;
        EXPECT_LT(n, 4400) << c;
    }
    std::string again;
    ASSERT_EQ(Utils::GenRandomStr(32, again), 0);
    std::string third;
    ASSERT_EQ(Utils::GenRandomStr(32, third), 0);
    // Two 32-character draws from 62 symbols are equal with negligible chance, so equal strings
    // point to a repeated sequence.
    EXPECT_NE(again, third);
}

TEST(RandomSeed, SeedsFromUrandom)
{
    EXPECT_EQ(Utils::GenRandomSeed(), 0);
}

// Every random value the kit hands out, one per line, as one process draws
// them. Two units (or two runs of one daemon) must never share a sequence:
// passwords, keys and MAC prefixes would then repeat across the mesh.
std::string DrawEverything()
{
    std::string out;
    for (int i = 0; i < 4; ++i) {
        int n = -1;
        // On any failure the result is "error" with no newline, which Lines turns into no lines at
        // all, so the size check in the cross-process test fails.
        if (Utils::GenRandomNum(1000000000, n) != 0) return "error";
        out += std::to_string(n) + " ";
    }
    out += "\n";
    std::string text;
    if (Utils::GenRandomStr(32, text) != 0) return "error";
    out += text + "\n";
    if (Utils::GenRandomPasswd(32, text) != 0) return "error";
    out += text + "\n";
    const AES_256_KEY key = AES_256_KEY::GenRandomKey();
    // Hex, so a key byte that happens to be '\n' cannot split the line.
    static const char kHex[] = "0123456789abcdef";
    // Two hex digits per key byte, so this line holds 2 * kKeySize characters.
    for (size_t i = 0; i < AES_256_KEY::kKeySize; ++i) {
        const auto byte = static_cast<unsigned char>(key.GetBuf()[i]);
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0f];
    }
    out += "\n";
    if (Mac::GenRandomLocalPrefixMac(KEST::MESH::SDK::MAC_ADDR_LENGTH, text) != 0) return "error";
    out += text + "\n";
    Mac prefixed;
    // The fixed input address makes any difference between processes come from the random prefix
    // alone.
    if (Mac::ConvertToRandomOUIPrefix(Mac("00:11:32:aa:bb:cc"), prefixed) != 0) return "error";
    out += prefixed.ToString() + "\n";
    return out;
}

// Splits on '\n' and drops text after the last newline: "a\nb\n" gives {"a", "b"}, "a\nb" gives
// {"a"}, and text with no newline gives an empty vector.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

TEST(RandomAcrossProcesses, EveryKindOfValueDiffersFromOneProcessToTheNext)
{
    const char* const kinds[] = {"numbers", "string", "password", "AES key", "MAC prefix", "OUI prefix"};
    const auto first = Lines(kest::test::TextFromChildProcess(DrawEverything));
    const auto second = Lines(kest::test::TextFromChildProcess(DrawEverything));
    const auto here = Lines(DrawEverything());
    // Six lines per draw, one per entry of kinds; a draw that failed yields zero lines and stops
    // the test here before the comparisons.
    ASSERT_EQ(first.size(), std::size(kinds));
    ASSERT_EQ(second.size(), first.size());
    ASSERT_EQ(here.size(), first.size());
    // Each kind must differ pairwise across the three draws: both child processes and this
    // process.
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(first[i], second[i]) << kinds[i];
        EXPECT_NE(first[i], here[i]) << kinds[i];
        EXPECT_NE(second[i], here[i]) << kinds[i];
    }
}

}  // namespace
