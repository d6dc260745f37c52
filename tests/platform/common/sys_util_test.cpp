/*
 * Checks WriteFileAtomically, MakeDirs and RunProgram against real files and programs. An atomic
 * write must leave the target holding the new text with the given mode, or, on any failure, return
 * an error text and keep the old file intact. EntriesIn counts the folder's entries to show that
 * no temporary file is left in either case. The order of system calls is checked by running the
 * probe program under strace through FileCallsUnderStrace.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>

#include "kestplatform/sys_util.hpp"
#include "support/failing_writes.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"

using namespace kest::test;
namespace platform = kest::platform;

namespace {

// Counts entries other than "." and "..", and returns 0 for a folder that cannot be opened.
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
    // One entry: the file itself, with no temporary beside it.
    EXPECT_EQ(EntriesIn("/etc/kesttest"), 1);
}

TEST(PlatformSysUtil, FailedAtomicWriteKeepsTheOldFile) {
    MakeDirs("/etc/kesttest");
    WriteFile("/etc/kesttest/a.conf", "old\n");
    // A folder in the way of the rename: nothing is replaced, no temporary left.
    MakeDirs("/etc/kesttest/b.conf");
    std::string error = platform::WriteFileAtomically("/etc/kesttest/b.conf", "x", 0600);
    EXPECT_NE(error.find("cannot replace /etc/kesttest/b.conf"), std::string::npos) << error;
    // Two entries, a.conf and the folder b.conf, so the failed rename left nothing behind.
    EXPECT_EQ(EntriesIn("/etc/kesttest"), 2);
    error = platform::WriteFileAtomically("/etc/no-such-folder/c.conf", "x", 0600);
    // A missing parent folder already fails at the temporary file, before anything is written.
    EXPECT_NE(error.find("cannot create a temporary file"), std::string::npos) << error;
}

TEST(PlatformSysUtil, AtomicWriteThatRunsOutOfSpacePartWayKeepsTheOldFileWhole) {
    // A 64 KiB tmpfs holds the old 3000-byte file and is then filled to leave one free page.
    MountSmallTmpfs("/etc/kesttest", 64 * 1024);
    const std::string old(3000, 'o');
    WriteFile("/etc/kesttest/a.conf", old);
    FillLeavingPages("/etc/kesttest", 1);
    // Three pages of new text: the first page fits, the second does not.
    const std::string error = platform::WriteFileAtomically("/etc/kesttest/a.conf", std::string(12000, 'n'), 0600);
    // The error names the target and gives the system's message, and the old text is still whole.
    EXPECT_NE(error.find("cannot write /etc/kesttest/a.conf: No space left on device"), std::string::npos) << error;
    EXPECT_EQ(ReadFile("/etc/kesttest/a.conf"), old);
    EXPECT_EQ(EntriesIn("/etc/kesttest"), 2);  // the file and the filler: no temporary left
}

TEST(PlatformSysUtil, AtomicWriteSyncsTheDataBeforeTheRenamePublishesIt) {
    MakeDirs("/etc/kesttest");
    WriteFile("/etc/kesttest/a.conf", "old\n");
    // The probe writes 100000 bytes; calls lists, in order, the file calls strace saw for the
    // target.
    const auto calls = FileCallsUnderStrace({ATOMIC_WRITE_PROBE, "/etc/kesttest/a.conf", "100000"},
                                            "/etc/kesttest/a.conf");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "create") << testing::PrintToString(calls);
    EXPECT_EQ(calls.back(), "rename") << testing::PrintToString(calls);
    // Every write comes before the sync, the sync before the rename.
    const auto sync = std::find(calls.begin(), calls.end(), "fsync");
    ASSERT_NE(sync, calls.end()) << testing::PrintToString(calls);
    EXPECT_EQ(std::find(sync, calls.end(), "write"), calls.end()) << testing::PrintToString(calls);
    EXPECT_NE(std::find(calls.begin(), sync, "write"), sync) << testing::PrintToString(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rename"), 1) << testing::PrintToString(calls);
    EXPECT_EQ(ReadFile("/etc/kesttest/a.conf"), std::string(100000, 'n'));
}

TEST(PlatformSysUtil, MakeDirsCreatesParentsAndRefusesAFileInTheWay) {
    // Missing parents are created, and the last folder gets the given 0700 mode.
    EXPECT_EQ(platform::MakeDirs("/run/kesttest/a/b", 0700), "");
    EXPECT_EQ(FileMode("/run/kesttest/a/b"), 0700u);
    WriteFile("/run/kesttest/file", "");
    // A regular file at the path gives a non-empty error.
    EXPECT_NE(platform::MakeDirs("/run/kesttest/file", 0755), "");
}

TEST(PlatformSysUtil, RunProgramGivesStatusOutputOrWhyItDidNotRun) {
    // The stub prints one line and exits with 3.
    StubPrograms::Install("/usr/sbin/kesttool", "line one\n", 3);
    auto run = platform::RunProgram({"/usr/sbin/kesttool", "a b", ""});
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "line one\n");
    // Arguments reach the program unchanged, the space and the empty string included, so no shell
    // splits them.
    EXPECT_EQ(StubPrograms::Calls("/usr/sbin/kesttool").at(0), (std::vector<std::string>{"a b", ""}));

    run = platform::RunProgram({"/usr/sbin/kest-no-such-tool"});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_NE(run.error.find("cannot run /usr/sbin/kest-no-such-tool"), std::string::npos) << run.error;

    // A bare name is refused before any run.
    run = platform::RunProgram({"kesttool"});
    EXPECT_EQ(run.error, "program must be given by absolute path");
}
