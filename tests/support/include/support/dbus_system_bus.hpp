#pragma once
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kest::test {

// A real dbus-daemon --system inside the sandbox, at the real socket path
// /run/dbus/system_bus_socket, with the given policy files copied to
// /etc/dbus-1/system.d/. GDBus clients of the process reach it without any
// environment variable.
//
// Stop the service under test before this object is destroyed: GDBus raises
// SIGTERM in a process whose bus connection closes (exit-on-close).
class DbusSystemBus {
public:
    // policy_files: paths of busconfig files; `extra_policies`: pairs of
    // (file name, busconfig text) written straight into system.d.
    explicit DbusSystemBus(const std::vector<std::string>& policy_files = {},
                           const std::vector<std::pair<std::string, std::string>>& extra_policies = {});
    ~DbusSystemBus();
    DbusSystemBus(const DbusSystemBus&) = delete;
    DbusSystemBus& operator=(const DbusSystemBus&) = delete;

    void Stop();
    // Waits until `name` has an owner on the bus.
    bool WaitForName(const std::string& name, int timeout_ms = 5000);
    static std::string SocketPath() { return "/run/dbus/system_bus_socket"; }

private:
    Background* daemon_ = nullptr;
};

}  // namespace kest::test
