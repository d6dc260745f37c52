// Sections of key=value files: reading one into a hash, listing them, and
// setting one key of a section while every other line stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestcore/section.h"
#include "kestcore/sz_hash.h"
#include "kestcore/sz_list.h"
#include "support/files.hpp"

using kest::test::ReadFile;
using kest::test::WriteFile;

namespace {

// All section tests write or create this one file, in a folder that test 774 makes explicitly.
const std::string kFile = "/usr/kest/etc/test/sections.conf";

// Covers a top-level key before any header, a comment, a padded key with a trailing space, a
// quoted value ending in CRLF, a line without '=', a repeated key, and WLANIF2G appearing twice.
const std::string kText =
    "Top=1\n"
    "[WLANIF2G]\n"
    "# comment=ignored\n"
    "  InterferenceDetectionEnable = 1 \n"
    "MatchingSSID=\"home net\"\r\n"
    "NoEquals\n"
    "InterferenceDetectionEnable=2\n"
    "\n"
    "[STEERALG]\n"
    "MinTxRateIncreaseThreshold=53\n"
    "[WLANIF2G]\n"
    "Late=x\n";

std::vector<std::string> ListItems(PKLIBCSZLIST list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) items.emplace_back(KLIBCSzListGet(list, i));
    return items;
}

TEST(PlatformKestcoreSection, ReadsTheFirstSectionOfANameWithValuesAsWritten)
{
    WriteFile(kFile, kText);
    // Only the first WLANIF2G block is read, so two keys result. The comment and the NoEquals line
    // are skipped, and a repeated key keeps its first value "1". Quotes stay in the value while
    // the CR is dropped. "Top" lies before the block and "Late" after it, so neither is loaded.
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(1024);
    ASSERT_EQ(KLIBCFileGetSection(kFile.c_str(), "WLANIF2G", hash), 1);
    PKLIBCSZLIST keys = KLIBCSzListAlloc(8);
    ASSERT_EQ(KLIBCSzHashEnumKey(hash, &keys), 2);
    EXPECT_EQ(ListItems(keys), (std::vector<std::string>{"InterferenceDetectionEnable", "MatchingSSID"}));
    EXPECT_STREQ(KLIBCSzHashGetValue(hash, "InterferenceDetectionEnable"), "1");  // first occurrence
    EXPECT_STREQ(KLIBCSzHashGetValue(hash, "MatchingSSID"), "\"home net\"");    // quotes kept, CR gone
    EXPECT_EQ(KLIBCSzHashGetValue(hash, "Top"), nullptr);
    EXPECT_EQ(KLIBCSzHashGetValue(hash, "Late"), nullptr);
    KLIBCSzListFree(keys);
    KLIBCSzHashFree(hash);
}

TEST(PlatformKestcoreSection, AbsentSectionMissingFileAndBadArguments)
{
    WriteFile(kFile, kText);
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(16);
    EXPECT_EQ(KLIBCFileGetSection(kFile.c_str(), "STAMON", hash), 0);
    EXPECT_EQ(KLIBCFileGetSection("/usr/kest/etc/test/none.conf", "STAMON", hash), -1);
    EXPECT_EQ(KLIBCFileGetSection(kFile.c_str(), "", hash), -1);
    EXPECT_EQ(KLIBCFileGetSection(kFile.c_str(), "A]B", hash), -1);
    EXPECT_EQ(KLIBCFileGetSection(kFile.c_str(), "STAMON", nullptr), -1);
    EXPECT_EQ(KLIBCSzHashCount(hash), 0);
    KLIBCSzHashFree(hash);
}

TEST(PlatformKestcoreSection, EnumeratesSectionsInFileOrder)
{
    WriteFile(kFile, kText);
    // The list starts with one slot and must grow to hold 3 names, WLANIF2G listed each time it
    // appears.
    PKLIBCSZLIST list = KLIBCSzListAlloc(1);
    EXPECT_EQ(KLIBCFileEnumSection(kFile.c_str(), &list), 3);
    EXPECT_EQ(ListItems(list), (std::vector<std::string>{"WLANIF2G", "STEERALG", "WLANIF2G"}));
    EXPECT_EQ(KLIBCFileEnumSection("/usr/kest/etc/test/none.conf", &list), -1);
    KLIBCSzListFree(list);
}

TEST(PlatformKestcoreSection, SetReplacesInPlaceAppendsToTheSectionOrAddsTheSection)
{
    WriteFile(kFile,
              "Top=1\n"
              "[INTERFACE]\n"
              "ForceGroupRelaying=1\n"
              "SwitchCpuPort=0\n"
              "\n"
              "[HYFI]\n"
              "Mode=x\n",
              0640);
    // An existing key is replaced in its line. A null format writes the same "key=value" line as
    // "%s=%s\n". A new key goes after the last key of its section, before the blank line. "Top"
    // set in HYFI leaves the top-level Top alone. A missing section is added at the end after a
    // blank line.
    EXPECT_EQ(KLIBCFileSetSectionValue(kFile.c_str(), "INTERFACE", "ForceGroupRelaying", "0", "%s=%s\n"), 0);
    EXPECT_EQ(KLIBCFileSetSectionValue(kFile.c_str(), "INTERFACE", "VlanIds", "1,2", nullptr), 0);
    EXPECT_EQ(KLIBCFileSetSectionValue(kFile.c_str(), "HYFI", "Top", "in-section", "%s=%s\n"), 0);
    EXPECT_EQ(KLIBCFileSetSectionValue(kFile.c_str(), "STAMON", "RSSIMeasureSamples", "5", "%s=%s\n"), 0);
    EXPECT_EQ(ReadFile(kFile),
              "Top=1\n"
              "[INTERFACE]\n"
              "ForceGroupRelaying=0\n"
              "SwitchCpuPort=0\n"
              "VlanIds=1,2\n"
              "\n"
              "[HYFI]\n"
              "Mode=x\n"
              "Top=in-section\n"
              "\n"
              "[STAMON]\n"
              "RSSIMeasureSamples=5\n");
    EXPECT_EQ(kest::test::FileMode(kFile), 0640u);
}

TEST(PlatformKestcoreSection, SetCreatesAMissingFileAndRefusesTextsThatWouldAddLines)
{
    const std::string fresh = "/usr/kest/etc/test/fresh.conf";
    kest::test::MakeDirs("/usr/kest/etc/test");
    // A new file holds just the header and the line, with no blank line before the header.
    EXPECT_EQ(KLIBCFileSetSectionValue(fresh.c_str(), "S", "k", "v", "%s=%s\n"), 0);
    EXPECT_EQ(ReadFile(fresh), "[S]\nk=v\n");
    // Each text would add a line or a key that cannot be read back: newlines in the value, key or
    // section, an empty key, and a key with '='. These are refused along with a %d format, and the
    // file stays "[S]\nk=v\n".
    for (const auto& [section, key, value] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"S", "k", "v\nEvil=1"}, {"S", "k\n", "v"}, {"S\n[X", "k", "v"}, {"S", "", "v"}, {"S", "a=b", "v"}}) {
        EXPECT_EQ(KLIBCFileSetSectionValue(fresh.c_str(), section, key, value, "%s=%s\n"), -1) << key << value;
    }
    EXPECT_EQ(KLIBCFileSetSectionValue(fresh.c_str(), "S", "k", "v", "%s=%d\n"), -1);
    EXPECT_EQ(ReadFile(fresh), "[S]\nk=v\n");
}

}  // namespace
