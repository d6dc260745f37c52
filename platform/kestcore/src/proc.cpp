/*
 * Reads a process id from the first line of a pid file and checks or signals that process. The
 * by-file calls read the file first and stop when it holds no valid id.
 */
#include "kestcore/proc.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include "kestcore/error.h"

extern "C" int KLIBCReadPidFile(const char* path)
{
    if (path == nullptr) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        KLIBCErrSet(KLIBC_ERR_NOT_FOUND);
        return -1;
    }
    const std::size_t start = line.find_first_not_of(" \t");
    // Blanks and a trailing carriage return are ignored: " 42\r" reads as 42.
    const std::size_t end = line.find_last_not_of(" \t\r");
    int pid = 0;
    if (start == std::string::npos) {
        KLIBCErrSet(KLIBC_ERR_NOT_FOUND);
        return -1;
    }
    const char* last = line.data() + end + 1;
    const auto [ptr, ec] = std::from_chars(line.data() + start, last, pid);
    // The whole trimmed text must be the number, and it must be at least 1, so "42x", "-3" and "0"
    // are refused.
    if (ec != std::errc() || ptr != last || pid < 1) {
        KLIBCErrSet(KLIBC_ERR_NOT_FOUND);
        return -1;
    }
    return pid;
}

extern "C" int KLIBCProcAlive(int pid)
{
    if (pid < 1) return 0;
    // EPERM means the process exists but may not be signalled by this caller, so it still counts
    // as alive.
    if (::kill(pid, 0) != 0 && errno != EPERM) return 0;
    // A process that ended but was not reaped yet still answers kill.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return 0;
    const std::size_t paren = text.rfind(')');
    // The state field follows the last ')' because the command name may itself contain
    // parentheses: "7 (a) b) S ..." gives S.
    if (paren == std::string::npos || paren + 2 >= text.size()) return 0;
    const char state = text[paren + 2];
    // Zombie and dead states count as not alive.
    return state == 'Z' || state == 'X' ? 0 : 1;
}

extern "C" int KLIBCProcAliveByPidFile(const char* path)
{
    const int pid = KLIBCReadPidFile(path);
    return pid > 0 ? KLIBCProcAlive(pid) : 0;
}

extern "C" int KLIBCProcSignalByPidFile(const char* path, int signal)
{
    const int pid = KLIBCReadPidFile(path);
    if (pid < 1) return -1;
    if (::kill(pid, signal) != 0) {
        // ESRCH, no such process, is reported as not found; other kill failures are reported as
        // I/O errors.
        KLIBCErrSet(errno == ESRCH ? KLIBC_ERR_NOT_FOUND : KLIBC_ERR_IO);
        return -1;
    }
    return 0;
}
