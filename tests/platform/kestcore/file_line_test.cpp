// Line edits, the system-information setter and the NTP settings of the
// stand-ins: texts that would add lines of their own are refused and leave
// the file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestcore/error.h"
#include "kestcore/file_line.h"
#include "kestcore/info_set.h"
#include "kestsdk/ntp_setting.h"
#include "support/files.hpp"

// AddLine creates a missing file with mode 0600. It appends a text only when no whole line already
// equals it, so "alpha" is added once beside "alpha beta". RemoveLine gives 1 when a whole line
// matched, 0 when none did, and -1 with KLIBC_ERR_NOT_FOUND when the file is missing. Removing
// "alpha" leaves "alpha beta".
TEST(PlatformKestcoreLines, AddAndRemoveWorkOnWholeLines)
{
    const std::string path = "/tmp/lines";
    EXPECT_EQ(KLIBCFileExist(path.c_str()), 0);
    EXPECT_EQ(KLIBCFileRemoveLine(path.c_str(), "a"), -1);  // no file
    EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_NOT_FOUND);
    ASSERT_EQ(KLIBCFileAddLine(path.c_str(), "alpha beta"), 0);
    EXPECT_EQ(kest::test::FileMode(path), 0600u);
    ASSERT_EQ(KLIBCFileAddLine(path.c_str(), "alpha"), 0);
    ASSERT_EQ(KLIBCFileAddLine(path.c_str(), "alpha"), 0);
    EXPECT_EQ(kest::test::ReadFile(path), "alpha beta\nalpha\n");
    EXPECT_EQ(KLIBCFileExist(path.c_str()), 1);
    EXPECT_EQ(KLIBCFileRemoveLine(path.c_str(), "alpha"), 1);
    EXPECT_EQ(KLIBCFileRemoveLine(path.c_str(), "gamma"), 0);
    EXPECT_EQ(kest::test::ReadFile(path), "alpha beta\n");
}

TEST(PlatformKestcoreLines, TextsThatWouldMakeSeveralLinesAreRefused)
{
    kest::test::WriteFile("/tmp/lines", "one\n");
    kest::test::WriteFile("/etc/kestinfo.conf", "unique=\"x\"\n");
    // Every text here holds a newline or a carriage return, including one made of a single
    // newline. All three calls refuse each of them.
    for (const char* bad : {"two\nthree", "two\r", "\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(KLIBCFileAddLine("/tmp/lines", bad), -1);
        EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(KLIBCFileRemoveLine("/tmp/lines", bad), -1);
        EXPECT_EQ(KLIBCINFOSetKeyValue("key", bad), -1);
    }
    EXPECT_EQ(KLIBCINFOSetKeyValue("key", "x\" other=\"y"), -1);  // a quote would end the value early
    // Keys are checked as well: a key with a space, or an empty key, is refused. The two reads at
    // the end show that no refused call changed either file.
    EXPECT_EQ(KLIBCINFOSetKeyValue("bad key", "v"), -1);
    EXPECT_EQ(KLIBCINFOSetKeyValue("", "v"), -1);
    EXPECT_EQ(kest::test::ReadFile("/tmp/lines"), "one\n");
    EXPECT_EQ(kest::test::ReadFile("/etc/kestinfo.conf"), "unique=\"x\"\n");
}

TEST(PlatformKestsdkNtpSetting, RoundTripAndRefusedServerNames)
{
    // Enable is preset to 7, so the get below must be seen to clear it. A missing settings file is
    // read as success with enable 0 and an empty server.
    KESTNTP_CONF conf{};
    conf.enable = 7;
    ASSERT_EQ(KESTNtpGet(&conf), 0);  // no file: never set up
    EXPECT_EQ(conf.enable, 0);
    EXPECT_STREQ(conf.server, "");

    conf.enable = 1;
    std::strcpy(conf.server, "time.example.net");
    ASSERT_EQ(KESTNtpSet(&conf), 0);
    KESTNTP_CONF read{};
    ASSERT_EQ(KESTNtpGet(&read), 0);
    EXPECT_EQ(read.enable, 1);
    EXPECT_STREQ(read.server, "time.example.net");

    // A server name holding a newline is refused. The stored name stays as the last accepted one.
    std::strcpy(conf.server, "evil\nenable=0");
    EXPECT_EQ(KESTNtpSet(&conf), -1);
    ASSERT_EQ(KESTNtpGet(&read), 0);
    EXPECT_STREQ(read.server, "time.example.net");
}
