/*
 * Decides whether the Ethernet backhaul to the CAP is connected and calls the registered callbacks
 * when that decision changes. A worker thread runs rounds. Each round reads the switch's port link
 * bits through ssdk_sh, pings the default gateway over IPv6 on each configured interface in
 * parallel, and scans the switch FDB for the CAP MAC; GetNewState then picks CONNECTED or
 * DISCONNECTED. Between rounds the worker waits on condition_ until the interval ends. It wakes
 * early on a switch port event, a new-link event for a switchless interface, or a reachable CAP
 * neighbour. lock_ guards the configuration, the state and those event flags; the worker releases
 * it while it runs commands, pings and callbacks. StopDetection sets stopRequested_, signals and
 * joins the worker.
 */
#include "kestmesh/monitor/ethernet_monitor.hpp"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>

#include <netlink/addr.h>
#include <netlink/route/neighbour.h>

#include "kest/src_path.hpp"
#include "kestcore/exec.h"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK::Monitor {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::size_t kLineSize = 1024;
constexpr const char* kSsdkSh = "/usr/sbin/ssdk_sh";

// Converts to signed 64-bit nanoseconds. tv_sec is widened before the multiply, so large second
// counts do not overflow.
std::int64_t ToNs(const timespec& ts)
{
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// Splits with truncating division, so a negative input would yield a negative tv_nsec. The callers
// pass clock readings plus non-negative offsets.
timespec FromNs(std::int64_t ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return ts;
}

// Owns a popen stream opened for reading, where "e" asks for close-on-exec. Copying is deleted so
// the stream is closed exactly once.
class Pipe {
public:
    explicit Pipe(const char* command) : file_(popen(command, "re")) {}
    ~Pipe() { Close(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool IsOpen() const { return file_ != nullptr; }
    // The next line with its line feed, or false at the end.
    bool ReadLine(char (&line)[kLineSize]) { return std::fgets(line, sizeof(line), file_) != nullptr; }
    // Safe to call twice: the pointer is cleared after pclose, which also waits for the command to
    // exit.
    void Close()
    {
        if (file_ != nullptr) {
            pclose(file_);
            file_ = nullptr;
        }
    }

private:
    FILE* file_;
};

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Port numbers used as bit positions in the ptslinkstatus mask and as dest_port values in the FDB
// scan.
const std::vector<unsigned int> EthernetMonitor::kMonitoredSwitchPorts = {1, 2, 3, 4, 5};

const char* EthernetMonitorStateText(EthernetMonitorState state)
{
    return state == EthernetMonitorState::CONNECTED ? "connected" : "disconnected";
}

// The condition variable uses CLOCK_MONOTONIC, so timed waits do not shift when the wall clock is
// set. Failures of these calls are only logged. The port event callback captures this and is unset
// again in the destructor.
EthernetMonitor::EthernetMonitor(EthernetMonitorState initial, unsigned int intervalMs)
    : intervalMs_(intervalMs), state_(initial)
{
    int rc = pthread_mutex_init(&lock_, nullptr);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to init pthread mutex [%d]", KEST_SRC, __LINE__, rc);
    }
    pthread_condattr_t attributes;
    rc = pthread_condattr_init(&attributes);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to init pthread cond attr [%d]", KEST_SRC, __LINE__, rc);
    }
    rc = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to set clock for pthread cond attr [%d]", KEST_SRC, __LINE__, rc);
    }
    rc = pthread_cond_init(&condition_, &attributes);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to init pthread cond [%d]", KEST_SRC, __LINE__, rc);
    }
    rc = pthread_condattr_destroy(&attributes);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to destroy pthread cond attr [%d]", KEST_SRC, __LINE__, rc);
    }
    portEventHelper_.SetPortChangeCallback(std::make_shared<Driver::NetlinkPortEventHelper::Callback>(
        [this](std::shared_ptr<const std::pair<unsigned char, bool>> event) { OnPortChange(std::move(event)); }));
}

