#pragma once
// KEST::MESH::SDK::Monitor::EthernetMonitor tells a mesh node whether its
// backhaul to the controller node (the CAP) runs over Ethernet.
//
// A worker thread runs rounds, one per interval counted from the start of the
// previous round. Each round reads the switch ports' link status and the
// switch FDB with ssdk_sh and pings the default gateway on every Ethernet
// interface at once, decides the next state (GetNewState), and on a change
// logs it, removes the CAP's switch FDB entries on a fall to DISCONNECTED, and
// calls every named callback, in name order, with the new state. A switch
// port event, a new-link event of an interface outside the switch, or a
// neighbour event showing the CAP reachable on such an interface starts the
// next round at once (and voids the decision of a round probing meanwhile).
//
// Callbacks run on the worker without the monitor's lock, so they may call the
// monitor's setters and readers; one that throws is logged and the others
// still run. Every wait of the worker is measured on the kit's time seam.

#include <pthread.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestmesh/driver/netlink_port_event_receiver.hpp"
#include "kestmesh/mac.hpp"
#include "kestmesh/utils/ping6.hpp"
#include "kestnet/ip_address.hpp"

namespace KEST::MESH::SDK::Monitor {

enum class EthernetMonitorState : int {
    CONNECTED = 0,     // the backhaul runs over Ethernet
    DISCONNECTED = 1,
};

// "connected" or "disconnected".
const char* EthernetMonitorStateText(EthernetMonitorState state);

class EthernetMonitor {
public:
    using Callback = std::function<void(EthernetMonitorState)>;

    // Switch ports that count, for link and for FDB entries of the CAP.
    static const std::vector<unsigned int> kMonitoredSwitchPorts;
    // Rounds in a row tolerated as connected although nothing confirmed the
    // CAP; the next one falls to DISCONNECTED.
    static constexpr int kPingFailLimit = 4;

    EthernetMonitor(EthernetMonitorState initial, unsigned int intervalMs);
    virtual ~EthernetMonitor();
    EthernetMonitor(const EthernetMonitor&) = delete;
    EthernetMonitor& operator=(const EthernetMonitor&) = delete;

    // 0 or -1. Starts the worker (once) and the switch-port events (once).
    int StartDetection();
    // 0 or -1. Stops the switch-port events, asks the worker to leave and
    // joins it; -1 when another caller is already stopping.
    int StopDetection();
    bool IsDetectionStarted() const;
    bool IsEthBackhaul() const;

    void SetCAPMac(const Mac& mac);
    void SetBridgeMac(const Mac& mac);
    void SetLocalIP(const std::string& address);
    void SetDefaultGateway(const std::string& address);
    void AddInterface(const std::string& name);
    void RemoveInterface(const std::string& name);
    void ClearInterfaceList();
    void SetEthInterfaceList(const std::set<std::string>& names);
    void SetEthInterfacesWithoutHardwareSwitch(const std::set<std::string>& names);
    // A name already taken keeps its function; an empty function is refused.
    void AddCallback(const std::string& name, const Callback& callback);
    void RemoveCallback(const std::string& name);
    void ClearCallbacks();

    // Event entry points, called on other threads.
    void OnPortChange(std::shared_ptr<const std::pair<unsigned char, bool>> event);
    // A NUL-terminated interface name.
    void NetlinkNewLinkEventHandler(std::shared_ptr<const std::vector<char>> payload);
    // A whole RTM_NEWNEIGH message.
    void NetlinkNewNeighEventHandler(std::shared_ptr<const std::vector<char>> payload);

    // The state rule: the next state from one round's measurements, the
    // event flags and the fail counter (which it updates). Always 0.
    int GetNewState(unsigned int portBits, bool capInFdb, const std::vector<std::string>& reachable,
                    bool capNeighbour, bool capSeen, EthernetMonitorState current, EthernetMonitorState& next);
    void ResetPingFailCount();
    void IncrementPingFailCount();
    bool IsPingFailLimitReached() const;
    int StateTransition(EthernetMonitorState state);

    // Whether some monitored switch port has link in the status word.
    static bool IsMonitoredPortUp(unsigned int portBits);
    // Reads the status word from "ssdk_sh port ptslinkstatus get"; 0 or -1.
    static int GetSwitchPortLinkStatus(unsigned int& bits);
    // Scans "ssdk_sh fdb entry show" for the CAP on a monitored port and
    // lists the FDB ids of those entries; 0 (the CAP is in the FDB when ids is
    // not empty) or -1.
    static int ScanCapFdb(const Mac& capMac, std::vector<unsigned int>& ids);
    // Deletes the CAP's entries of those FDB ids from the switch; 0, or -1
    // when some deletion failed.
    static int RemoveCapFdbEntries(const Mac& capMac, const std::vector<unsigned int>& ids);

    void GeneratePingJob();
    void SendPing6ToGateway(std::vector<std::string>& reachable);
    static std::pair<bool, std::string> PingGatewayTask(const Ping6* job);

private:
    static void* ThreadHelper(void* arg);
    int StartLoop();
    int WaitOnCallback(const timespec& deadline, bool& timedOut);
    void Signal();
    void Leave();

    unsigned int intervalMs_;
    kest::net::utils::IPAddress localIP_;
    kest::net::utils::IPAddress defaultGateway_;
    Mac capMac_;
    Mac bridgeMac_;
    bool started_ = false;
    bool portEventsStarted_ = false;
    bool stopRequested_ = false;
    bool portChange_ = false;
    bool capNeighbour_ = false;
    bool capSeen_ = false;
    int failCounter_ = 0;
    EthernetMonitorState state_;
    Driver::NetlinkPortEventHelper portEventHelper_;
    std::set<std::string> switchlessInterfaces_;
    pthread_t worker_{};
    pthread_cond_t condition_;
    mutable pthread_mutex_t lock_;
    std::set<std::string> ethInterfaces_;
    std::vector<Ping6> pingJobs_;
    std::map<std::string, Callback> callbacks_;
};

}  // namespace KEST::MESH::SDK::Monitor
