#pragma once
// A simulated unit in the test's sandbox (scripts/sim/setup-router: factory
// files, radios, bridges, vendor-tool stubs, a private system bus) and the
// real kestwifid started on it as a child process whose exit status the test
// reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"

namespace kest::test::host {

inline constexpr const char* kServiceLog = "/run/simrouter/kestwifid.log";

// Builds the unit; false (with the script's output in `output`) on failure.
inline bool SetUpRouter(std::string* output, const std::string& model = "hx1410bn") {
    // The unit runs this build's kestwifid (the sanitizer builds test their
    // own), never whatever another build folder holds.
    std::vector<std::string> argv = {"/bin/sh", SourceDir() + "/scripts/sim/setup-router", "--model", model};
    if (const char* build = std::getenv("KEST_BUILD_DIR"); build != nullptr && *build != '\0') {
        argv.insert(argv.end(), {"--build-dir", build});
    }
    const auto r = RunProgram(argv, std::chrono::seconds(20));
    if (output != nullptr) *output = r.output;
    return r.exit_code == 0;
}

// How many times longer the service of this build takes to start than a
// plain build's: the sanitizers' instrumentation slows all of its work, and
// ThreadSanitizer's most (a start that migrates the legacy files took some
// 9 s on a loaded machine, against well under one).
inline constexpr int ServiceStartSlowdown() {
#if defined(__SANITIZE_THREAD__)
    return 5;
#elif defined(__SANITIZE_ADDRESS__)
    return 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 5;
#elif __has_feature(address_sanitizer)
    return 3;
#else
    return 1;
#endif
#else
    return 1;
#endif
}

// One run of a program; killed on destruction if it still runs.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::string& log = kServiceLog) {
        MakeDirs(log.substr(0, log.rfind('/')));
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Signal(int signal) const { kill(pid_, signal); }

    // The exit status (128 + signal when killed), or -1 when the program
    // still runs after `timeout` (a plain build's; a sanitizer build, whose
    // service also stops more slowly, waits longer).
    int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(5 * ServiceStartSlowdown())) {
        if (status_ >= 0) return status_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The simulated router's launcher of this build's kestwifid (it preloads the
// stand-in of the QCA driver's ioctls, then runs the program itself).
inline std::string KestwifidPath() { return "/run/simrouter/kestwifid"; }

// Waits until the service answers a call. The name is owned only once the
// service is built and its loop runs. `timeout_s` is a plain build's; a
// sanitizer build waits longer.
inline bool WaitForService(int timeout_s = 8) {
    const int scaled_s = timeout_s * ServiceStartSlowdown();
    const std::string timeout = std::to_string(scaled_s);
    const auto limit = std::chrono::seconds(scaled_s + 2);
    return RunProgram({"gdbus", "wait", "--system", "--timeout", timeout, "com.kestrova.wifi"}, limit).exit_code == 0 &&
           RunProgram({"gdbus", "call", "--system", "--timeout", timeout, "--dest", "com.kestrova.wifi",
                       "--object-path", "/com/kestrova/wifi/v1", "--method",
                       "com.kestrova.wifi.Wifi.GetContextForTopo"},
                      limit)
                   .exit_code == 0;
}

// True while the system bus answers its own calls.
inline bool BusAnswers() {
    return RunProgram({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"})
               .exit_code == 0;
}

// Starts the simulated router's dbus-daemon again after StopBus.
inline bool StartBus() {
    return RunProgram({"/bin/sh", "-c",
                       "rm -f /run/dbus/system_bus_socket && dbus-daemon --system --fork --nopidfile --nosyslog "
                       "--print-pid > /run/simrouter/dbus.pid"})
                   .exit_code == 0 &&
           WaitUntil(BusAnswers);
}

// Ends the simulated router's dbus-daemon and waits until it is gone.
inline bool StopBus() {
    return RunProgram({"/bin/sh", "-c", "kill $(cat /run/simrouter/dbus.pid)"}).exit_code == 0 &&
           WaitUntil([] { return !BusAnswers(); });
}

}  // namespace kest::test::host