// The worker is stopped first, then the port helper's thread, before the callback is unset. Mutex
// and condition are destroyed last, once no thread can touch them.
EthernetMonitor::~EthernetMonitor()
{
    StopDetection();
    // No event of the port helper may reach a monitor that is going away.
    portEventHelper_.StopLoop();
    portEventHelper_.UnsetPortChangeCallback();
    int rc = pthread_mutex_destroy(&lock_);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to destroy pthread mutex [%d]", KEST_SRC, __LINE__, rc);
    }
    rc = pthread_cond_destroy(&condition_);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to destroy pthread cond [%d]", KEST_SRC, __LINE__, rc);
    }
}

// Creates the worker at most once while started_ is set. It returns -1 only when the worker cannot
// be created. If the port helper fails to start, that is logged and tried again on the next call.
int EthernetMonitor::StartDetection()
{
    pthread_mutex_lock(&lock_);
    if (!started_) {
        if (Utils::CreatePThread(&worker_, &EthernetMonitor::ThreadHelper, this, false, Utils::kWorkerStackSize) !=
            0) {
            syslog(LOG_ERR, "%s:%d Fail to create ethernet monitor worker thread", KEST_SRC, __LINE__);
            pthread_mutex_unlock(&lock_);
            return -1;
        }
        started_ = true;
    }
    if (!portEventsStarted_) {
        if (portEventHelper_.StartLoop()) {
            portEventsStarted_ = true;
        } else {
            syslog(LOG_ERR, "%s:%d Fail to start port event helper worker thread", KEST_SRC, __LINE__);
        }
    }
    pthread_mutex_unlock(&lock_);
    return 0;
}

// The port helper is stopped even when no worker runs. stopRequested_ stays set until the worker's
// Leave clears it, so a second concurrent caller gets -1 instead of joining twice. The thread id
// is copied so the join happens without lock_, which the worker needs in order to leave.
int EthernetMonitor::StopDetection()
{
    pthread_mutex_lock(&lock_);
    if (portEventsStarted_) {
        portEventHelper_.StopLoop();
        // Cleared so that a later StartDetection listens to the switch again.
        portEventsStarted_ = false;
    }
    if (stopRequested_) {
        syslog(LOG_ERR, "%s:%d Someone is already stopping detection", KEST_SRC, __LINE__);
        pthread_mutex_unlock(&lock_);
        return -1;
    }
    if (!started_) {
        pthread_mutex_unlock(&lock_);
        return 0;
    }
    stopRequested_ = true;
    Signal();
    const pthread_t worker = worker_;
    pthread_mutex_unlock(&lock_);
    const int rc = pthread_join(worker, nullptr);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to join worker thread [%d]", KEST_SRC, __LINE__, rc);
        return -1;
    }
    return 0;
}

// Both accessors return a snapshot taken under lock_.
bool EthernetMonitor::IsDetectionStarted() const
{
    pthread_mutex_lock(&lock_);
    const bool started = started_;
    pthread_mutex_unlock(&lock_);
    return started;
}

bool EthernetMonitor::IsEthBackhaul() const
{
    pthread_mutex_lock(&lock_);
    const bool connected = state_ == EthernetMonitorState::CONNECTED;
    pthread_mutex_unlock(&lock_);
    return connected;
}

