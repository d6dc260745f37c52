/*
 * Routes socket, ioctl and close calls through a replaceable backend. IoctlSeam::Get hands out the
 * backend set by Install, or one shared system backend when none is set. A mutex guards the swap,
 * and callers keep their shared_ptr copy, so a backend that has been replaced stays alive while in
 * use.
 */
#include "kestmesh/utils/ioctl_seam.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace KEST::MESH::SDK {

int SystemIoctlBackend::Socket(int domain, int type, int protocol)
{
    // SOCK_CLOEXEC is added to every socket, so these fds are not inherited across exec.
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

int SystemIoctlBackend::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

int SystemIoctlBackend::Close(int fd) { return ::close(fd); }

namespace {

std::mutex seamMutex;
std::shared_ptr<IoctlBackend> installed;

std::shared_ptr<IoctlBackend> SystemBackend()
{
    static const auto backend = std::make_shared<SystemIoctlBackend>();
    return backend;
}

}  // namespace

std::shared_ptr<IoctlBackend> IoctlSeam::Get()
{
    std::lock_guard<std::mutex> lock(seamMutex);
    return installed ? installed : SystemBackend();
}

void IoctlSeam::Install(std::shared_ptr<IoctlBackend> backend)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    // Installing an empty pointer makes Get fall back to the system backend.
    installed = std::move(backend);
}

}  // namespace KEST::MESH::SDK
