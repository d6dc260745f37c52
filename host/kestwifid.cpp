// kestwifid: the Wi-Fi daemon program of a unit. It builds the Wi-Fi service
// (the D-Bus server with the Wi-Fi manager behind it), runs the service's
// main loop until SIGTERM or SIGINT, then takes the service down in order.
//
// One instance per unit: a second one finds the first's lock and ends before
// it touches anything. The bus name is taken only once the service is built,
// so a client that sees it finds a service that answers.
//
// Exit status: 0 after a stop by signal; 1 when another instance runs, the
// service cannot be built or its loop ends by itself (the bus name was lost
// or the bus went away), so that the init system restarts it; 2 for a wrong
// command line.
#include <malloc.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "dbus/wifi_server.hpp"
#include "instance_lock.hpp"
#include "kest/src_path.hpp"
#include "stop_on_signal.hpp"

namespace {

constexpr const char* kUsage =
    "usage: kestwifid [--help]\n"
    "Runs the Wi-Fi service com.kestrova.wifi on the system bus until SIGTERM or SIGINT.\n"
    "Logs go to syslog as \"kestwifid\"; failures are also printed on stderr.\n";

// Failures reach syslog, which the unit keeps, and stderr, which whoever
// started the program by hand sees.
#define KEST_HOST_FAIL(format, ...)                                                  \
    do {                                                                             \
        syslog(LOG_ERR, "%s:%d " format, KEST_SRC, __LINE__, __VA_ARGS__);          \
        std::fprintf(stderr, "kestwifid: " format "\n", __VA_ARGS__);                \
    } while (0)

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "kestwifid: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }
    // One malloc arena for the whole process: its threads (bus worker,
    // driver events, clock wait, monitors) sleep nearly all the time, so an
    // arena of their own each would hold memory for no gain in speed.
    mallopt(M_ARENA_MAX, 1);
    openlog("kestwifid", LOG_PID, LOG_DAEMON);

    // Before anything shared is touched: building the service restarts the
    // unit's one hostapd and rewrites its Wi-Fi files, which would take a
    // running instance's access points off the air.
    KEST::Wifi::Host::InstanceLock instance;
    switch (instance.GetState()) {
        case KEST::Wifi::Host::InstanceLock::State::Held:
            break;
        case KEST::Wifi::Host::InstanceLock::State::HeldByOther:
            KEST_HOST_FAIL("Another kestwifid (pid %d) runs the Wi-Fi service; this one changes nothing and ends.",
                           static_cast<int>(instance.Holder()));
            return 1;
        case KEST::Wifi::Host::InstanceLock::State::Failed:
            KEST_HOST_FAIL("Cannot make sure that no other kestwifid runs (%s); this one changes nothing and ends.",
                           instance.Error().c_str());
            return 1;
    }

    // Taken before the service is built: its construction starts hostapd
    // and may take a while, and a stop asked for meanwhile must not kill
    // the process half-way.
    KEST::Wifi::Host::StopOnSignal stop;

    std::unique_ptr<KEST::Wifi::Daemon::DBusWifiServer> server;
    try {
        server = std::make_unique<KEST::Wifi::Daemon::DBusWifiServer>();
    } catch (const std::exception& e) {
        KEST_HOST_FAIL("Failed to start the Wi-Fi service: %s", e.what());
        return 1;
    } catch (...) {
        KEST_HOST_FAIL("Failed to start the Wi-Fi service: %s", "unknown error");
        return 1;
    }
    syslog(LOG_INFO, "%s:%d Wi-Fi service started.", KEST_SRC, __LINE__);

    int status = 0;
    try {
        stop.Attach([service = server.get()] { service->StopLoop(); });
        server->StartLoop();
        stop.Attach(nullptr);
        if (stop.Signal() == 0) {
            KEST_HOST_FAIL("The Wi-Fi service's main loop ended without a stop request%s",
                           " (bus name lost or bus gone).");
            status = 1;
        }
        server.reset();
    } catch (const std::exception& e) {
        stop.Attach(nullptr);
        KEST_HOST_FAIL("The Wi-Fi service failed: %s", e.what());
        return 1;
    }
    if (status == 0) syslog(LOG_INFO, "%s:%d Wi-Fi service stopped.", KEST_SRC, __LINE__);
    return status;
}
