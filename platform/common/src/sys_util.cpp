/*
 * Implements small POSIX helpers that report failure as text or in a result instead of throwing.
 * RunProgram starts a program with posix_spawn, collects its standard output and error through one
 * pipe until end of file, then waits for it and records the exit status. MakeDirs walks the path
 * one slash at a time, creating each prefix. WriteFileAtomically writes into a hidden temporary
 * file in the target's folder and then renames it into place.
 */
#include "kestplatform/sys_util.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Passed to posix_spawn so the child inherits the parent's environment.
extern char** environ;

namespace kest::platform {
namespace {

void CloseFd(int fd)
{
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

std::string ErrnoText(int err)
{
    char buf[256];
    // Uses the GNU form, which returns a pointer either into buf or to a static text; copying from
    // the returned pointer covers both cases.
    return std::string(strerror_r(err, buf, sizeof buf));
}

ProgramResult RunProgram(const std::vector<std::string>& argv)
{
    ProgramResult result;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        result.error = "program must be given by absolute path";
        return result;
    }
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of any other program started at the same time. The dup2
    // actions below give the child clean copies on fds 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0) {
        result.error = "pipe failed: " + ErrnoText(errno);
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    // posix_spawn, not fork: the child shares the parent's memory until it
    // execs, so a large daemon does not copy its page tables for every tool
    // it runs, and a failed exec comes back as the call's own error.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no blocked signals instead of inheriting the calling thread's mask.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawnErr = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its write end, or read would never see end of file while the parent
    // itself still held a writer.
    CloseFd(out[1]);
    if (spawnErr != 0) {
        CloseFd(out[0]);
        result.error = "cannot run " + argv[0] + ": " + ErrnoText(spawnErr);
        return result;
    }

    char buf[4096];
    // The output is read fully before waitpid, so a child that writes more than the pipe holds
    // cannot block forever. A return of 0 means end of file, and errors other than EINTR also end
    // the loop.
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            result.output.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    CloseFd(out[0]);

    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) {
            result.error = "waitpid failed for " + argv[0] + ": " + ErrnoText(errno);
            return result;
        }
    }
    if (WIFEXITED(ws)) {
        result.exitCode = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        // For example, a child killed by SIGKILL (9) gives 137. Any other status leaves exitCode
        // at -1.
        result.exitCode = 128 + WTERMSIG(ws);
    }
    return result;
}

std::string MakeDirs(const std::string& path, mode_t mode)
{
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash. For "/a/b" the prefixes are "/a" and then
        // "/a/b", because substr with npos takes the whole path.
        pos = path.find('/', pos + 1);
        const std::string partial = path.substr(0, pos);
        // EEXIST is accepted for every prefix, so existing folders keep their own modes; mode
        // applies only to folders created here, subject to the umask.
        if (!partial.empty() && ::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return "cannot create folder " + partial + ": " + ErrnoText(errno);
        }
    }
    struct stat st {};
    // EEXIST could also come from a regular file, so the final path is checked to be a directory.
    // An empty path fails here as well.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "cannot create folder " + path + ": " + ErrnoText(ENOTDIR);
    }
    return {};
}

std::string WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode)
{
    const std::size_t slash = path.rfind('/');
    // For example, "/etc/a.conf" gives the template "/etc/.a.conf.XXXXXX", and "f" gives
    // "./.f.XXXXXX". The temporary file sits in the same folder, so rename never has to cross file
    // systems.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        return "cannot create a temporary file for " + path + ": " + ErrnoText(errno);
    }
    tmp = tmpl.data();
    // open tells whether fd still needs closing. After close has run, fd is not closed a second
    // time.
    auto fail = [&](const std::string& what, int err, bool open) {
        if (open) {
            ::close(fd);
        }
        ::unlink(tmp.c_str());
        return what + " " + path + ": " + ErrnoText(err);
    };
    // mkostemp creates the file readable by its owner only; the target mode is then set before any
    // content is written.
    if (fchmod(fd, mode) != 0) {
        return fail("cannot set the mode of", errno, true);
    }
    const char* p = content.data();
    std::size_t left = content.size();
    // Loops because write may store fewer bytes than asked, and it retries after EINTR.
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write", errno, true);
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    // Syncing before the rename keeps the new name from pointing at data that has not reached the
    // disk.
    if (fsync(fd) != 0) {
        return fail("cannot sync", errno, true);
    }
    // A failed close is reported as a write failure, since deferred write errors can surface at
    // close.
    if (::close(fd) != 0) {
        return fail("cannot write", errno, false);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail("cannot replace", errno, false);
    }
    return {};
}

}  // namespace kest::platform
