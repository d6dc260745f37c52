#pragma once
// One seam for the kernel ioctls the mesh kit sends to the Wi-Fi driver
// (Wireless Extensions and the driver's private parameter requests).
// Production code goes through IoctlSeam::Get(); tests install a backend that
// records each request's bytes and answers from a script, or leave the real
// one in place to run the failure paths on interfaces without a Wi-Fi driver.

#include <memory>

namespace KEST::MESH::SDK {

class IoctlBackend {
public:
    virtual ~IoctlBackend() = default;
    // Same contract as socket(2).
    virtual int Socket(int domain, int type, int protocol) = 0;
    // Same contract as ioctl(2): the request's result, or -1 with errno set.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // Same contract as close(2).
    virtual int Close(int fd) = 0;
};

// The real system calls.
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

}  // namespace KEST::MESH::SDK
