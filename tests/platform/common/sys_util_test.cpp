#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "kestplatform/sys_util.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"

using namespace kest::test;
namespace platform = kest::platform;

namespace {

int EntriesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
    }
    return n;
}

}  // namespace

TEST(PlatformSysUtil, AtomicWriteReplacesWithTheGivenModeAndLeavesNoTemporary) {
    MakeDirs("/etc/kesttest");
    WriteFile("/etc/kesttest/secret.conf", "old\n", 0644);
    EXPECT_EQ(platform::WriteFileAtomically("/etc/kesttest/secret.conf", "new\n", 0600), "");
    EXPECT_EQ(ReadFile("/etc/kesttest/secret.conf"), "new\n");
    EXPECT_EQ(FileMode("/etc/kesttest/secret.conf"), 0600u);
    EXPECT_EQ(EntriesIn("/etc/kesttest"), 1);
}

TEST(PlatformSysUtil, FailedAtomicWriteKeepsTheOldFile) {
    MakeDirs("/etc/kesttest");
    WriteFile("/etc/kesttest/a.conf", "old\n");
    // A folder in the way of the rename: nothing is replaced, no temporary left.
    MakeDirs("/etc/kesttest/b.conf");
    std::string error = platform::WriteFileAtomically("/etc/kesttest/b.conf", "x", 0600);
    EXPECT_NE(error.find("cannot replace /etc/kesttest/b.conf"), std::string::npos) << error;
    EXPECT_EQ(EntriesIn("/etc/kesttest"), 2);
    error = platform::WriteFileAtomically("/etc/no-such-folder/c.conf", "x", 0600);
    EXPECT_NE(error.find("cannot create a temporary file"), std::string::npos) << error;
}

TEST(PlatformSysUtil, MakeDirsCreatesParentsAndRefusesAFileInTheWay) {
    EXPECT_EQ(platform::MakeDirs("/run/kesttest/a/b", 0700), "");
    EXPECT_EQ(FileMode("/run/kesttest/a/b"), 0700u);
    WriteFile("/run/kesttest/file", "");
    EXPECT_NE(platform::MakeDirs("/run/kesttest/file", 0755), "");
}

TEST(PlatformSysUtil, RunProgramGivesStatusOutputOrWhyItDidNotRun) {
    StubPrograms::Install("/usr/sbin/kesttool", "line one\n", 3);
    auto run = platform::RunProgram({"/usr/sbin/kesttool", "a b", ""});
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "line one\n");
    EXPECT_EQ(StubPrograms::Calls("/usr/sbin/kesttool").at(0), (std::vector<std::string>{"a b", ""}));

    run = platform::RunProgram({"/usr/sbin/kest-no-such-tool"});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_NE(run.error.find("cannot run /usr/sbin/kest-no-such-tool"), std::string::npos) << run.error;

    run = platform::RunProgram({"kesttool"});
    EXPECT_EQ(run.error, "program must be given by absolute path");
}
