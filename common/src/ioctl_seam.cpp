/*
 * Implements the ioctl seam. The system backend passes each call straight to the kernel, adding
 * close-on-exec to new sockets. An installed backend, guarded by one mutex, takes the place of a
 * system backend that is made once and then kept. SeamSocket takes its backend once, when it is
 * built, so the backend that opened a descriptor is the one that closes it. It keeps the errno of
 * a failed open so that later Ioctl calls can report it.
 */
#include "kest/ioctl_seam.hpp"

#include <cerrno>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kest::sys {

int SystemIoctlBackend::Socket(int domain, int type, int protocol)
{
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

int SystemIoctlBackend::Ioctl(int fd, unsigned long request, void* arg)
{
    return ::ioctl(fd, request, arg);
}

int SystemIoctlBackend::Close(int fd)
{
    return ::close(fd);
}

namespace {
std::mutex gSeamMutex;
std::shared_ptr<IoctlBackend> gInstalled;

std::shared_ptr<IoctlBackend> SystemBackend()
{
    static const auto backend = std::make_shared<SystemIoctlBackend>();
    return backend;
}
}  // namespace

std::shared_ptr<IoctlBackend> IoctlSeam::Get()
{
    std::lock_guard<std::mutex> lock(gSeamMutex);
    if (gInstalled) {
        return gInstalled;
    }
    return SystemBackend();
}

void IoctlSeam::Install(std::shared_ptr<IoctlBackend> backend)
{
    std::lock_guard<std::mutex> lock(gSeamMutex);
    gInstalled = std::move(backend);
}

SeamSocket::SeamSocket(int domain, int type, int protocol)
    : backend_(IoctlSeam::Get()), fd_(backend_->Socket(domain, type, protocol)), openErrno_(fd_ < 0 ? errno : 0)
{
}

SeamSocket::~SeamSocket()
{
    if (fd_ >= 0) {
        // Closing can set errno; restoring it keeps the errno of an earlier failed call readable
        // after the socket goes out of scope.
        const int saved = errno;
        backend_->Close(fd_);
        errno = saved;
    }
}

int SeamSocket::Ioctl(unsigned long request, void* arg) const
{
    if (fd_ < 0) {
        // A backend may return -1 without setting errno, which leaves openErrno_ at 0, so EBADF is
        // the fallback.
        errno = openErrno_ != 0 ? openErrno_ : EBADF;
        return -1;
    }
    return backend_->Ioctl(fd_, request, arg);
}

}  // namespace kest::sys
