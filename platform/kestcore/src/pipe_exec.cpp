/*
 * Runs programs by absolute path, either to completion through RunProgram or with their standard
 * output readable as a FILE stream. Start forks a child whose stdout is the write end of a pipe
 * and records the child's pid in the streams map under a mutex. KLIBCPclose must be called with
 * that stream to close it, reap the child and turn its wait status into an exit code.
 */
#include "kestcore/pipe_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestcore/error.h"
#include "kestplatform/sys_util.hpp"

namespace {

// The program behind each open stream, for KLIBCPclose.
std::mutex streamsMutex;
// Entries are added only after fdopen succeeds and are removed by KLIBCPclose.
std::map<FILE*, pid_t> streams;

int StatusOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal reports 128 plus the signal number: SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool ValidStart(const char* path, char* const argv[])
{
    // The path must be absolute because execv does no PATH search, and argv must hold at least one
    // word.
    return path != nullptr && path[0] == '/' && argv != nullptr && argv[0] != nullptr;
}

std::vector<char*> CopyVector(char* const argv[])
{
    std::vector<char*> args;
    for (std::size_t i = 0; argv[i] != nullptr; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    return args;
}

FILE* Start(const char* path, const char* mode, char* const argv[])
{
    // Only "r" is accepted: the parent reads the child's output.
    if (!ValidStart(path, argv) || mode == nullptr || std::strcmp(mode, "r") != 0) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    std::vector<char*> args = CopyVector(argv);
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the new program. The dup2 onto fd 1 gives the child a
    // copy without that flag, so only its stdout stays open after execv.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return nullptr;
    }
    // Everything the child needs is made before fork: it may only make
    // async-signal-safe calls.
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        KLIBCErrSet(KLIBC_ERR_IO);
        return nullptr;
    }
    if (pid == 0) {
        // stdin and stderr go to /dev/null, so the child neither reads the caller's input nor
        // writes into its error output. If /dev/null cannot be opened, both stay inherited.
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 2);
        }
        ::dup2(out[1], 1);
        sigset_t none;
        sigemptyset(&none);
        // The new program starts with no signals blocked, whatever mask the forking thread had.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(path, args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    FILE* stream = ::fdopen(out[0], "r");
    if (stream == nullptr) {
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        KLIBCErrSet(KLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(streamsMutex);
    streams[stream] = pid;
    return stream;
}

}  // namespace

extern "C" int KLIBCExecv(const char* path, char* const argv[], int /*option*/)
{
    if (!ValidStart(path, argv)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The child's argv[0] is path itself; the caller's argv[0] is replaced.
    std::vector<std::string> words{path};
    for (std::size_t i = 1; argv[i] != nullptr; ++i) words.emplace_back(argv[i]);
    const kest::platform::ProgramResult result = kest::platform::RunProgram(words);
    if (!result.error.empty()) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    // Returns the exit code that RunProgram reports; option is ignored.
    return result.exitCode;
}

extern "C" FILE* KLIBCPopen(const char* path, const char* mode, ...)
{
    std::vector<char*> args{const_cast<char*>(path)};
    va_list list;
    va_start(list, mode);
    while (char* word = va_arg(list, char*)) args.push_back(word);
    va_end(list);
    args.push_back(nullptr);
    return Start(path, mode, args.data());
}

extern "C" FILE* KLIBCPopenv(const char* path, const char* mode, char* const argv[])
{
    return Start(path, mode, argv);
}

extern "C" int KLIBCPclose(FILE* stream)
{
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(streamsMutex);
        const auto found = streams.find(stream);
        if (found == streams.end()) {
            KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        pid = found->second;
        streams.erase(found);
    }
    ::fclose(stream);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // Waits again after a signal; any other waitpid failure gives -1.
        if (errno != EINTR) return -1;
    }
    return StatusOf(status);
}
