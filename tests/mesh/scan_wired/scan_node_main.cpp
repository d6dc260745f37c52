// A wired-scan node for the end-to-end tests: runs the responder on one
// interface until it is terminated, in a process (and network namespace) of
// its own. Usage: scan_node IFNAME SERIAL UNIQUE BUILD UPDATE PORT
// Prints "listening" once the responder listens.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "kestmesh/scan_wired/re_scan_responder.hpp"

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: scan_node IFNAME SERIAL UNIQUE BUILD UPDATE PORT\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the IO thread exists
    try {
        KEST::MESH::SDK::ScanWired::ScanResponderInitData data;
        data.os_name = "KestOS";
        data.serial = argv[2];
        data.unique = argv[3];
        data.os_build_num = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
        data.os_update_num = static_cast<uint8_t>(std::strtoul(argv[5], nullptr, 10));
        data.access_port = static_cast<uint16_t>(std::strtoul(argv[6], nullptr, 10));
        KEST::MESH::SDK::ScanWired::REScanResponder responder(data, argv[1]);
        responder.StartListening();
        std::printf("listening\n");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
        responder.StopListening();
        std::printf("stopped\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_node: %s\n", e.what());
        return 1;
    }
    return 0;
}
