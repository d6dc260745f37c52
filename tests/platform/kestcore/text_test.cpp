// Tokens of a text, whole-line search, and the place of the last error.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kestcore/error.h"
#include "kestcore/error_place.h"
#include "kestcore/line_match.h"
#include "kestcore/str_tok.h"
#include "support/files.hpp"

namespace {

// Each case lists the expected tokens, which are the runs of non-separator characters. Repeated,
// leading and trailing separators give no empty tokens, and an empty separator set gives the whole
// text as one token.
TEST(PlatformKestcoreStrTok, TokensAreRunsWithoutSeparators)
{
    struct Case {
        const char* text;
        const char* separators;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases{
        {"a b  c", " ", {"a", "b", "c"}},
        {",,wlan0,,wlan1,", ",", {"wlan0", "wlan1"}},
        {"k=v;x=y", "=;", {"k", "v", "x", "y"}},
        {"", " ", {}},
        {"   ", " ", {}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        PKLIBCSZLIST list = KLIBCSzListAlloc(1);
        // The return value is the token count, for example 2 for ",,wlan0,,wlan1,".
        EXPECT_EQ(KLIBCStrTok(c.text, c.separators, &list), static_cast<int>(c.tokens.size())) << c.text;
        std::vector<std::string> got;
        for (int i = 0; i < list->nItem; ++i) got.emplace_back(KLIBCSzListGet(list, i));
        EXPECT_EQ(got, c.tokens) << c.text;
        KLIBCSzListFree(list);
    }
    // A null text is refused with -1 even when the list address is null too.
    EXPECT_EQ(KLIBCStrTok(nullptr, " ", nullptr), -1);
}

// The file has "$INCLUDE b" twice and "c" only after a leading space. The result is the 1-based
// number of the first exact whole-line match, 0 for no match or a missing file, and -1 for a
// pattern with a newline.
TEST(PlatformKestcoreLineMatch, GivesTheFirstEqualLinesNumber)
{
    kest::test::WriteFile("/tmp/list.conf", "$INCLUDE a\n$INCLUDE b\n$INCLUDE b\n $INCLUDE c\n");
    EXPECT_EQ(KLIBCFileMatchLineNo("/tmp/list.conf", "$INCLUDE a"), 1);
    EXPECT_EQ(KLIBCFileMatchLineNo("/tmp/list.conf", "$INCLUDE b"), 2);
    EXPECT_EQ(KLIBCFileMatchLineNo("/tmp/list.conf", "$INCLUDE c"), 0);  // whole lines only
    EXPECT_EQ(KLIBCFileMatchLineNo("/tmp/list.conf", "$INCLUDE"), 0);
    EXPECT_EQ(KLIBCFileMatchLineNo("/tmp/none.conf", "x"), 0);
    EXPECT_EQ(KLIBCFileMatchLineNo("/tmp/list.conf", "a\nb"), -1);
}

TEST(PlatformKestcoreErrorPlace, KeepsCodeFileAndLinePerThread)
{
    EXPECT_STREQ(KLIBCErrorGetFile(), "");
    EXPECT_EQ(KLIBCErrorGetLine(), 0);
    KLIBCErrSetEx(0x0D00, "upgrade/utils", 42);
    EXPECT_EQ(KLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(KLIBCErrorGetFile(), "upgrade/utils");
    EXPECT_EQ(KLIBCErrorGetLine(), 42);
    std::thread other([] {
        EXPECT_STREQ(KLIBCErrorGetFile(), "");
        KLIBCErrSetEx(1, nullptr, 7);
        EXPECT_STREQ(KLIBCErrorGetFile(), "");
    });
    other.join();
    EXPECT_EQ(KLIBCErrorGetLine(), 42);
}

}  // namespace
