/*
 * Receives syslog datagrams for tests by binding its own datagram socket at /dev/log, so syslog()
 * calls from this process and from others in the sandbox arrive here. Pull moves waiting datagrams
 * into pending_ as parsed Records. Drain and Messages hand those records out and empty the queue,
 * while WaitFor scans the queue without removing anything. Construct the capture before the code
 * under test logs, and destroy it to remove the socket path.
 */
#include "support/syslog_capture.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kest::test {

SyslogCapture::SyslogCapture() {
    // Drop any connection glibc holds to an older socket.
    closelog();
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("SyslogCapture: socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    // A socket file left by an earlier capture would make bind fail because the path is in use.
    unlink(addr.sun_path);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        throw std::runtime_error("SyslogCapture: bind /dev/log (is the test in the sandbox?)");
    }
    // Lets processes of any user send to the socket.
    chmod(addr.sun_path, 0666);
    // Asks for a 4 MiB (4 << 20 = 4194304 bytes) receive buffer, so bursts of log lines can queue
    // between Pulls; the result is not checked.
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

SyslogCapture::~SyslogCapture() {
    closelog();
    if (fd_ >= 0) close(fd_);
    unlink("/dev/log");
}

// Splits one datagram into priority, tag and message. For example, "<13>Jan  5 10:00:00 prog[42]:
// hi\n" gives priority 13 (pos 4), skips the 16 timestamp characters (pos 20), cuts the tag
// "prog[42]" at '[' to "prog", and leaves the message "hi". Any missing piece is skipped and the
// rest becomes the message.
SyslogCapture::Record SyslogCapture::Parse(const std::string& raw) {
    Record r;
    r.raw = raw;
    std::string s = raw;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
    size_t pos = 0;
    if (!s.empty() && s[0] == '<') {
        size_t close_pos = s.find('>');
        if (close_pos != std::string::npos) {
            r.priority = std::stoi(s.substr(1, close_pos - 1));
            pos = close_pos + 1;
        }
    }
    // "Mmm dd hh:mm:ss " is 16 characters.
    if (s.size() >= pos + 16 && s[pos + 3] == ' ' && s[pos + 6] == ' ' && s[pos + 9] == ':') pos += 16;
    size_t colon = s.find(": ", pos);
    size_t space = s.find(' ', pos);
    // A tag is taken only when ": " comes before any space, so a plain message with a colon later
    // in it stays whole.
    if (colon != std::string::npos && (space == std::string::npos || colon < space)) {
        std::string tag = s.substr(pos, colon - pos);
        size_t bracket = tag.find('[');
        r.tag = bracket == std::string::npos ? tag : tag.substr(0, bracket);
        r.message = s.substr(colon + 2);
    } else {
        r.message = s.substr(pos);
    }
    return r;
}

// Waits up to timeout_ms for the first datagram, then sets the timeout to 0 so the rest already
// queued are read without waiting; it returns on the first empty poll or failed recv.
void SyslogCapture::Pull(int timeout_ms) {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        pending_.push_back(Parse(std::string(buf, static_cast<size_t>(n))));
        timeout_ms = 0;
    }
}

std::vector<SyslogCapture::Record> SyslogCapture::Drain() {
    Pull(0);
    std::vector<Record> out;
    out.swap(pending_);
    return out;
}

std::vector<std::string> SyslogCapture::Messages() {
    std::vector<std::string> out;
    for (auto& r : Drain()) out.push_back(r.message);
    return out;
}

bool SyslogCapture::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t checked = 0;
    for (;;) {
        // checked survives each Pull, so every record is tested once; matches stay in pending_ for
        // a later Drain.
        for (; checked < pending_.size(); ++checked) {
            if (pending_[checked].message.find(needle) != std::string::npos) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        Pull(static_cast<int>(left.count()));
    }
}

}  // namespace kest::test
