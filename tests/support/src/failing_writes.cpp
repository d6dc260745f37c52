/*
 * Helpers for tests that check how code writes files when the disk is full, and in what order it
 * writes. MountSmallTmpfs mounts a tmpfs of a fixed size, and FillLeavingPages then fills it until
 * only a given number of pages are free. FileCallsUnderStrace runs a program under strace and
 * reduces the log to the file operations on one target path and on temporaries beside it. All
 * three report problems through gtest assertions; the ASSERTs leave the void helpers at once.
 */
#include "support/failing_writes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "support/files.hpp"
#include "support/process.hpp"

namespace kest::test {

void MountSmallTmpfs(const std::string& dir, unsigned long bytes)
{
    MakeDirs(dir);
    const auto result =
        RunProgram({"/bin/mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", dir});
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

void FillLeavingPages(const std::string& dir, unsigned int pages)
{
    const std::string filler = dir + "/.filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // The filler grows one page at a time, so the free space left at the end is a whole number of
    // pages.
    const long page = sysconf(_SC_PAGESIZE);
    const std::string chunk(static_cast<size_t>(page), 'f');
    off_t size = 0;
    for (;;) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        // The loop stops at the first short or failed write. The checks below require that errno
        // is ENOSPC.
        if (n <= 0) break;
        size += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_GE(size, static_cast<off_t>(pages) * page);
    // Cutting the filler frees exactly `pages` pages. For example, with 4096-byte pages, 40960
    // bytes written and pages = 2, it is cut to 32768 bytes, which leaves 8192 bytes free.
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(pages) * page), 0);
    ::close(fd);
}

std::vector<std::string> FileCallsUnderStrace(const std::vector<std::string>& argv, const std::string& target)
{
    const std::string log = "/tmp/.strace.log";
    // LeakSanitizer cannot run under ptrace: a sanitizer build of the probe
    // would otherwise end with its fatal error instead of the probe's result.
    std::vector<std::string> full{"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq",
                                  "-s", "512", "-o", log, "-e",
                                  "trace=open,openat,creat,write,pwrite64,writev,fsync,fdatasync,sync_file_range,"
                                  "close,rename,renameat,renameat2"};
    full.insert(full.end(), argv.begin(), argv.end());
    const auto result = RunProgram(full);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::vector<std::string> calls;
    if (!Exists(log)) {
        ADD_FAILURE() << "no strace log";
        return calls;
    }
    // A target without '/' gives an empty dir and the whole target as base.
    const auto slash = target.rfind('/');
    const std::string dir = target.substr(0, slash + 1);
    const std::string base = target.substr(slash + 1);

    // "PID call(args) = result": with -f every line starts with the pid.
    static const std::regex line_re(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    static const std::regex open_re(R"re(^(?:AT_FDCWD, )?"([^"]*)")re");
    static const std::regex rename_re(R"re("([^"]*)", (?:AT_FDCWD, )?"([^"]*)")re");
    std::map<std::string, std::string> open_files;  // pid:fd -> path
    std::istringstream in(ReadFile(log));
    std::string line;
    auto ours = [&](const std::string& path) {
        // The file itself or a temporary beside it whose name holds its name.
        return path == target || (path.rfind(dir, 0) == 0 && path.find(base, dir.size()) != std::string::npos);
    };
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, line_re)) continue;
        // The pid is the text before the first blank. It is joined with the fd number as the key,
        // because different traced processes can use the same fd number.
        const std::string pid = line.substr(0, line.find_first_of(" \t"));
        const std::string call = m[1];
        const std::string args = m[2];
        const long ret = std::stol(m[3]);
        std::smatch a;
        if (call == "open" || call == "openat" || call == "creat") {
            // Only successful opens of our paths are remembered. The target itself is recorded as
            // "open"; any file beside it is recorded as "create".
            if (ret >= 0 && std::regex_search(args, a, open_re) && ours(a[1])) {
                open_files[pid + ":" + std::to_string(ret)] = a[1];
                calls.push_back(a[1] == target ? "open" : "create");
            }
            continue;
        }
        if (call.rfind("rename", 0) == 0) {
            // A rename counts only when it succeeds, its source is one of our files, and its
            // destination is exactly the target.
            if (std::regex_search(args, a, rename_re) && ours(a[1]) && a[2] == target && ret == 0) {
                calls.push_back("rename");
            }
            continue;
        }
        // The first argument is the fd. For "close(3)" there is no comma, find gives npos, and
        // substr keeps "3".
        const std::string fd = args.substr(0, args.find(','));
        const auto it = open_files.find(pid + ":" + fd);
        if (it == open_files.end()) continue;
        if (call == "close") {
            // The mapping is dropped so that a later open that reuses the same fd number is
            // tracked afresh.
            open_files.erase(it);
            calls.push_back("close");
        } else if (call == "fsync" || call == "fdatasync" || call == "sync_file_range") {
            calls.push_back("fsync");
        } else {
            // write, pwrite64 and writev are all recorded as "write".
            calls.push_back("write");
        }
    }
    return calls;
}

}  // namespace kest::test
