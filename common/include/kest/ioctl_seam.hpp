#pragma once
// The one seam for the kernel ioctls both libraries send to the Wi-Fi driver
// (Wireless Extensions and the driver's private requests). Production code
// goes through IoctlSeam::Get(); tests install a backend that records each
// request's bytes and answers from a script, or leave the real one in place
// to run the failure paths on interfaces that have no Wi-Fi driver.
//
// Built into each library on its own (kest_ioctl_seam, a static library), so
// neither library links the other.

#include <memory>

namespace kest::sys {

class IoctlBackend {
public:
    virtual ~IoctlBackend() = default;
    // Same contract as socket(2): a descriptor, or -1 with errno set.
    virtual int Socket(int domain, int type, int protocol) = 0;
    // Same contract as ioctl(2): the request's result, or -1 with errno set.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // Same contract as close(2).
    virtual int Close(int fd) = 0;
};

// The real system calls; sockets are opened close-on-exec.
class SystemIoctlBackend final : public IoctlBackend {
public:
    int Socket(int domain, int type, int protocol) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    int Close(int fd) override;
};

class IoctlSeam {
public:
    // The backend in use: the installed one, else the system one. Holding
    // the pointer keeps it alive while another one is installed.
    static std::shared_ptr<IoctlBackend> Get();
    // Installs a backend; nullptr goes back to the system calls.
    static void Install(std::shared_ptr<IoctlBackend> backend);
};

// Installs a backend for the lifetime of the guard (tests).
class ScopedIoctlBackend {
public:
    explicit ScopedIoctlBackend(std::shared_ptr<IoctlBackend> backend) { IoctlSeam::Install(std::move(backend)); }
    ~ScopedIoctlBackend() { IoctlSeam::Install(nullptr); }
    ScopedIoctlBackend(const ScopedIoctlBackend&) = delete;
    ScopedIoctlBackend& operator=(const ScopedIoctlBackend&) = delete;
};

// A socket opened through the seam and closed on every exit.
class SeamSocket {
public:
    SeamSocket(int domain, int type, int protocol);
    ~SeamSocket();
    SeamSocket(const SeamSocket&) = delete;
    SeamSocket& operator=(const SeamSocket&) = delete;
    // -1 when the socket could not be opened (errno tells why).
    int Fd() const { return fd_; }
    // ioctl on this socket; -1 with errno set on failure (also when not open).
    int Ioctl(unsigned long request, void* arg) const;

private:
    std::shared_ptr<IoctlBackend> backend_;  // the one that opened the socket closes it
    int fd_;
    int openErrno_;
};

}  // namespace kest::sys
