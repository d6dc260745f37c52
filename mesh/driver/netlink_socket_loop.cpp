#include "netlink_socket_loop.hpp"

#include <poll.h>
#include <pthread.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "kest/src_path.hpp"
#include "kestmesh/utils/time.hpp"

namespace KEST::MESH::SDK::Driver::SocketLoop {

namespace {

// Failures after which the same socket serves again.
bool Passes(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ENOMEM;
}

// Failures that say the descriptor is not a readable socket of ours: each
// further read would fail the same way at once.
bool Lasts(int error)
{
    return error == EBADF || error == ENOTSOCK || error == ENOTCONN || error == EINVAL || error == EOPNOTSUPP;
}

// The thread is leaving: a cancel arriving now must not cut the report short.
void HoldCancellation()
{
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
}

// The wait of one round through the kit's time seam, in milliseconds.
int TimeoutMs(unsigned int periodSeconds)
{
    const timeval timeout = Time::WaitTimeout(periodSeconds);
    return static_cast<int>(timeout.tv_sec * 1000 + (timeout.tv_usec + 999) / 1000);
}

End Lost(int fd, const char* name)
{
    HoldCancellation();
    syslog(LOG_ERR, "%s:%d %s fd [%d] is no longer the receiver's socket, receive thread ends", KEST_SRC, __LINE__,
           name, fd);
    return End::kLost;
}

}  // namespace

End Run(int fd, const DescriptorIdentity& identity, unsigned int periodSeconds, const char* name, Receive receive,
        void* receiver)
{
    for (;;) {
        // poll rather than select: an fd_set holds numbers below FD_SETSIZE
        // only, and a daemon with many files open gets higher ones.
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, TimeoutMs(periodSeconds));
        const int waitError = ready < 0 ? errno : 0;
        if (waitError == EINTR) {
            continue;
        }
        // Whatever woke the thread (data, the timeout, a failed wait), the
        // number may have been closed and handed to another file meanwhile;
        // a quiet newcomer would otherwise be watched forever, a readable one
        // read from.
        if (!identity.Names(fd)) {
            return Lost(fd, name);
        }
        if (ready < 0) {
            syslog(LOG_ERR, "%s:%d wait on %s fd [%d] failed with err=[%d][%s]", KEST_SRC, __LINE__, name, fd,
                   waitError, strerror(waitError));
            // A failing wait returns at once: pause so it cannot spin.
            Time::SleepSeconds(periodSeconds);
            continue;
        }
        if (ready == 0) {
            continue;
        }
        if ((watched.revents & POLLNVAL) != 0) {
            // Closed under the thread while it waited, not reused (the
            // identity check above passed only if the number still names
            // our socket, which POLLNVAL rules out): leave like a lost one.
            return Lost(fd, name);
        }
        int oldState = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
        const int error = receive(receiver);
        if (error != 0 && !Passes(error)) {
            if (!identity.Names(fd)) {
                return Lost(fd, name);
            }
            if (Lasts(error)) {
                syslog(LOG_ERR, "%s:%d %s fd [%d] cannot be read: err=[%d][%s], receive thread ends", KEST_SRC,
                       __LINE__, name, fd, error, strerror(error));
                return End::kBroken;
            }
        }
        pthread_setcancelstate(oldState, nullptr);
    }
}

bool Owned(int fd, const DescriptorIdentity& identity, bool lostByLoop, const char* name)
{
    if (fd < 0 || lostByLoop) {
        return false;
    }
    if (identity.Names(fd)) {
        return true;
    }
    syslog(LOG_ERR, "%s:%d %s fd [%d] is no longer the receiver's socket, left open", KEST_SRC, __LINE__, name, fd);
    return false;
}

}  // namespace KEST::MESH::SDK::Driver::SocketLoop
