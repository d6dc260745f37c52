/*
 * Tests reading one top-level key of a key=value file into a caller's buffer, and comparing a
 * key's value. Every test writes the same kContent first. The read gives the value's length, 0
 * when the key is not found at top level, or -1 for a missing file, a null buffer, a zero size or
 * a value that does not fit. The check gives 1 on an exact match, 0 otherwise, and -1 on error.
 */
#include "kestcore/key_value_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/files.hpp"

namespace {

constexpr const char* kFile = "/tmp/info.conf";

// Quotes, padding around key and value, and the CR of a CRLF ending are all stripped. So "unique"
// yields 23 characters and "  os_name = KestOS  \r" yields "KestOS". A key seen only after
// "[section]" does not count as top level.
const char* const kContent =
    "# comment=ignored\n"
    "unique=\"kestrova_hawkeye_hx7840\"\n"
    "  os_name = KestOS  \r\n"
    "empty=\n"
    "port=5001\n"
    "port=6000\n"
    "with_equals=a=b\n"
    "[section]\n"
    "inner=hidden\n";

// One expectation: the key asked for, the return value (the value's length, or 0 for no match) and
// the buffer text afterwards.
struct ReadCase {
    const char* key;
    int result;
    const char* value;
};

const ReadCase kReadCases[] = {ReadCase{"unique", 23, "kestrova_hawkeye_hx7840"},
                                         ReadCase{"os_name", 6, "KestOS"},
                                         ReadCase{"empty", 0, ""},
                                         ReadCase{"port", 4, "5001"},  // first occurrence wins
                                         ReadCase{"with_equals", 3, "a=b"},
                                         ReadCase{"inner", 0, ""},  // inside a section
                                         ReadCase{"# comment", 0, ""},
                                         ReadCase{"absent", 0, ""}};

TEST(KeyValueRead, ReadsTopLevelKeys)
{
    kest::test::WriteFile(kFile, kContent);
    for (const ReadCase& c : kReadCases) {
        char buf[64];
        // Filling the buffer with 'x' shows that the read writes a terminated string even when it
        // finds nothing.
        std::memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(KLIBCFileGetKeyValue(kFile, c.key, buf, sizeof(buf), 0), c.result) << c.key;
        EXPECT_STREQ(buf, c.value) << c.key;
    }
}

TEST(KeyValueReadErrors, RefusesWhatCannotBeReadOrDoesNotFit)
{
    kest::test::WriteFile(kFile, kContent);
    char small[6];
    // A value of n characters needs n+1 bytes. "KestOS" has 6, so size 6 fails and leaves an empty
    // string, while size 7 succeeds.
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile, "os_name", small, 6, 0), -1);  // needs 7 bytes
    EXPECT_STREQ(small, "");
    char fits[7];
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile, "os_name", fits, 7, 0), 6);
    char buf[16];
    EXPECT_EQ(KLIBCFileGetKeyValue("/tmp/none.conf", "unique", buf, sizeof(buf), 0), -1);
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile, "unique", nullptr, 16, 0), -1);
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile, "unique", buf, 0, 0), -1);
}

TEST(KeyValueCheck, AnswersMatchNoMatchOrError)
{
    kest::test::WriteFile(kFile, kContent);
    // The comparison is case-sensitive. An absent key does not match, and an empty value matches
    // "".
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "os_name", "KestOS"), 1);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "os_name", "kestos"), 0);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "absent", "yes"), 0);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "empty", ""), 1);
    EXPECT_EQ(KLIBCFileCheckKeyValue("/tmp/none.conf", "os_name", "KestOS"), -1);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "os_name", nullptr), -1);
}

}  // namespace
