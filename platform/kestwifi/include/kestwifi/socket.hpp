#pragma once

#include <sys/socket.h>

namespace KEST::Wifi::Util {

// Owns one socket descriptor and closes it on destruction. Move-only.
class Socket {
public:
    Socket() = default;
    // Opens at once (see Open).
    Socket(int domain, int type, int protocol);
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Opens a socket (close-on-exec); a descriptor held before is closed
    // first. Throws HelperError with errno's text on failure.
    void Open(int domain, int type, int protocol);
    // setsockopt; throws HelperError on failure.
    void SetSocketOption(int level, int name, const void* value, socklen_t length);
    void SetSocketOption(int level, int name, int value);
    void Close();

    int GetFd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace KEST::Wifi::Util