// These setters take effect at the next round: the worker copies capMac_ and builds its ping jobs
// from the interface set, local IP, gateway and bridge MAC under lock_ at the start of each round.
void EthernetMonitor::SetCAPMac(const Mac& mac)
{
    pthread_mutex_lock(&lock_);
    capMac_ = mac;
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::SetBridgeMac(const Mac& mac)
{
    pthread_mutex_lock(&lock_);
    bridgeMac_ = mac;
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::SetLocalIP(const std::string& address)
{
    pthread_mutex_lock(&lock_);
    localIP_ = address;
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::SetDefaultGateway(const std::string& address)
{
    pthread_mutex_lock(&lock_);
    defaultGateway_ = address;
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::AddInterface(const std::string& name)
{
    if (name.empty()) {
        syslog(LOG_ERR, "%s:%d Interface name must not be empty!", KEST_SRC, __LINE__);
        return;
    }
    pthread_mutex_lock(&lock_);
    ethInterfaces_.insert(name);
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::RemoveInterface(const std::string& name)
{
    pthread_mutex_lock(&lock_);
    ethInterfaces_.erase(name);
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::ClearInterfaceList()
{
    pthread_mutex_lock(&lock_);
    ethInterfaces_.clear();
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::SetEthInterfaceList(const std::set<std::string>& names)
{
    pthread_mutex_lock(&lock_);
    ethInterfaces_ = names;
    pthread_mutex_unlock(&lock_);
}

// Names of interfaces outside the hardware switch. Only the netlink link and neighbour handlers
// consult this set.
void EthernetMonitor::SetEthInterfacesWithoutHardwareSwitch(const std::set<std::string>& names)
{
    pthread_mutex_lock(&lock_);
    switchlessInterfaces_ = names;
    pthread_mutex_unlock(&lock_);
}

// Empty callbacks are refused because the worker calls each registered callback without checking
// it.
void EthernetMonitor::AddCallback(const std::string& name, const Callback& callback)
{
    if (!callback) {
        syslog(LOG_ERR, "%s:%d Refused an empty callback [%s]", KEST_SRC, __LINE__, name.c_str());
        return;
    }
    pthread_mutex_lock(&lock_);
    callbacks_.emplace(name, callback);
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::RemoveCallback(const std::string& name)
{
    pthread_mutex_lock(&lock_);
    callbacks_.erase(name);
    pthread_mutex_unlock(&lock_);
}

void EthernetMonitor::ClearCallbacks()
{
    pthread_mutex_lock(&lock_);
    callbacks_.clear();
    pthread_mutex_unlock(&lock_);
}

// Called with the lock held.
void EthernetMonitor::Signal()
{
    // Wakes the worker only if it is waiting in WaitOnCallback. Otherwise the flag the caller set
    // is checked after the current round.
    const int rc = pthread_cond_signal(&condition_);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to signal worker thread [%d]", KEST_SRC, __LINE__, rc);
    }
}

// Any non-null port event, whatever its port or direction, forces an immediate new round.
void EthernetMonitor::OnPortChange(std::shared_ptr<const std::pair<unsigned char, bool>> event)
{
    if (!event) {
        syslog(LOG_ERR, "%s:%d Null event", KEST_SRC, __LINE__);
        return;
    }
    pthread_mutex_lock(&lock_);
    portChange_ = true;
    Signal();
    pthread_mutex_unlock(&lock_);
}

// Link changes on switchless interfaces are not reported by the switch's port events, so they set
// portChange_ here.
void EthernetMonitor::NetlinkNewLinkEventHandler(std::shared_ptr<const std::vector<char>> payload)
{
    if (!payload) {
        syslog(LOG_ERR, "%s:%d pBuf should not be nullptr", KEST_SRC, __LINE__);
        return;
    }
    // Up to the first NUL; a payload without one is taken whole.
    const auto end = std::find(payload->begin(), payload->end(), '\0');
    const std::string name(payload->begin(), end);
    pthread_mutex_lock(&lock_);
    if (switchlessInterfaces_.count(name) != 0) {
        portChange_ = true;
        Signal();
    }
    pthread_mutex_unlock(&lock_);
}

// Sets capNeighbour_ when a reachable neighbour with the CAP MAC appears on a switchless
// interface.
void EthernetMonitor::NetlinkNewNeighEventHandler(std::shared_ptr<const std::vector<char>> payload)
{
    if (!payload) {
        syslog(LOG_ERR, "%s:%d pBuf should not be nullptr", KEST_SRC, __LINE__);
        return;
    }
    if (payload->size() < NLMSG_HDRLEN) {
        syslog(LOG_ERR, "%s:%d Failed to parse neighbor message, ret=[%d]", KEST_SRC, __LINE__, -1);
        return;
    }
    // An aligned copy for libnl, which reads the header in place.
    std::vector<nlmsghdr> copy((payload->size() + sizeof(nlmsghdr) - 1) / sizeof(nlmsghdr));
    std::memcpy(copy.data(), payload->data(), payload->size());
    nlmsghdr* message = copy.data();
    // A length beyond the received bytes is rejected before parsing, so the parser reads only
    // copied data.
    if (message->nlmsg_len > payload->size()) {
        syslog(LOG_ERR, "%s:%d Failed to parse neighbor message, ret=[%d]", KEST_SRC, __LINE__, -1);
        return;
    }
    rtnl_neigh* neighbour = nullptr;
    const int rc = rtnl_neigh_parse(message, &neighbour);
    if (rc < 0 || neighbour == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to parse neighbor message, ret=[%d]", KEST_SRC, __LINE__, rc);
        return;
    }
    // Releases the libnl reference on every return path below.
    std::unique_ptr<rtnl_neigh, void (*)(rtnl_neigh*)> owner(neighbour, rtnl_neigh_put);

    char ifname[IF_NAMESIZE + 1] = {};
    if (if_indextoname(static_cast<unsigned int>(rtnl_neigh_get_ifindex(neighbour)), ifname) == nullptr) {
        syslog(LOG_ERR, "%s:%d Ifname should not be nullptr, errno=[%d]", KEST_SRC, __LINE__, errno);
        return;
    }
    pthread_mutex_lock(&lock_);
    const bool switchless = switchlessInterfaces_.count(ifname) != 0;
    pthread_mutex_unlock(&lock_);
    if (!switchless) {
        return;
    }
    const int state = rtnl_neigh_get_state(neighbour);
    if (state < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get neigh state", KEST_SRC, __LINE__);
        return;
    }
    // Only entries in the NUD_REACHABLE state count as the CAP being present.
    if ((state & NUD_REACHABLE) == 0) {
        return;
    }
    nl_addr* linkAddress = rtnl_neigh_get_lladdr(neighbour);
    if (linkAddress == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get neigh lladdr", KEST_SRC, __LINE__);
        return;
    }
    std::string text;
    // Only 6-byte addresses are accepted; they are compared as text with capMac_.ToString().
    if (nl_addr_get_len(linkAddress) != ETH_ALEN ||
        Mac::MacToStr(static_cast<const unsigned char*>(nl_addr_get_binary_addr(linkAddress)), text) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to parse MAC address", KEST_SRC, __LINE__);
        return;
    }
    pthread_mutex_lock(&lock_);
    if (text == capMac_.ToString()) {
        capNeighbour_ = true;
        Signal();
    }
    pthread_mutex_unlock(&lock_);
}

// Bit n of the mask stands for port n. For example, 0x4 (port 2) gives true, while 0x1 (port 0) or
// 0x40 (port 6) gives false.
bool EthernetMonitor::IsMonitoredPortUp(unsigned int portBits)
{
    return std::any_of(kMonitoredSwitchPorts.begin(), kMonitoredSwitchPorts.end(),
                       [portBits](unsigned int port) { return (portBits & (1u << port)) != 0; });
}

// Skips the first output line and reads the hex value after "[Status]:" on the second; for
// example, "[Status]:0x1e" gives 0x1e, which sets bits 1 to 4. On failure bits is left unchanged
// and -1 is returned.
int EthernetMonitor::GetSwitchPortLinkStatus(unsigned int& bits)
{
    Pipe pipe("/usr/sbin/ssdk_sh port ptslinkstatus get");
    if (!pipe.IsOpen()) {
        syslog(LOG_ERR, "%s:%d Fail to get port status through ssdk_sh", KEST_SRC, __LINE__);
        return -1;
    }
    char line[kLineSize];
    if (!pipe.ReadLine(line) || !pipe.ReadLine(line)) {
        syslog(LOG_ERR, "%s:%d Ill-formed SSDK output", KEST_SRC, __LINE__);
        return -1;
    }
    const char* status = std::strstr(line, "[Status]:");
    unsigned int value = 0;
    if (status == nullptr || std::sscanf(status + std::strlen("[Status]:"), "%x", &value) != 1) {
        syslog(LOG_ERR, "%s:%d Ill-formed SSDK output", KEST_SRC, __LINE__);
        return -1;
    }
    pipe.Close();
    bits = value;
    return 0;
}

// After two header lines, each entry takes three lines: an "[addr]:" line, another line, and a
// third that must hold only a line feed. The scan ends at end of output or at a "total" or "Entry
// not found" line. The fid of an entry is collected when its MAC equals capMac and its dest_port
// is a monitored port. Any ill-formed entry clears ids and returns -1.
int EthernetMonitor::ScanCapFdb(const Mac& capMac, std::vector<unsigned int>& ids)
{
    ids.clear();
    const auto fail = [&ids]() {
        ids.clear();
        syslog(LOG_ERR, "%s:%d Fail to update CAP fids is physical port", KEST_SRC, __LINE__);
        return -1;
    };
    if (!capMac.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d Ill-form MAC probided [%s]", KEST_SRC, __LINE__, capMac.ToString().c_str());
        return fail();
    }
    Pipe pipe("/usr/sbin/ssdk_sh fdb entry show");
    if (!pipe.IsOpen()) {
        syslog(LOG_ERR, "%s:%d Fail to get fdb entry through ssdk_sh", KEST_SRC, __LINE__);
        return fail();
    }
    char first[kLineSize];
    char second[kLineSize];
    char third[kLineSize];
    // Two header lines; an output that ends inside them holds no entry.
    if (!pipe.ReadLine(first) || !pipe.ReadLine(first)) {
        return 0;
    }
    for (;;) {
        if (!pipe.ReadLine(first) || StartsWith(first, "total") || StartsWith(first, "Entry not found")) {
            break;
        }
        if (std::strstr(first, "[addr]:") == nullptr || !pipe.ReadLine(second) || !pipe.ReadLine(third) ||
            std::strlen(third) != 1) {
            syslog(LOG_ERR, "%s:%d Ill-formed SSDK return", KEST_SRC, __LINE__);
            return fail();
        }
        char macText[64] = {};
        unsigned int fid = 0;
        unsigned int port = 0;
        bool hasPort = false;
        // The first form needs a numeric dest_port. The fallback accepts an entry whose dest_port
        // is empty; such an entry is validated but never collected.
        if (std::sscanf(first, "[addr]:%63s [fid]:%u %*s [dest_port]:%u", macText, &fid, &port) == 3) {
            hasPort = true;
        } else if (std::sscanf(first, "[addr]:%63s [fid]:%u %*s [dest_port]:", macText, &fid) != 2) {
            syslog(LOG_ERR, "%s:%d Ill-formed SSDK return", KEST_SRC, __LINE__);
            return fail();
        }
        std::string converted(macText);
        // The switch prints MACs with dashes; they are turned into colons so Mac can parse them.
        std::replace(converted.begin(), converted.end(), '-', ':');
        const Mac entryMac(converted);
        if (!entryMac.IsFormalized()) {
            syslog(LOG_ERR, "%s:%d Ill-formed Mac [%s] in SSDK return", KEST_SRC, __LINE__, converted.c_str());
            return fail();
        }
        if (hasPort && entryMac.ToString() == capMac.ToString() &&
            std::find(kMonitoredSwitchPorts.begin(), kMonitoredSwitchPorts.end(), port) !=
                kMonitoredSwitchPorts.end()) {
            ids.push_back(fid);
        }
    }
    return 0;
}

// Runs one delete per fid and keeps going after a failure. It returns -1 if any delete failed and
// 0 for an empty list.
int EthernetMonitor::RemoveCapFdbEntries(const Mac& capMac, const std::vector<unsigned int>& ids)
{
    if (ids.empty()) {
        return 0;
    }
    std::string macText = capMac.ToString();
    std::replace(macText.begin(), macText.end(), ':', '-');
    // The delete command takes eleven "default" arguments after the MAC and id.
    const char* d = "default";
    bool failed = false;
    // The variadic argument list ends with a null pointer cast to const char*.
    for (unsigned int id : ids) {
        const std::string fid = std::to_string(id);
        const int rc = KLIBCExecl(kSsdkSh, KLIBC_EXECL_OPTION_DEFAULT, "fdb", "entry", "del", macText.c_str(),
                                  fid.c_str(), d, d, d, d, d, d, d, d, d, d, d, static_cast<const char*>(nullptr));
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d Fail to delete CAP ssdk fdb entry / fid [%u]", KEST_SRC, __LINE__, id);
            failed = true;
        }
    }
    if (failed) {
        syslog(LOG_ERR, "%s:%d Fail to delete CAP [%s] fdb entry", KEST_SRC, __LINE__, capMac.ToString().c_str());
        return -1;
    }
    return 0;
}

// Rebuilds one Ping6 job per interface in each round. It is called with lock_ held, so the
// interface set and addresses form one consistent snapshot.
void EthernetMonitor::GeneratePingJob()
{
    pingJobs_.clear();
    for (const std::string& name : ethInterfaces_) {
        try {
            pingJobs_.emplace_back(localIP_, defaultGateway_, bridgeMac_, name, "EthernetMonitor@" + name);
        } catch (const std::exception& e) {
            // A bridge MAC that is no MAC: this interface is not pinged.
            syslog(LOG_ERR, "%s:%d Fail to make ping job for [%s]: %s", KEST_SRC, __LINE__, name.c_str(), e.what());
        }
    }
}

// Returns the interface name with the result, so the caller can list which interfaces answered.
std::pair<bool, std::string> EthernetMonitor::PingGatewayTask(const Ping6* job)
{
    return {job->Ping(0), job->GetInterfaceName()};
}

// All pings run at once and each future is waited on before returning. The job pointers into
// pingJobs_ therefore stay valid for as long as any task runs.
void EthernetMonitor::SendPing6ToGateway(std::vector<std::string>& reachable)
{
    reachable.clear();
    std::vector<std::future<std::pair<bool, std::string>>> tasks;
    tasks.reserve(pingJobs_.size());
    for (const Ping6& job : pingJobs_) {
        try {
            tasks.push_back(std::async(std::launch::async, &EthernetMonitor::PingGatewayTask, &job));
        } catch (const std::exception& e) {
            // No thread for this ping: it counts as not answered.
            syslog(LOG_ERR, "%s:%d Failed to get ping result: %s", KEST_SRC, __LINE__, e.what());
        }
    }
    for (auto& task : tasks) {
        try {
            const auto result = task.get();
            if (result.first) {
                reachable.push_back(result.second);
            }
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to get ping result: %s", KEST_SRC, __LINE__, e.what());
        }
    }
}

void EthernetMonitor::ResetPingFailCount()
{
    failCounter_ = 0;
}

void EthernetMonitor::IncrementPingFailCount()
{
    ++failCounter_;
}

// The comparison is strict, so a limit of 3 lets three tolerated rounds stay CONNECTED and the
// fourth turn DISCONNECTED.
bool EthernetMonitor::IsPingFailLimitReached() const
{
    return failCounter_ > kPingFailLimit;
}

// Called with lock_ held; it always returns 0.
int EthernetMonitor::StateTransition(EthernetMonitorState state)
{
    state_ = state;
    return 0;
}

// The first matching rule wins: monitored ports down gives DISCONNECTED; a CAP neighbour or any
// answered ping gives CONNECTED; the CAP in the FDB while DISCONNECTED gives CONNECTED at once.
// The CAP in the FDB, or seen earlier, while CONNECTED is tolerated; otherwise the result is
// DISCONNECTED. Example: ports up, no neighbour, no ping answer, CAP in FDB, currently CONNECTED
// gives a tolerated round, so the state stays CONNECTED until the fail counter passes
// kPingFailLimit. Every confirmed decision resets the counter.
int EthernetMonitor::GetNewState(unsigned int portBits, bool capInFdb, const std::vector<std::string>& reachable,
                                 bool capNeighbour, bool capSeen, EthernetMonitorState current,
                                 EthernetMonitorState& next)
{
    const auto confirmed = [&](EthernetMonitorState state) {
        ResetPingFailCount();
        next = state;
    };
    const auto tolerated = [&]() {
        IncrementPingFailCount();
        if (IsPingFailLimitReached()) {
            ResetPingFailCount();
            next = EthernetMonitorState::DISCONNECTED;
        } else {
            next = EthernetMonitorState::CONNECTED;
        }
    };
    if (!IsMonitoredPortUp(portBits)) {
        confirmed(EthernetMonitorState::DISCONNECTED);
    } else if (capNeighbour || !reachable.empty()) {
        confirmed(EthernetMonitorState::CONNECTED);
    } else if (capInFdb && current == EthernetMonitorState::DISCONNECTED) {
        confirmed(EthernetMonitorState::CONNECTED);
    } else if (capInFdb || capSeen) {
        tolerated();
    } else {
        confirmed(EthernetMonitorState::DISCONNECTED);
    }
    return 0;
}

// Thread entry point that runs the worker loop on the monitor passed in arg.
void* EthernetMonitor::ThreadHelper(void* arg)
{
    if (arg != nullptr) {
        static_cast<EthernetMonitor*>(arg)->StartLoop();
    }
    return nullptr;
}

// Called with the lock held; releases it.
void EthernetMonitor::Leave()
{
    // Clearing both flags lets a later StartDetection create a new worker and lets a waiting
    // StopDetection finish.
    started_ = false;
    stopRequested_ = false;
    pthread_mutex_unlock(&lock_);
}

// Called with lock_ held; pthread_cond_timedwait releases it while waiting. The loop checks the
// flags again after each wakeup, so spurious wakeups go back to waiting. It returns -1 if the
// clock cannot be read or the wait fails; timedOut is true only when the deadline has passed.
int EthernetMonitor::WaitOnCallback(const timespec& deadline, bool& timedOut)
{
    while (!stopRequested_ && !portChange_ && !capNeighbour_) {
        // The deadline lies on the kit's clock; the condition variable waits
        // on the real monotonic clock for what is left of it.
        timespec seamNow{};
        if (Time::MakeTimestamp(seamNow) != 0) {
            return -1;
        }
        // For example, a deadline of 10.5 s with 10.2 s now on the kit's clock leaves 300 ms, so
        // the wait runs until the monotonic clock reads its current value plus 300 ms.
        const std::int64_t left = ToNs(deadline) - ToNs(seamNow);
        if (left <= 0) {
            timedOut = true;
            return 0;
        }
        timespec realNow{};
        clock_gettime(CLOCK_MONOTONIC, &realNow);
        const timespec until = FromNs(ToNs(realNow) + left);
        const int rc = pthread_cond_timedwait(&condition_, &lock_, &until);
        if (rc != 0 && rc != ETIMEDOUT) {
            syslog(LOG_ERR, "%s:%d pthread_cond_timedwait failed [%d]", KEST_SRC, __LINE__, rc);
            return -1;
        }
    }
    timedOut = false;
    return 0;
}

// The worker body. fdbIds, capInFdb and reachable carry over when a round skips the scan.
// GetNewState checks the port bits and the neighbour flag before using them, so values left from
// an earlier round do not decide a skipped round.
int EthernetMonitor::StartLoop()
{
    std::vector<unsigned int> fdbIds;
    bool capInFdb = false;
    std::vector<std::string> reachable;
    EthernetMonitorState lastDecided = EthernetMonitorState::DISCONNECTED;

    pthread_mutex_lock(&lock_);
    if (stopRequested_) {
        Leave();
        return 0;
    }
    for (;;) {
        timespec roundStart{};
        Time::MakeTimestamp(roundStart);
        GeneratePingJob();
        const Mac capMac = capMac_;
        // The event flags are read and cleared before the unlock, so any event that arrives during
        // this round's slow work is seen afterwards.
        const bool roundNeighbour = capNeighbour_;
        portChange_ = false;
        capNeighbour_ = false;
        const bool capSeen = capSeen_;
        pthread_mutex_unlock(&lock_);

        unsigned int portBits = 0;
        bool decide = true;
        // If the port status cannot be read, no decision is made this round. Pings and the FDB
        // scan run only while a monitored port is up and no CAP neighbour event triggered the
        // round.
        if (GetSwitchPortLinkStatus(portBits) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get physical port status", KEST_SRC, __LINE__);
            decide = false;
        } else if (IsMonitoredPortUp(portBits) && !roundNeighbour) {
            SendPing6ToGateway(reachable);
            if (ScanCapFdb(capMac, fdbIds) != 0) {
                decide = false;
            } else {
                capInFdb = !fdbIds.empty();
            }
        }

        pthread_mutex_lock(&lock_);
        bool nextRoundNow = false;
        if (stopRequested_) {
            syslog(LOG_DEBUG, "%s:%d Detection stopped, leaving worker", KEST_SRC, __LINE__);
            Leave();
            return 0;
        }
        // An event during the round means its results may predate the event, so they are dropped
        // and the next round starts at once.
        if (portChange_) {
            syslog(LOG_DEBUG, "%s:%d Port change event received, directly starting next round", KEST_SRC, __LINE__);
            nextRoundNow = true;
        } else if (capNeighbour_) {
            syslog(LOG_DEBUG, "%s:%d CAP new neighbor event received, directly starting next round", KEST_SRC,
                   __LINE__);
            nextRoundNow = true;
        }

        if (!nextRoundNow) {
            if (decide) {
                const EthernetMonitorState before = state_;
                EthernetMonitorState next = before;
                GetNewState(portBits, capInFdb, reachable, roundNeighbour, capSeen, before, next);
                StateTransition(next);
                lastDecided = next;
                // Callbacks are copied and called without lock_, so a callback that takes lock_
                // again, for example through RemoveCallback, does not deadlock.
                const auto callbacks = callbacks_;
                pthread_mutex_unlock(&lock_);
                if (next != before) {
                    syslog(LOG_INFO, "%s:%d Ethernet state change to [%s]", KEST_SRC, __LINE__,
                           EthernetMonitorStateText(next));
                    // The ids are those of the last successful scan, which may come from an
                    // earlier round.
                    if (next == EthernetMonitorState::DISCONNECTED) {
                        RemoveCapFdbEntries(capMac, fdbIds);
                    }
                    for (const auto& [name, callback] : callbacks) {
                        try {
                            callback(next);
                        } catch (const std::exception& e) {
                            syslog(LOG_ERR, "%s:%d Callback [%s] failed: %s", KEST_SRC, __LINE__, name.c_str(),
                                   e.what());
                        } catch (...) {
                            syslog(LOG_ERR, "%s:%d Callback [%s] failed with an unknown exception", KEST_SRC,
                                   __LINE__, name.c_str());
                        }
                    }
                }
                pthread_mutex_lock(&lock_);
            }

            // capSeen_ records that a CAP neighbour event came since the last DISCONNECTED
            // decision; GetNewState uses it to tolerate rounds without a ping answer.
            if (roundNeighbour) {
                capSeen_ = true;
            } else if (lastDecided == EthernetMonitorState::DISCONNECTED) {
                capSeen_ = false;
            }

            if (stopRequested_) {
                syslog(LOG_DEBUG, "%s:%d Detection stopped, leaving worker", KEST_SRC, __LINE__);
                Leave();
                return 0;
            }
            if (portChange_) {
                syslog(LOG_DEBUG, "%s:%d Port change event received, directly starting next round", KEST_SRC,
                       __LINE__);
            } else if (capNeighbour_) {
                syslog(LOG_DEBUG, "%s:%d CAP new neighbor event received, directly starting next round", KEST_SRC,
                       __LINE__);
            } else if (!Time::IsTimeoutMS(roundStart, intervalMs_)) {
                // For example, intervalMs_ of 2500 gives roundStart plus 2 s plus 500,000,000 ns.
                const std::int64_t deadlineNs =
                    ToNs(roundStart) + static_cast<std::int64_t>(intervalMs_ / 1000) * kNsPerSecond +
                    static_cast<std::int64_t>(intervalMs_ % 1000) * 1000000;
                bool timedOut = false;
                if (WaitOnCallback(FromNs(deadlineNs), timedOut) != 0) {
                    syslog(LOG_ERR, "%s:%d Fail to wait on condition variable", KEST_SRC, __LINE__);
                }
            }
        }

        // Covers a stop requested during the wait. lock_ is held here when the next round begins.
        if (stopRequested_) {
            Leave();
            return 0;
        }
    }
}

}  // namespace KEST::MESH::SDK::Monitor
