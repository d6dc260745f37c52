// Program runs of the core library stand-in: argument vectors reach the
// program unchanged (no shell), and the result is the exit status or -1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestcore/exec.h"
#include "support/stub_programs.hpp"

using kest::test::StubPrograms;

namespace {

const std::string kTool = "/usr/sbin/kesttool";

TEST(PlatformKestcoreExec, ArgumentsReachTheProgramVerbatim)
{
    StubPrograms::Install(kTool);
    EXPECT_EQ(KLIBCExecl(kTool.c_str(), KLIBC_EXECL_OPTION_DEFAULT, "-c", "a b;$(id)", "", "x", nullptr), 0);
    EXPECT_EQ(KLIBCExec(kTool.c_str(), "one", "two", nullptr, "ignored"), 0);
    EXPECT_EQ(KLIBCExecl(kTool.c_str(), KLIBC_EXECL_OPTION_DEFAULT, nullptr), 0);
    const std::vector<std::vector<std::string>> expected{{"-c", "a b;$(id)", "", "x"}, {"one", "two"}, {}};
    EXPECT_EQ(StubPrograms::Calls(kTool), expected);
}

TEST(PlatformKestcoreExec, ResultIsExitStatusOrMinusOneWhenNotRun)
{
    StubPrograms::Install(kTool, "", 3);
    EXPECT_EQ(KLIBCExecl(kTool.c_str(), KLIBC_EXECL_OPTION_DEFAULT, "a", nullptr), 3);
    EXPECT_EQ(KLIBCExec(kTool.c_str(), nullptr, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(KLIBCExecl("/usr/sbin/kestnosuchtool", KLIBC_EXECL_OPTION_DEFAULT, "a", nullptr), -1);
    EXPECT_EQ(KLIBCExec("kesttool", "a", nullptr, nullptr, nullptr), -1);  // relative path
    EXPECT_EQ(KLIBCExec(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

}  // namespace
