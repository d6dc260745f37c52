/*
 * Starts a private system bus for a test: the constructor copies each given policy file (and any
 * extra named policy text) into /etc/dbus-1/system.d, launches dbus-daemon in the background with
 * its log in /run/dbus/daemon.log, and returns only once the bus socket accepts connections. Stop,
 * also run by the destructor, kills and reaps the daemon, and WaitForName asks gdbus whether a
 * name has an owner yet.
 */
#include "support/dbus_system_bus.hpp"

#include "support/files.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kest::test {
namespace {

bool CanConnect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zero-filled and at most size minus one bytes are copied, so sun_path stays
    // terminated; a longer path is cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

DbusSystemBus::DbusSystemBus(const std::vector<std::string>& policy_files,
                             const std::vector<std::pair<std::string, std::string>>& extra_policies) {
    MakeDirs("/etc/dbus-1/system.d");
    for (auto& file : policy_files) {
        // With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole string
        // becomes the file name.
        std::string name = file.substr(file.rfind('/') + 1);
        WriteFile("/etc/dbus-1/system.d/" + name, ReadFile(file));
    }
    for (auto& [name, text] : extra_policies) WriteFile("/etc/dbus-1/system.d/" + name, text);
    MakeDirs("/run/dbus");
    daemon_ = new Background({"dbus-daemon", "--system", "--nofork", "--nopidfile", "--nosyslog"},
                             "/run/dbus/daemon.log");
    if (!WaitUntil([] { return CanConnect(SocketPath()); }, std::chrono::seconds(5))) {
        // The constructor is about to throw, so the destructor will not run; the daemon has to be
        // killed here.
        Stop();
        throw std::runtime_error("dbus-daemon did not come up");
    }
}

DbusSystemBus::~DbusSystemBus() { Stop(); }

void DbusSystemBus::Stop() {
    // Deleting a null pointer does nothing, so a second Stop, or the destructor after Stop, is
    // harmless.
    delete daemon_;
    daemon_ = nullptr;
}

bool DbusSystemBus::WaitForName(const std::string& name, int timeout_ms) {
    // gdbus takes whole seconds, so the timeout is rounded up (1500 ms gives 2 s), and the program
    // limit adds 2 s more (3500 ms) so gdbus can give up by itself before RunProgram kills it.
    auto r = RunProgram({"gdbus", "wait", "--system", "--timeout", std::to_string((timeout_ms + 999) / 1000), name},
                 std::chrono::milliseconds(timeout_ms + 2000));
    return r.exit_code == 0;
}

}  // namespace kest::test
