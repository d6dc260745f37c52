/*
 * Keeps the bridge's own MAC address present as a permanent entry in the bridge's forwarding
 * database. The constructor resolves the bridge's interface index and MAC. StartLoop starts a
 * thread that runs CheckLoop: each period it dumps the AF_BRIDGE neighbour entries mastered by the
 * bridge, sorts them through BridgeFdbEntryFilter into a CheckContext, and re-adds the entry with
 * RTM_NEWNEIGH when it is missing. apiLock_ serializes the public start and stop calls, and
 * stateLock_ guards stopRequested_, the flag shared with the worker. StopLoop sets that flag and
 * joins the thread, which sees it only after its current sleep ends.
 */
#include "kestmesh/monitor/bridge_monitor.hpp"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/ether.h>
#include <sys/socket.h>
#include <syslog.h>

#include <cstring>
#include <exception>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"
#include "libnetlink/libnetlink.h"

namespace KEST::MESH::SDK::Monitor {

namespace {

using Exception::ExceptionLocation;
using Exception::RuntimeException;

#define BRIDGE_MONITOR_LOCATION ExceptionLocation(KEST_SRC, __func__, __LINE__)

constexpr std::size_t kNeighMessageLength = NLMSG_LENGTH(sizeof(ndmsg));  // 28

// The attribute table of one FDB entry, indexed by type up to NDA_MASTER + 1.
constexpr int kMaxNeighAttribute = 10;

}  // namespace

// Fails before any thread exists. if_nametoindex returns 0 for an unknown name, which gives
// InvalidArgumentException; a MAC that cannot be read gives RuntimeException.
BridgeMonitor::BridgeMonitor(const std::string& bridgeName)
{
    bridgeIndex_ = if_nametoindex(bridgeName.c_str());
    if (bridgeIndex_ == 0) {
        throw Exception::InvalidArgumentException(BRIDGE_MONITOR_LOCATION,
                                                  "Interface [" + bridgeName + "] does not exist");
    }
    if (Utils::GetIfMAC(bridgeName, bridgeMac_) != 0) {
        throw RuntimeException(BRIDGE_MONITOR_LOCATION, "Fail to get [" + bridgeName + "] MAC address");
    }
}

// Stops and joins the worker. Any exception is only logged, because it must not leave a
// destructor.
BridgeMonitor::~BridgeMonitor()
{
    try {
        _StopLoop();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception in destructor: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unhandled and unknown exception in destructor", KEST_SRC, __LINE__);
    }
}

// Holds apiLock_ so that concurrent start and stop calls cannot interleave their checks of
// running_. A false result from RunWithLock is raised as a RuntimeException.
void BridgeMonitor::StartLoop()
{
    if (!RunWithLock(apiLock_, [this] { _StartLoop(); })) {
        throw RuntimeException(BRIDGE_MONITOR_LOCATION, "Fail to start listening");
    }
}

void BridgeMonitor::StopLoop()
{
    if (!RunWithLock(apiLock_, [this] { _StopLoop(); })) {
        throw RuntimeException(BRIDGE_MONITOR_LOCATION, "Fail to stop listening");
    }
}

// Does nothing when already running. running_ is read here without stateLock_, because callers
// reach this under apiLock_.
int BridgeMonitor::_StartLoop()
{
    if (running_) {
        return 0;
    }
    // stopRequested_ is cleared while stateLock_ is still held. The new thread reads the flag
    // under the same lock, so it cannot see a stale true left by an earlier stop before the flag
    // is reset.
    const bool locked = RunWithLock(stateLock_, [this] {
        if (Utils::CreatePThread(&thread_, &BridgeMonitor::LoopTask, this, false, Utils::kLoopStackSize) != 0) {
            throw RuntimeException(BRIDGE_MONITOR_LOCATION, "Fail to start listening thread");
        }
        stopRequested_ = false;
    });
    if (!locked) {
        throw RuntimeException(BRIDGE_MONITOR_LOCATION, "Fail to start socket IO thread");
    }
    running_ = true;
    return 0;
}

// Does nothing when not running. The join can block for up to a full check period, because the
// worker reads the flag only after its sleep.
int BridgeMonitor::_StopLoop()
{
    if (!running_) {
        return 0;
    }
    if (!RunWithLock(stateLock_, [this] { stopRequested_ = true; })) {
        throw RuntimeException(BRIDGE_MONITOR_LOCATION, "Fail to stop socket IO thread");
    }
    JoinIOThread();
    running_ = false;
    return 0;
}

// Joins the worker and throws with pthread_join's error code if the join fails.
int BridgeMonitor::JoinIOThread()
{
    const int rc = pthread_join(thread_, nullptr);
    if (rc != 0) {
        throw RuntimeException(BRIDGE_MONITOR_LOCATION,
                               "Fail to join socket IO thread, ret: [" + std::to_string(rc) + "]");
    }
    return 0;
}

// Thread entry point. Any exception from CheckLoop is logged here so that none escapes the thread;
// the thread then ends through pthread_exit.
void* BridgeMonitor::LoopTask(void* arg)
{
    if (arg != nullptr) {
        try {
            static_cast<BridgeMonitor*>(arg)->CheckLoop();
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Unhandled exception occured, terminating socket IO thread: %s", KEST_SRC,
                   __LINE__, e.what());
        } catch (...) {
            syslog(LOG_ERR, "%s:%d Unhandled and unknown exception occured, terminating socket IO thread", KEST_SRC,
                   __LINE__);
        }
    }
    syslog(LOG_INFO, "%s:%d socket IO thread terminated", KEST_SRC, __LINE__);
    pthread_exit(nullptr);
}

