// Programs run from argument vectors and read through a stream: the vector
// reaches the program unchanged, the stream carries its standard output
// only, and closing the stream gives its exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestcore/pipe_exec.h"
#include "support/files.hpp"
#include "support/stub_programs.hpp"

using kest::test::StubPrograms;

namespace {

// The program that StubPrograms installs at this path. Each test installs it again, with the
// output, exit status and extra action that the test needs.
const std::string kTool = "/usr/sbin/kestcli";

// Reads until fread returns 0, which happens at end of stream or on error. The result is
// everything the program wrote before closing its output.
std::string ReadAll(FILE* stream)
{
    std::string text;
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), stream)) > 0) text.append(buffer, got);
    return text;
}

TEST(PlatformKestcorePipeExec, StreamsCarryStandardOutputAndCloseGivesTheStatus)
{
    // The program also writes to standard error, and none of that may reach the stream. "wlan0;
    // reboot" must arrive as one argument.
    StubPrograms::Install(kTool, "OK\nsecond line\n", 3, "echo noise >&2");
    FILE* stream = KLIBCPopen(kTool.c_str(), "r", "-i", "wlan0; reboot", "status", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "OK\nsecond line\n");
    EXPECT_EQ(KLIBCPclose(stream), 3);

    // Popenv takes a full vector that begins with argv[0]. Only "$(id)" and "" are recorded, both
    // unexpanded.
    char* argv[] = {const_cast<char*>("kestcli"), const_cast<char*>("$(id)"), const_cast<char*>(""), nullptr};
    stream = KLIBCPopenv(kTool.c_str(), "r", argv);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "OK\nsecond line\n");
    EXPECT_EQ(KLIBCPclose(stream), 3);
    EXPECT_EQ(StubPrograms::Calls(kTool),
              (std::vector<std::vector<std::string>>{{"-i", "wlan0; reboot", "status"}, {"$(id)", ""}}));
}

TEST(PlatformKestcorePipeExec, ExecvWaitsAndGivesTheStatusOrMinusOne)
{
    StubPrograms::Install(kTool, "", 0, "touch /tmp/ran");
    char* argv[] = {const_cast<char*>("kestcli"), const_cast<char*>("-B"), nullptr};
    // Once ExecV returns, /tmp/ran exists, which shows that it waited for the program. SetAnswer
    // changes the status to 4 without installing the program again.
    EXPECT_EQ(KLIBCExecv(kTool.c_str(), argv, KLIBC_EXECV_OPTION_DEFAULT), 0);
    EXPECT_TRUE(kest::test::Exists("/tmp/ran"));
    EXPECT_EQ(StubPrograms::Calls(kTool), (std::vector<std::vector<std::string>>{{"-B"}}));
    StubPrograms::SetAnswer(kTool, "", 4);
    EXPECT_EQ(KLIBCExecv(kTool.c_str(), argv, KLIBC_EXECV_OPTION_DEFAULT), 4);

    // A missing program, a relative path and a null vector each give -1.
    EXPECT_EQ(KLIBCExecv("/usr/sbin/kestnone", argv, 1), -1);
    EXPECT_EQ(KLIBCExecv("kestcli", argv, 1), -1);
    EXPECT_EQ(KLIBCExecv(kTool.c_str(), nullptr, 1), -1);
}

TEST(PlatformKestcorePipeExec, RefusedStartsGiveNoStream)
{
    StubPrograms::Install(kTool);
    char* empty[] = {nullptr};
    // Refused starts: write mode, a relative path, and an empty or null vector.
    EXPECT_EQ(KLIBCPopen(kTool.c_str(), "w", nullptr), nullptr);
    EXPECT_EQ(KLIBCPopen("kestcli", "r", nullptr), nullptr);
    EXPECT_EQ(KLIBCPopenv(kTool.c_str(), "r", empty), nullptr);
    EXPECT_EQ(KLIBCPopenv(kTool.c_str(), "r", nullptr), nullptr);
    EXPECT_EQ(KLIBCPclose(stdin), -1);  // no program behind it
    // A program that cannot be run gives a stream that ends at once.
    FILE* stream = KLIBCPopen("/usr/sbin/kestnone", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "");
    // The status is 127, the one shells use for a command that was not found.
    EXPECT_EQ(KLIBCPclose(stream), 127);
}

}  // namespace
