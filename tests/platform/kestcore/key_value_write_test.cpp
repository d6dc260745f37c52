/*
 * Tests writing key=value settings files through a caller's format that takes key then value, most
 * often kQuoted. SetKeyValue rewrites the first top-level line of the key, or inserts one before
 * the first section header or at the end. It refuses any key, value or format that would give
 * other than one well-formed line, and leaves the file untouched. RemoveKey drops every top-level
 * line of the key. The last test fills a small tmpfs to show that a rewrite which cannot finish
 * keeps the old file and leaves nothing else behind.
 */
#include "kestcore/key_value_write.h"

#include <string>

#include <gtest/gtest.h>

#include "support/failing_writes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

using kest::test::ReadFile;
using kest::test::WriteFile;

constexpr const char* kPath = "/tmp/kv/settings.conf";
// Key, then value in double quotes, then one newline.
constexpr const char* kQuoted = "%s=\"%s\"\n";

TEST(PlatformKeyValueWrite, SetReplacesTheFirstTopLevelLineOrAddsOneBeforeSections)
{
    // Per case: the file before, the key and value set, and the expected file. A padded "  b = 2"
    // counts as key b and is rewritten through the format, while the later b line stays. A
    // commented key never matches. A missing final newline is added before the new line, and
    // quotes inside a value are written as given.
    struct Case {
        const char* name;
        const char* before;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"replace first", "a=\"1\"\n  b = 2\nb=\"3\"\n", "b", "x", "a=\"1\"\nb=\"x\"\nb=\"3\"\n"},
        {"append", "a=\"1\"\n# b=\"0\"\n", "b", "2", "a=\"1\"\n# b=\"0\"\nb=\"2\"\n"},
        {"before section", "a=1\n[sec]\nb=9\n", "b", "2", "a=1\nb=\"2\"\n[sec]\nb=9\n"},
        {"no final newline", "a=1", "b", "", "a=1\nb=\"\"\n"},
        {"quote kept", "", "n", "say \"hi\"", "n=\"say \"hi\"\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kPath, c.before);
        ASSERT_EQ(KLIBCFileSetKeyValue(kPath, c.key, c.value, kQuoted), 0);
        EXPECT_EQ(ReadFile(kPath), c.after);
    }
}

TEST(PlatformKeyValueWrite, SetRefusesAnythingThatWouldAddALineAndLeavesTheFile)
{
    // Refused: a key or value holding a newline or CR, and a key with '=', that is empty, or that
    // starts with '#' or a space. Formats using %d, lacking a second %s, adding a third conversion
    // or breaking the line before '=' are refused too.
    struct Case {
        const char* key;
        const char* value;
        const char* format;
    } cases[] = {
        {"a", "1\nb=2", kQuoted}, {"a", "1\r", kQuoted},   {"a\nb", "1", kQuoted}, {"a=b", "1", kQuoted},
        {"", "1", kQuoted},        {"#a", "1", kQuoted},    {" a", "1", kQuoted},   {"a", "1", "%s=%d\n"},
        {"a", "1", "%s\n"},        {"a", "1", "%s=%s\n%s"}, {"a", "1", "%s\n=%s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "|" + c.value + "|" + c.format);
        WriteFile(kPath, "a=\"0\"\n");
        EXPECT_EQ(KLIBCFileSetKeyValue(kPath, c.key, c.value, c.format), -1);
        EXPECT_EQ(ReadFile(kPath), "a=\"0\"\n");
    }
    EXPECT_EQ(KLIBCFileSetKeyValue(nullptr, "a", "1", kQuoted), -1);
    EXPECT_EQ(KLIBCFileSetKeyValue(kPath, "a", nullptr, kQuoted), -1);
}

TEST(PlatformKeyValueWrite, SetCreatesAMissingFileButNotItsFolderAndKeepsAnExistingMode)
{
    // A missing file is created, but a missing folder is not.
    EXPECT_EQ(KLIBCFileSetKeyValue("/tmp/nofolder/x.conf", "a", "1", kQuoted), -1);
    EXPECT_FALSE(kest::test::Exists("/tmp/nofolder"));
    kest::test::MakeDirs("/tmp/kv");
    // The format's "%%" prints a literal percent: "a" and "50%" give "a=50%%". A new file gets
    // mode 0644, while an existing mode 0600 survives a rewrite.
    ASSERT_EQ(KLIBCFileSetKeyValue(kPath, "a", "50%", "%s=%s%%\n"), 0);
    EXPECT_EQ(ReadFile(kPath), "a=50%%\n");
    EXPECT_EQ(kest::test::FileMode(kPath), 0644u);
    WriteFile(kPath, "a=1\n", 0600);
    ASSERT_EQ(KLIBCFileSetKeyValue(kPath, "a", "2", kQuoted), 0);
    EXPECT_EQ(kest::test::FileMode(kPath), 0600u);
}

TEST(PlatformKeyValueWrite, RemoveTakesEveryTopLevelLineOfTheKeyOnly)
{
    // " k = 3" is removed as key k. The commented #k line and the k under [sec] stay.
    WriteFile(kPath, "k=1\nother=2\n k = 3\n#k=4\n[sec]\nk=5\n");
    EXPECT_EQ(KLIBCFileRemoveKey(kPath, "k"), 0);
    EXPECT_EQ(ReadFile(kPath), "other=2\n#k=4\n[sec]\nk=5\n");
    // Absent key, empty key and missing file are nothing to remove.
    EXPECT_EQ(KLIBCFileRemoveKey(kPath, "absent"), 0);
    EXPECT_EQ(KLIBCFileRemoveKey(kPath, ""), 0);
    EXPECT_EQ(ReadFile(kPath), "other=2\n#k=4\n[sec]\nk=5\n");
    EXPECT_EQ(KLIBCFileRemoveKey("/tmp/kv/none.conf", "k"), 0);
    EXPECT_FALSE(kest::test::Exists("/tmp/kv/none.conf"));
    // A key containing '=' is refused with -1, unlike an absent or empty key.
    EXPECT_EQ(KLIBCFileRemoveKey(kPath, "a=b"), -1);
    EXPECT_EQ(KLIBCFileRemoveKey(nullptr, "k"), -1);
}

// A settings file is rewritten whole for every change; a disk that fills up
// part-way through must leave the old settings, not a cut copy.
TEST(PlatformKeyValueWrite, SetOrRemoveThatRunsOutOfSpacePartWayKeepsTheOldFile)
{
    kest::test::MountSmallTmpfs("/tmp/kv", 64 * 1024);
    std::string old;
    for (int i = 0; i < 400; ++i) old += "key" + std::to_string(i) + "=\"" + std::string(20, 'v') + "\"\n";
    WriteFile(kPath, old);  // about 12 kB: a rewrite needs three pages
    // One free page is less than a full new copy needs, so both calls must fail with the old text
    // intact.
    kest::test::FillLeavingPages("/tmp/kv", 1);
    EXPECT_EQ(KLIBCFileSetKeyValue(kPath, "key7", "new", kQuoted), -1);
    EXPECT_EQ(ReadFile(kPath), old);
    EXPECT_EQ(KLIBCFileRemoveKey(kPath, "key7"), -1);
    EXPECT_EQ(ReadFile(kPath), old);
    // Only the filler file and the settings file remain, so no partly written copy is left in the
    // folder.
    const auto listing = kest::test::RunProgram({"/bin/ls", "-A", "/tmp/kv"}).output;
    EXPECT_EQ(listing, ".filler\nsettings.conf\n");
}

}  // namespace
