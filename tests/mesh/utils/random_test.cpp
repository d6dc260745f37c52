#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "kestmesh/utils/utils.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Utils;

namespace {

TEST(RandomNum, StaysWithinZeroToMaxAndReachesBothEnds)
{
    std::set<int> seen;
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
        seen.insert(out + 10);
    }
    EXPECT_EQ(seen.size(), 2u + 7u);
    int big = -1;
    ASSERT_EQ(Utils::GenRandomNum(0x7fffffff, big), 0);
    EXPECT_GE(big, 0);
}

TEST(RandomNum, RefusesMaxBelowOne)
{
    kest::test::SyslogCapture log;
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
    EXPECT_EQ(counts.size(), 62u);
    for (const auto& [c, n] : counts) {
        EXPECT_GT(n, 3600) << c;
        EXPECT_LT(n, 4400) << c;
    }
    std::string again;
    ASSERT_EQ(Utils::GenRandomStr(32, again), 0);
    std::string third;
    ASSERT_EQ(Utils::GenRandomStr(32, third), 0);
    EXPECT_NE(again, third);
}

TEST(RandomSeed, SeedsFromUrandom)
{
    EXPECT_EQ(Utils::GenRandomSeed(), 0);
}

}  // namespace
