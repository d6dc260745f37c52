#pragma once
// An epoll instance that remembers the descriptors registered through it.
// Failed system calls throw RuntimeException ending in the errno value. No
// lock: one thread uses it, or its owner serialises.

#include <signal.h>
#include <sys/epoll.h>

#include <set>
#include <vector>

namespace KEST::MESH::SDK {

class EpollWrapper {
public:
    // epoll_create1(flags), e.g. EPOLL_CLOEXEC.
    explicit EpollWrapper(int flags);
    // Deregisters what is remembered and closes the instance; never throws.
    ~EpollWrapper();

    EpollWrapper(const EpollWrapper&) = delete;
    EpollWrapper& operator=(const EpollWrapper&) = delete;

    int EpollCtl(int op, int fd, const epoll_event* event);
    // Registers fd and remembers it (not remembered when the call fails).
    void AddFd(int fd, const epoll_event& event);
    void ModFd(int fd, const epoll_event& event);
    // Deregisters fd and forgets it (still remembered when the call fails).
    void DelFd(int fd);
    // DelFd of every remembered descriptor, smallest first; stops at the
    // first failure.
    void ClearFd();

    // Waits for at most maxEvents events; an empty result on timeout. EINTR
    // is a failure like any other.
    std::vector<epoll_event> PWait(int maxEvents, int timeoutMs, const sigset_t* sigmask) const;
    std::vector<epoll_event> Wait(int maxEvents, int timeoutMs) const;

    // The descriptors registered through this object and not yet removed.
    const std::set<int>& GetFds() const { return fds; }
    int GetEpollFd() const { return epollFd; }

private:
    int epollFd = -1;
    std::set<int> fds;
};

}  // namespace KEST::MESH::SDK
