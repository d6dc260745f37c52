// Pid files, process liveness and signals, on real processes of the test's
// own pid namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "kestcore/file_lock.h"
#include "kestcore/proc.h"
#include "support/files.hpp"
#include "support/process.hpp"

using kest::test::WriteFile;

namespace {

TEST(PlatformKestcoreProc, ReadsPidFiles)
{
    // Pairs of file text and expected pid. Only the first line is read, with spaces and CRLF
    // trimmed, and it must be a positive whole number. 0, a negative number, trailing letters, a
    // blank line and an empty file each give -1.
    const std::vector<std::pair<std::string, int>> cases{
        {"123\n", 123}, {" 42 \r\nignored\n", 42}, {"0\n", -1}, {"-5\n", -1}, {"12ab\n", -1}, {"\n", -1}, {"", -1}};
    for (const auto& [text, expected] : cases) {
        WriteFile("/run/test.pid", text);
        EXPECT_EQ(KLIBCReadPidFile("/run/test.pid"), expected) << text;
    }
    EXPECT_EQ(KLIBCReadPidFile("/run/none.pid"), -1);
    EXPECT_EQ(KLIBCReadPidFile(nullptr), -1);
}

TEST(PlatformKestcoreProc, LivenessAndSignalsFollowTheRecordedProcess)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child blocks in pause until a signal arrives. _exit keeps it from running the rest of
    // the test code.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    WriteFile("/run/child.pid", std::to_string(child) + "\n");
    EXPECT_EQ(KLIBCProcAlive(child), 1);
    EXPECT_EQ(KLIBCProcAliveByPidFile("/run/child.pid"), 1);
    EXPECT_EQ(KLIBCProcSignalByPidFile("/run/child.pid", SIGTERM), 0);
    // Ended but not reaped: no longer alive.
    EXPECT_TRUE(kest::test::WaitUntil([&] { return KLIBCProcAlive(child) == 0; }));
    int status = 0;
    // The process is reaped only after it is seen as not alive. WIFSIGNALED shows that SIGTERM
    // ended it, not a normal exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // After reaping, the recorded pid names no process, so liveness is 0 and signalling fails.
    EXPECT_EQ(KLIBCProcAliveByPidFile("/run/child.pid"), 0);
    EXPECT_EQ(KLIBCProcSignalByPidFile("/run/child.pid", SIGTERM), -1);
    EXPECT_EQ(KLIBCProcSignalByPidFile("/run/none.pid", SIGTERM), -1);
    // Pid 0 and pid -1, which kill treats as process groups, count as not alive.
    EXPECT_EQ(KLIBCProcAlive(0), 0);
    EXPECT_EQ(KLIBCProcAlive(-1), 0);
}

TEST(PlatformKestcoreFileLock, OneHolderAtATime)
{
    int first = -2;
    // A lock gives 1 and an open descriptor, and creates the lock file with mode 0600. A second
    // nonblocking try, even from this process, gives 0 and -1 while the first holds the lock.
    ASSERT_EQ(KLIBCFileLockByFile("/run/lock/test.lock", KLIBC_FILE_LOCK_NONBLOCK, &first), 1);
    EXPECT_GE(first, 0);
    EXPECT_EQ(kest::test::FileMode("/run/lock/test.lock"), 0600u);
    int second = -2;
    EXPECT_EQ(KLIBCFileLockByFile("/run/lock/test.lock", KLIBC_FILE_LOCK_NONBLOCK, &second), 0);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(KLIBCFileUnlockByFile(first), 0);
    EXPECT_EQ(KLIBCFileLockByFile("/run/lock/test.lock", KLIBC_FILE_LOCK_NONBLOCK, &second), 1);
    EXPECT_EQ(KLIBCFileUnlockByFile(second), 0);
    EXPECT_EQ(KLIBCFileUnlockByFile(-1), -1);
    // A missing folder gives 0, and so does a null output pointer.
    EXPECT_EQ(KLIBCFileLockByFile("/run/nofolder/x.lock", KLIBC_FILE_LOCK_NONBLOCK, &second), 0);
    EXPECT_EQ(KLIBCFileLockByFile("/run/lock/test.lock", 0, nullptr), 0);
}

}  // namespace
