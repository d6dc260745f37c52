/*
 * Wraps one epoll instance whose fd lives as long as the object. The constructor throws
 * RuntimeException with errno if creation fails. The destructor deregisters each recorded fd, then
 * closes the epoll fd, and logs failures instead of throwing. AddFd and DelFd keep the fds set in
 * step with the kernel interest list. Wait and PWait return only the events that are ready.
 */
#include "kestmesh/utils/epoll_wrapper.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK {

using Exception::RuntimeException;

namespace {

// Builds exception text such as "Fail to call epoll_ctl, errno: [9]" from a fixed message and the
// errno captured right after the failing call.
std::string WithErrno(const char* text, int error)
{
    return std::string(text) + ", errno: [" + std::to_string(error) + "]";
}

}  // namespace

EpollWrapper::EpollWrapper(int flags)
{
    epollFd = epoll_create1(flags);
    if (epollFd == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("Fail to create epoll", errno));
    }
}

EpollWrapper::~EpollWrapper()
{
    try {
        // ClearFd can throw through epoll_ctl, so everything is caught and logged here to keep the
        // destructor from throwing; the epoll fd is closed in either case.
        ClearFd();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Exception during deregistering fd in interest list: %s", KEST_SRC, __LINE__,
               e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unknown exception during deregistering fd in interest list", KEST_SRC, __LINE__);
    }
    if (close(epollFd) == -1) {
        syslog(LOG_ERR, "%s:%d Fail to close epoll fd, errno: [%d]", KEST_SRC, __LINE__, errno);
    }
}

int EpollWrapper::EpollCtl(int op, int fd, const epoll_event* event)
{
    // epoll_ctl does not write the event; the cast only meets its C signature.
    const int rc = epoll_ctl(epollFd, op, fd, const_cast<epoll_event*>(event));
    if (rc == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("Fail to call epoll_ctl", errno));
    }
    return rc;
}

void EpollWrapper::AddFd(int fd, const epoll_event& event)
{
    EpollCtl(EPOLL_CTL_ADD, fd, &event);
    // The fd is recorded only after epoll_ctl succeeds, because EpollCtl throws first on failure;
    // a failed add leaves nothing for ClearFd to delete.
    fds.insert(fd);
}

void EpollWrapper::ModFd(int fd, const epoll_event& event)
{
    EpollCtl(EPOLL_CTL_MOD, fd, &event);
}

void EpollWrapper::DelFd(int fd)
{
    EpollCtl(EPOLL_CTL_DEL, fd, nullptr);
    fds.erase(fd);
}

void EpollWrapper::ClearFd()
{
    // DelFd erases each fd only after a successful EPOLL_CTL_DEL, so a throw ends the loop with
    // the remaining fds still recorded.
    while (!fds.empty()) {
        DelFd(*fds.begin());
    }
}

std::vector<epoll_event> EpollWrapper::PWait(int maxEvents, int timeoutMs, const sigset_t* sigmask) const
{
    // A count of 0 or less is handed to the kernel as it is, which refuses it.
    std::vector<epoll_event> events(maxEvents > 0 ? static_cast<std::size_t>(maxEvents) : 0, epoll_event{});
    const int count = epoll_pwait(epollFd, events.data(), maxEvents, timeoutMs, sigmask);
    if (count == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("epoll_pwait failed", errno));
    }
    // The kernel fills only the first count slots; for example, maxEvents 16 with 3 ready returns
    // a vector of 3 events.
    events.resize(static_cast<std::size_t>(count));
    return events;
}

std::vector<epoll_event> EpollWrapper::Wait(int maxEvents, int timeoutMs) const
{
    return PWait(maxEvents, timeoutMs, nullptr);
}

}  // namespace KEST::MESH::SDK
