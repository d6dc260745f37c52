#pragma once
// One Wi-Fi service per unit. kestwifid restarts the shared hostapd and
// rewrites the unit's Wi-Fi files while it builds the service, so a second
// instance must find out that it is second before it touches any of that.
// The bus name cannot tell: it is taken only once the service is built.
//
// The lock is an exclusive flock on a file under /var/run (a tmpfs, so no
// stale file survives a reboot), held by an open descriptor for the life of
// the process: the kernel drops it when the process ends, however it ends.
// The descriptor is close-on-exec, so the daemons the service starts never
// inherit it. The file holds the holder's pid, for the message of the next.
#include <sys/types.h>

#include <string>

namespace KEST::Wifi::Host {

class InstanceLock {
public:
    static constexpr const char* kDefaultPath = "/var/run/kestwifid.lock";

    enum class State { Held, HeldByOther, Failed };

    // Tries once, without waiting.
    explicit InstanceLock(const std::string& path = kDefaultPath);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State GetState() const { return state_; }
    // HeldByOther: the pid written by the holder, 0 when it cannot be read.
    pid_t Holder() const { return holder_; }
    // Failed: what went wrong (open or lock), with errno's text.
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    State state_ = State::Failed;
    pid_t holder_ = 0;
    std::string error_;
};

}  // namespace KEST::Wifi::Host
