/*
 * Owns one socket descriptor and closes it when the socket is replaced, moved over or destroyed;
 * -1 marks the closed state. Open and the option setters report failures as HelperError carrying
 * the system error text.
 */
#include "kestwifi/socket.hpp"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util {

Socket::Socket(int domain, int type, int protocol)
{
    Open(domain, type, protocol);
}

Socket::~Socket()
{
    Close();
}

// The source is left at -1 so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Self-move is skipped; otherwise Close would drop the very descriptor being kept.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Socket::Open(int domain, int type, int protocol)
{
    // Any descriptor already held is closed first, so reopening never leaks. If the new socket
    // fails, the object stays closed.
    Close();
    // SOCK_CLOEXEC is always added so programs started by the helpers do not inherit the
    // descriptor.
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        char buf[128];
        throw HelperError(std::string("cannot open socket: ") + strerror_r(errno, buf, sizeof buf));
    }
    fd_ = fd;
}

void Socket::SetSocketOption(int level, int name, const void* value, socklen_t length)
{
    if (fd_ < 0) {
        throw HelperError("socket is not open");
    }
    if (::setsockopt(fd_, level, name, value, length) != 0) {
        char buf[128];
        throw HelperError(std::string("setsockopt failed: ") + strerror_r(errno, buf, sizeof buf));
    }
}

void Socket::SetSocketOption(int level, int name, int value)
{
    SetSocketOption(level, name, &value, sizeof value);
}

void Socket::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace KEST::Wifi::Util
