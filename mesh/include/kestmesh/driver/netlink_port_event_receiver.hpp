#pragma once
// Switch-port link changes. A kernel module announces each change of an
// Ethernet switch port as a generic netlink message of the family
// "kest_port_event" on its multicast group "status_change":
//   command 1 ("status_change"), attribute 1 = port id (u8),
//   attribute 2 = link state (u8, non-zero means up).
// NetlinkPortEventReceiver joins that group through libnl, receives on a
// thread of its own and hands each (port, link up) pair to its handlers;
// NetlinkPortEventHelper forwards them to one callback of its owner.
//
// Messages not sent by the kernel are dropped. Handlers and the callback run
// on the receive thread, one event at a time, with the handler lock held: they
// must not register handlers or start or stop the loop of the same receiver.

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <netlink/genl/mngt.h>

#include "kestmesh/driver/descriptor_identity.hpp"
#include "kestmesh/driver/netlink_handler.hpp"

struct nl_sock;
struct nl_msg;

namespace KEST::MESH::SDK::Driver {

class NetlinkPortEventReceiver {
public:
    using Event = std::pair<unsigned char, bool>;
    using Handler = NetlinkHandler<Event>;

    static constexpr const char* kFamilyName = "kest_port_event";
    static constexpr const char* kStatusChangeGroupName = "status_change";
    static constexpr int kStatusChangeCommand = 1;
    static constexpr int kPortIdAttribute = 1;
    static constexpr int kPortLinkAttribute = 2;
    // How long one select() of the receive thread waits before it waits again
    // (through the kit's time seam).
    static constexpr unsigned int kSelectSeconds = 6;

    NetlinkPortEventReceiver();
    // Stops a running loop and releases the set-up.
    virtual ~NetlinkPortEventReceiver();
    NetlinkPortEventReceiver(const NetlinkPortEventReceiver&) = delete;
    NetlinkPortEventReceiver& operator=(const NetlinkPortEventReceiver&) = delete;

    // 0, or a negative libnl code; nothing stays allocated on failure.
    int Initialize();
    // Leaves the group and releases the socket; a socket whose descriptor
    // number no longer names it is neither used nor closed.
    void Terminate();

    // 0 or -1. Each successful start is paired with one StopLoop; a start
    // while the receive thread runs is refused. A thread that ended on its own
    // (its socket was closed under it, or cannot be read) is joined first and
    // a new socket set up.
    int StartLoop();
    // Always 0.
    int StopLoop();

    // -1 when the same handler is registered, or it holds nothing callable.
    int RegisterPortChangeHandler(const Handler& handler);
    int UnregisterPortChangeHandler(const Handler& handler);

    int GetFd();
    int ReceiveEvent();
    int HandleMsg(nl_msg* message);
    int AnalysisNetlinkMessage(genl_cmd* command, genl_info* info);
    int HandlePortChangeEvent(unsigned char portId, bool linkUp);
    void PrepareOpsAndCmds(int familyId);
    // PrepareOpsAndCmds, then the family registered with libnl's generic
    // netlink layer so HandleMsg can parse its messages; libnl's result.
    int RegisterFamily(int familyId);
    int UnregisterFamily();
    static std::string GetNlError(int code);

    static void* LoopTask(void* arg);
    void _Loop();

    // The callbacks given to libnl; arg is the receiver.
    static int PortEventMessageCallback(nl_msg* message, void* arg);
    static int PortEventCommandParser(nl_cache_ops* ops, genl_cmd* command, genl_info* info, void* arg);

private:
    int InitializeImpl();

    bool initialized_ = false;
    nl_sock* socket_ = nullptr;
    // What the socket's descriptor named when it was connected.
    DescriptorIdentity identity_;
    genl_ops ops_{};
    genl_cmd command_{};
    bool familyRegistered_ = false;
    pthread_t thread_{};
    // A thread was started and not yet joined (under the API mutex).
    bool threadStarted_ = false;
    // Set by the thread when its loop ended on its own.
    std::atomic<bool> loopEnded_{false};
    // The loop found the number no longer naming the socket: it must not be
    // used or closed. Written by the thread before loopEnded_.
    bool socketLost_ = false;
    pthread_mutex_t apiMutex_;
    pthread_mutex_t handlerMutex_;
    std::vector<Handler> handlers_;
};

class NetlinkPortEventHelper : public NetlinkPortEventReceiver {
public:
    using Callback = std::function<void(std::shared_ptr<const Event>)>;

    NetlinkPortEventHelper();
    ~NetlinkPortEventHelper() override;

    // A null pointer (or an empty function) empties the slot, like
    // UnsetPortChangeCallback.
    void SetPortChangeCallback(std::shared_ptr<Callback> callback);
    void UnsetPortChangeCallback();

    bool StartLoop();
    bool StopLoop();

    using NetlinkPortEventReceiver::HandlePortChangeEvent;
    void HandlePortChangeEvent(std::shared_ptr<const Event> event);

private:
    int AddPortChangeEventHandler();

    std::mutex callbackMutex_;
    std::shared_ptr<Callback> callback_;
};

}  // namespace KEST::MESH::SDK::Driver
