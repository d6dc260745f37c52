#include "internal.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util::Internal {

namespace {

std::string ErrnoText(int err)
{
    char buf[128];
    return std::string(strerror_r(err, buf, sizeof buf));
}

bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

void CloseFd(int fd)
{
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        throw HelperError("program must be given by absolute path");
    }
    int out[2];
    int status[2];  // close-on-exec: the child reports a failed exec through it
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw HelperError("pipe failed: " + ErrnoText(errno));
    }
    if (pipe2(status, O_CLOEXEC) != 0) {
        const int err = errno;
        CloseFd(out[0]);
        CloseFd(out[1]);
        throw HelperError("pipe failed: " + ErrnoText(err));
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        CloseFd(out[0]);
        CloseFd(out[1]);
        CloseFd(status[0]);
        CloseFd(status[1]);
        throw HelperError("fork failed: " + ErrnoText(err));
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls.
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, 0);
        }
        dup2(out[1], 1);
        dup2(out[1], 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        const int err = errno;
        ssize_t ignored = write(status[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    CloseFd(out[1]);
    CloseFd(status[1]);

    int execErr = 0;
    ssize_t statusRead;
    do {
        statusRead = read(status[0], &execErr, sizeof execErr);
    } while (statusRead < 0 && errno == EINTR);
    CloseFd(status[0]);
    ssize_t n;

    ProgramResult result;
    char buf[4096];
    for (;;) {
        n = read(out[0], buf, sizeof buf);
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
            throw HelperError("waitpid failed for " + argv[0] + ": " + ErrnoText(errno));
        }
    }
    if (statusRead == static_cast<ssize_t>(sizeof execErr)) {
        throw HelperError("cannot run " + argv[0] + ": " + ErrnoText(execErr));
    }
    if (WIFEXITED(ws)) {
        result.exitCode = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        result.exitCode = 128 + WTERMSIG(ws);
    }
    return result;
}

void WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        throw HelperError("cannot create a temporary file for " + path + ": " + ErrnoText(errno));
    }
    tmp = tmpl.data();
    auto fail = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw HelperError(what + " " + path + ": " + ErrnoText(err));
    };
    if (fchmod(fd, mode) != 0) {
        fail("cannot set the mode of");
    }
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write");
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    if (fsync(fd) != 0) {
        fail("cannot sync");
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw HelperError("cannot write " + path + ": " + ErrnoText(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw HelperError("cannot replace " + path + ": " + ErrnoText(err));
    }
}

void MakeDirs(const std::string& path, mode_t mode)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) {
            continue;
        }
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            throw HelperError("cannot create folder " + partial + ": " + ErrnoText(errno));
        }
    }
}

void CheckInterfaceName(const std::string& ifname)
{
    bool ok = !ifname.empty() && ifname.size() <= 15 && ifname != "." && ifname != "..";
    for (char c : ifname) {
        ok = ok && IsTokenChar(c);
    }
    if (!ok) {
        throw HelperError("invalid interface name");
    }
}

void CheckToken(const std::string& what, const std::string& value)
{
    bool ok = !value.empty();
    for (char c : value) {
        ok = ok && IsTokenChar(c);
    }
    if (!ok) {
        throw HelperError("invalid " + what);
    }
}

void CheckNoControl(const std::string& what, const std::string& value)
{
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) {
            throw HelperError(what + " holds a control character");
        }
    }
}

void RandomBytes(void* buffer, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw HelperError("getrandom failed: " + ErrnoText(errno));
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

std::uint32_t RandomBelow(std::uint32_t bound)
{
    if (bound == 0) {
        throw HelperError("empty random range");
    }
    // Reject the top partial block so every value is equally likely.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
    for (;;) {
        std::uint32_t v;
        RandomBytes(&v, sizeof v);
        if (v <= limit) {
            return v % bound;
        }
    }
}

std::string ControlRequest(const std::string& socketPath, const std::string& command,
                           std::chrono::milliseconds timeout)
{
    sockaddr_un dest{};
    if (socketPath.size() >= sizeof dest.sun_path) {
        throw HelperError("control socket path too long");
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw HelperError("socket failed: " + ErrnoText(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // Autobind to a unique abstract address so the daemon can answer.
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(sa_family_t)) != 0) {
        throw HelperError("bind failed: " + ErrnoText(errno));
    }
    dest.sun_family = AF_UNIX;
    std::memcpy(dest.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) {
            throw ControlSocketUnavailable("control socket " + socketPath + " is not available");
        }
        throw HelperError("cannot connect to " + socketPath + ": " + ErrnoText(err));
    }
    if (::send(fd, command.data(), command.size(), 0) < 0) {
        const int err = errno;
        if (err == ECONNREFUSED || err == ENOENT) {
            throw ControlSocketUnavailable("control socket " + socketPath + " is not available");
        }
        throw HelperError("cannot send to " + socketPath + ": " + ErrnoText(err));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw HelperError("no reply from " + socketPath);
        }
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw HelperError("poll failed: " + ErrnoText(errno));
        }
        if (r == 0) {
            continue;
        }
        std::string reply(65536, '\0');
        const ssize_t got = ::recv(fd, reply.data(), reply.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ECONNREFUSED) {
                throw ControlSocketUnavailable("control socket " + socketPath + " is not available");
            }
            throw HelperError("cannot receive from " + socketPath + ": " + ErrnoText(errno));
        }
        reply.resize(static_cast<std::size_t>(got));
        // Unsolicited event messages start with "<level>"; we never attach,
        // but skip them should one arrive.
        if (!reply.empty() && reply[0] == '<') {
            continue;
        }
        return reply;
    }
}

std::string TrimLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace KEST::Wifi::Util::Internal
