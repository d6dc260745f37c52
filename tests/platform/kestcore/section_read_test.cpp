/*
 * Tests reading sections of a key=value file: listing the section headers in file order, and
 * loading one section's keys into a string hash. Every test writes the same kContent, which has a
 * top-level key, a commented header, a padded "[ phone ]", an empty section and a second
 * "[laptop]". Listing gives the header count and the trimmed names, repeats included. Getting a
 * section reads only the first section of that name. It gives 1 when found, 0 when absent, and -1
 * for a missing file or a null argument, and it adds keys to what the hash already holds.
 */
#include "kestcore/section_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.hpp"

namespace {

constexpr const char* kFile = "/tmp/mf_deny.conf";

const char* const kContent =
    "top=ignored\n"
    "# [commented]\n"
    "[laptop]\n"
    "enable=yes\n"
    "  desc = \"Work laptop\"  \r\n"
    "mac=AA:BB:CC:00:11:22\n"
    "\n"
    "[ phone ]\n"
    "enable=no\n"
    "enable=yes\n"
    "[empty]\n"
    "[laptop]\n"
    "desc=second laptop\n";

// Same copy-out as in the other tests: one string per list entry, in list order.
std::vector<std::string> Names(PKLIBCSZLIST list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i) {
        names.emplace_back(KLIBCSzListGet(list, i));
    }
    return names;
}

TEST(SectionRead, EnumeratesSectionNamesInFileOrder)
{
    kest::test::WriteFile(kFile, kContent);
    // The list is passed by address, so the call can grow or replace it. The count of 4 includes
    // the second "laptop".
    PKLIBCSZLIST list = KLIBCSzListAlloc(8);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(KLIBCFileEnumSection(kFile, &list), 4);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"laptop", "phone", "empty", "laptop"}));
    KLIBCSzListFree(list);
}

TEST(SectionRead, ReadsTheFirstSectionOfThatNameOnly)
{
    kest::test::WriteFile(kFile, kContent);
    // Per case: the section name, the expected result, the expected number of keys, and the
    // expected desc and enable values. A null value means the key is absent.
    struct Case {
        const char* section;
        int result;
        int keys;
        const char* desc;  // null: absent
        const char* enable;
    };
    // "laptop" yields enable, desc and mac. Its desc has quotes, padding and the CR stripped, and
    // the later "desc=second laptop" is never read. "top" is a key, not a header, so nothing is
    // found.
    const Case cases[] = {
        {"laptop", 1, 3, "Work laptop", "yes"},
        {"phone", 1, 1, nullptr, "yes"},  // a repeated key: the last value
        {"empty", 1, 0, nullptr, nullptr},
        {"absent", 0, 0, nullptr, nullptr},
        {"top", 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Each case uses a new hash, so counts and values from earlier cases do not mix in.
        PKLIBCSZHASH hash = KLIBCSzHashAlloc(64);
        ASSERT_NE(hash, nullptr);
        EXPECT_EQ(KLIBCFileGetSection(kFile, c.section, hash), c.result) << c.section;
        EXPECT_EQ(KLIBCSzHashCount(hash), c.keys) << c.section;
        const char* desc = KLIBCSzHashGetValue(hash, "desc");
        const char* enable = KLIBCSzHashGetValue(hash, "enable");
        EXPECT_EQ(desc == nullptr ? std::string("(absent)") : std::string(desc),
                  c.desc == nullptr ? std::string("(absent)") : std::string(c.desc))
            << c.section;
        EXPECT_EQ(enable == nullptr ? std::string("(absent)") : std::string(enable),
                  c.enable == nullptr ? std::string("(absent)") : std::string(c.enable))
            << c.section;
        KLIBCSzHashFree(hash);
    }
}

TEST(SectionRead, KeepsKeysAHashAlreadyHolds)
{
    kest::test::WriteFile(kFile, kContent);
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(64);
    ASSERT_EQ(KLIBCFileGetSection(kFile, "laptop", hash), 1);
    // "phone" has no desc, so desc can only come from the earlier "laptop" load. This shows that a
    // second call does not clear the hash.
    ASSERT_EQ(KLIBCFileGetSection(kFile, "phone", hash), 1);
    EXPECT_STREQ(KLIBCSzHashGetValue(hash, "desc"), "Work laptop");
    KLIBCSzHashFree(hash);
}

TEST(SectionRead, RefusesMissingFilesAndNullArguments)
{
    PKLIBCSZLIST list = KLIBCSzListAlloc(8);
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(64);
    EXPECT_EQ(KLIBCFileEnumSection("/tmp/none.conf", &list), -1);
    EXPECT_EQ(KLIBCFileEnumSection(nullptr, &list), -1);
    EXPECT_EQ(KLIBCFileEnumSection(kFile, nullptr), -1);
    EXPECT_EQ(KLIBCFileGetSection("/tmp/none.conf", "laptop", hash), -1);
    EXPECT_EQ(KLIBCFileGetSection(kFile, nullptr, hash), -1);
    EXPECT_EQ(KLIBCFileGetSection(kFile, "laptop", nullptr), -1);
    // None of the failed calls added an entry to the list.
    EXPECT_EQ(list->nItem, 0);
    KLIBCSzListFree(list);
    KLIBCSzHashFree(hash);
}

}  // namespace
