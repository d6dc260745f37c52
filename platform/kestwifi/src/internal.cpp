/*
 * Thin checked wrappers and small utilities for the Wi-Fi helpers. Platform calls that report
 * failure as an error string are turned into HelperError throws. Name and token checks reject text
 * before it reaches paths, program arguments or control lines. getrandom supplies random bytes and
 * unbiased bounded numbers, and ControlRequest carries one datagram request and its reply over a
 * Unix control socket. None of these functions keeps state between calls; each either returns its
 * result or throws.
 */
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

#include "kest/text_check.hpp"
#include "kestplatform/sys_util.hpp"
#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util::Internal {

namespace {

using kest::platform::ErrnoText;

// Accepts only ASCII letters, digits, '_', '-' and '.', tested by explicit ranges so the current
// locale cannot widen the set.
bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv)
{
    kest::platform::ProgramResult run = kest::platform::RunProgram(argv);
    // A non-empty error means the program could not be run at all; a non-zero exit code is not an
    // error here and is returned for the caller to judge.
    if (!run.error.empty()) {
        throw HelperError(run.error);
    }
    return ProgramResult{run.exitCode, std::move(run.output)};
}

void WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode)
{
    const std::string error = kest::platform::WriteFileAtomically(path, content, mode);
    if (!error.empty()) {
        throw HelperError(error);
    }
}

void MakeDirs(const std::string& path, mode_t mode)
{
    const std::string error = kest::platform::MakeDirs(path, mode);
    if (!error.empty()) {
        throw HelperError(error);
    }
}

void CheckInterfaceName(const std::string& ifname)
{
    // 15 is the Linux interface-name limit without its NUL terminator. "." and ".." are refused
    // because callers splice the name into paths such as /sys/class/net/<ifname>.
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
    if (kest::text::HasControlChar(value)) {
        throw HelperError(what + " holds a control character");
    }
}

void RandomBytes(void* buffer, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(buffer);
    // getrandom may return fewer bytes than asked, so the loop advances past what arrived and asks
    // again for the rest; EINTR retries without progress.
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
    // Example: bound 10 gives UINT32_MAX % 10 = 5, so limit = 4294967295 - 6 = 4294967289, and the
    // 4294967290 accepted values split evenly over 0..9. A power of two such as 8 gives limit
    // UINT32_MAX and never rejects.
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
    // The >= test leaves room for the NUL that the memcpy below copies along with the path.
    if (socketPath.size() >= sizeof dest.sun_path) {
        throw HelperError("control socket path too long");
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw HelperError("socket failed: " + ErrnoText(errno));
    }
    // Closes the socket on every return and throw after this point.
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
    // connect on a datagram socket fixes the daemon as the only peer, so send needs no address and
    // recv takes replies only from it. ENOENT, ECONNREFUSED and ENOTDIR mean no daemon at that
    // path; they become ControlSocketUnavailable so callers can tell "not running" from other
    // faults.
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
    // The deadline is fixed once here, so skipped event messages and EINTR retries all spend the
    // same budget. A zero or negative timeout throws before any poll.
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
        // A poll timeout loops back so the remaining-time check above raises the "no reply" error.
        if (r == 0) {
            continue;
        }
        // A reply longer than 65536 bytes is truncated by the datagram read; the string is then
        // cut to the bytes actually received.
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
    // Example: "PONG\r\n" becomes "PONG"; spaces and other trailing whitespace are kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace KEST::Wifi::Util::Internal