// Callback for rtnl_dump_filter_nc, called once per dumped message. It returns 0 to go on and -1
// to abort the dump when a neighbour message is too short to hold an ndmsg. The first dump, while
// portFixed is false, records the ifindex of the first permanent entry that carries the bridge
// MAC. Later dumps set present when such an entry is found on that same ifindex.
int BridgeMonitor::BridgeFdbEntryFilter(nlmsghdr* message, void* arg)
{
    auto* context = static_cast<CheckContext*>(arg);
    if (message->nlmsg_type != RTM_NEWNEIGH && message->nlmsg_type != RTM_DELNEIGH) {
        return 0;
    }
    if (message->nlmsg_len < kNeighMessageLength) {
        return -1;
    }
    const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(message));
    if (entry->ndm_family != AF_BRIDGE) {
        return 0;
    }
    rtattr* table[kMaxNeighAttribute + 1];
    // Attributes start at the aligned end of the ndmsg header and run to nlmsg_len, so the table
    // receives only this entry's attributes.
    parse_rtattr(table, kMaxNeighAttribute,
                 reinterpret_cast<rtattr*>(reinterpret_cast<char*>(message) + NLMSG_ALIGN(kNeighMessageLength)),
                 static_cast<int>(message->nlmsg_len - NLMSG_ALIGN(kNeighMessageLength)));
    // Only permanent entries that have both a link-layer address and a master are considered.
    if (table[NDA_LLADDR] == nullptr || table[NDA_MASTER] == nullptr || entry->ndm_state != NUD_PERMANENT) {
        return 0;
    }
    // A shorter link-layer address cannot be the bridge's.
    if (RTA_PAYLOAD(table[NDA_LLADDR]) < sizeof(context->mac)) {
        return 0;
    }
    const bool sameMac = std::memcmp(RTA_DATA(table[NDA_LLADDR]), context->mac, sizeof(context->mac)) == 0;
    // context outlives each dump inside CheckLoop, so once portFixed is set it stays set for the
    // life of the thread.
    if (!context->portFixed) {
        if (sameMac) {
            context->port = entry->ndm_ifindex;
            context->portFixed = true;
        }
        return 0;
    }
    if (entry->ndm_ifindex == context->port && sameMac) {
        context->present = true;
    }
    return 0;
}

