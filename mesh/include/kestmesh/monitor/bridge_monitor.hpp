#pragma once
// KEST::MESH::SDK::Monitor::BridgeMonitor keeps a Linux bridge's own MAC in
// the bridge's forwarding database as a permanent entry. A thread of its own
// dumps the bridge FDB every check period; the port of the first permanent
// entry carrying the bridge MAC is remembered, and whenever a later dump lacks
// that entry on that port it is added again. That port may be the bridge
// device itself (a bridge whose MAC is none of its ports'); the entry is then
// added as the bridge's own.
//
// Failures throw Exception::RuntimeException (InvalidArgumentException for a
// bridge that does not exist). The thread is never cancelled: it sees a stop
// request after its sleep, so StopLoop can block for up to one period.

#include <pthread.h>

#include <string>

#include "kestmesh/mac.hpp"
#include "kestmesh/utils/mutex.hpp"

struct nlmsghdr;

namespace KEST::MESH::SDK::Monitor {

class BridgeMonitor {
public:
    // Seconds between two checks of the FDB (through the kit's time seam).
    static constexpr unsigned int kCheckPeriodSeconds = 30;

    explicit BridgeMonitor(const std::string& bridgeName);
    ~BridgeMonitor();
    BridgeMonitor(const BridgeMonitor&) = delete;
    BridgeMonitor& operator=(const BridgeMonitor&) = delete;

    // Starts the check thread unless one is marked running.
    void StartLoop();
    // Asks the thread to stop and joins it.
    void StopLoop();

    // What the check thread remembers between dumps.
    struct CheckContext {
        int port = 0;
        unsigned char mac[6] = {};
        bool portFixed = false;
        bool present = false;
    };
    // Called for each message of a dump with the check context; 0 to go on,
    // -1 to end the dump on a truncated message.
    static int BridgeFdbEntryFilter(nlmsghdr* message, void* context);

private:
    int _StartLoop();
    int _StopLoop();
    int JoinIOThread();
    static void* LoopTask(void* arg);
    void CheckLoop();

    unsigned int bridgeIndex_ = 0;
    Mac bridgeMac_;
    Mutex stateLock_;
    bool running_ = false;
    bool stopRequested_ = false;
    Mutex apiLock_;
    pthread_t thread_{};
};

}  // namespace KEST::MESH::SDK::Monitor