void BridgeMonitor::CheckLoop()
{
    // Opened with no multicast groups, so the handle serves only request and response traffic.
    rtnl_handle handle{};
    if (rtnl_open(&handle, 0) < 0) {
        throw RuntimeException(BRIDGE_MONITOR_LOCATION, "Cannot open netlink");
    }
    try {
        // An AF_BRIDGE ifinfomsg carrying IFLA_MASTER set to the bridge's index restricts the dump
        // to FDB entries whose master is this bridge. buffer leaves room for that attribute.
        struct {
            nlmsghdr header;
            ifinfomsg link;
            char buffer[256];
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        request.link.ifi_family = AF_BRIDGE;
        addattr32(&request.header, sizeof(request), IFLA_MASTER, bridgeIndex_);
        // Counts everything after the netlink header: the ifinfomsg plus the IFLA_MASTER
        // attribute. rtnl_dump_request builds its own header around this payload.
        const int payloadLength = static_cast<int>(request.header.nlmsg_len - NLMSG_HDRLEN);

        CheckContext context;
        ether_addr binary{};
        // The text MAC is converted once into six raw bytes for memcmp in the filter. A failure
        // throws, which ends the thread through the catch below.
        if (ether_aton_r(bridgeMac_.ToCString(), &binary) == nullptr) {
            throw RuntimeException(BRIDGE_MONITOR_LOCATION,
                                   std::string("ether_aton failed on [") + bridgeMac_.ToCString() + "]");
        }
        std::memcpy(context.mac, binary.ether_addr_octet, sizeof(context.mac));

        // Each round dumps, checks, re-adds if needed, sleeps, then tests the stop flag. A failed
        // dump is only logged and retried in the next round.
        for (;;) {
            if (rtnl_dump_request(&handle, RTM_GETNEIGH, &request.link, payloadLength) < 0) {
                syslog(LOG_ERR, "%s:%d Cannot send dump request", KEST_SRC, __LINE__);
            } else {
                // present is reset every round, but the port found in the first dump is kept.
                context.present = false;
                if (rtnl_dump_filter_nc(&handle, &BridgeMonitor::BridgeFdbEntryFilter, &context, 0) < 0) {
                    syslog(LOG_ERR, "%s:%d Dump terminated", KEST_SRC, __LINE__);
                } else {
                    // If a complete dump never showed the bridge MAC, the throw ends monitoring
                    // for good: the catch below logs it and closes the handle.
                    if (!context.portFixed) {
                        throw RuntimeException(
                            BRIDGE_MONITOR_LOCATION,
                            "local mac address not found, bridge monitor init fail, ignore bridge fdb monitor");
                    }
                    if (!context.present) {
                        syslog(LOG_ERR, "%s:%d local mac address not found, add bridge local mac address to fdb entry",
                               KEST_SRC, __LINE__);
                        struct {
                            nlmsghdr header;
                            ndmsg neigh;
                            char buffer[16];
                        } add{};
                        // A bare ndmsg targeting the recorded port, followed by an NDA_LLADDR
                        // attribute that holds the bridge MAC.
                        add.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
                        add.header.nlmsg_type = RTM_NEWNEIGH;
                        // NLM_F_APPEND without NLM_F_EXCL: the kernel also
                        // accepts it while a stale copy of the entry exists.
                        add.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_APPEND;
                        add.neigh.ndm_family = AF_BRIDGE;
                        add.neigh.ndm_ifindex = context.port;
                        add.neigh.ndm_state = NUD_NOARP | NUD_PERMANENT;
                        // A port's entry is added through its master, the
                        // bridge; an entry on the bridge device itself has no
                        // master, and the kernel takes it only as the bridge's
                        // own (NTF_SELF).
                        add.neigh.ndm_flags =
                            static_cast<unsigned int>(context.port) == bridgeIndex_ ? NTF_SELF : NTF_MASTER;
                        addattr_l(&add.header, sizeof(add), NDA_LLADDR, context.mac, sizeof(context.mac));
                        // No reply buffer is requested. A failure is only logged; present stays
                        // false, so the add is tried again next round.
                        if (rtnl_talk(&handle, &add.header, nullptr) < 0) {
                            syslog(LOG_ERR, "%s:%d Cannot call rtnl_talk\n", KEST_SRC, __LINE__);
                            syslog(LOG_ERR,
                                   "%s:%d cannot add local mac address to fdb entry, local bridge may not perform "
                                   "normally",
                                   KEST_SRC, __LINE__);
                        }
                    }
                }
            }

            // A failed sleep is logged and the loop goes on, so such a round can follow the
            // previous one without any wait.
            if (Time::SleepSeconds(kCheckPeriodSeconds) != 0) {
                syslog(LOG_ERR, "%s:%d nanosleep fail", KEST_SRC, __LINE__);
            }
            bool stop = false;
            // The stop flag is read under stateLock_, the same lock _StopLoop writes it under.
            if (!RunWithLock(stateLock_, [&] { stop = stopRequested_; })) {
                throw RuntimeException(BRIDGE_MONITOR_LOCATION, "Fail to check if thread need to stop");
            }
            if (stop) {
                break;
            }
        }
    } catch (const std::exception& e) {
        // Catches anything thrown inside the loop, so rtnl_close below always runs before the
        // thread ends.
        syslog(LOG_ERR, "%s:%d Unhandled exception: %s", KEST_SRC, __LINE__, e.what());
    }
    rtnl_close(&handle);
}

}  // namespace KEST::MESH::SDK::Monitor
