#pragma once
// KEST::MESH::SDK::Driver::NetlinkReceiver: listens on a routing-netlink socket
// for the kernel's link, neighbour and IPv6 address notifications and for the
// platform's bridge-change messages (types 201 and 202, laid out like
// RTM_NEWLINK), on a receive thread of its own. Each notification is cut into
// the piece its subscribers want, copied once into a shared read-only byte
// vector and handed to every handler of that kind, in registration order:
//
//   wireless     each IFLA_WIRELESS attribute of RTM_NEWLINK (its data)
//   new link     each IFLA_IFNAME attribute of RTM_NEWLINK (the name, NUL kept)
//   new neigh    every RTM_NEWNEIGH message, whole
//   IPv6 addr    every RTM_NEWADDR message, whole
//   bridge       the name of the interface in each IFLA_MASTER attribute of a
//                bridge-change message (no NUL; empty when no such interface)
//
// Only datagrams from the kernel are read; anything another process sends to
// the socket is dropped unread. Handlers run on the receive thread with the
// handler lock held, so they must not register or unregister handlers of the
// same receiver. A handler that throws is logged and the others still run.
//
// Results: 0 on success, -1 after a log line. The owner pairs each StartLoop
// with one StopLoop; a StartLoop while the thread runs is refused, since a
// second thread could never be stopped. Destruction stops a running loop.

#include <pthread.h>
#include <linux/netlink.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "kestmesh/driver/descriptor_identity.hpp"
#include "kestmesh/driver/netlink_handler.hpp"

namespace KEST::MESH::SDK::Driver {

class NetlinkReceiver {
public:
    using Handler = NetlinkHandler<std::vector<char>>;

    // The platform's bridge-change message types.
    static constexpr unsigned short kBridgeChangeTypeA = 201;
    static constexpr unsigned short kBridgeChangeTypeB = 202;
    // RTMGRP_LINK | RTMGRP_NEIGH | RTMGRP_IPV6_IFADDR.
    static constexpr unsigned int kGroups = 0x105;
    static constexpr std::size_t kReceiveBufferSize = 4096;
    // How long one select() of the receive thread waits before it waits again
    // (through the kit's time seam).
    static constexpr unsigned int kSelectSeconds = 6;

    NetlinkReceiver();
    ~NetlinkReceiver();
    NetlinkReceiver(const NetlinkReceiver&) = delete;
    NetlinkReceiver& operator=(const NetlinkReceiver&) = delete;

    // Opens and binds the socket unless already started, then starts the
    // receive thread; -1 while a receive thread runs. A thread that ended on
    // its own (its socket was closed under it, or cannot be read) is joined
    // first and a new socket opened.
    int StartLoop();
    // Cancels and joins the thread, closes the socket: never a descriptor
    // number that no longer names it. Always 0.
    int StopLoop();

    // -1 when an equal handler is already in the list, or the handler holds
    // nothing callable.
    int RegisterWirelessHandler(const Handler& handler);
    int RegisterNewLinkHandler(const Handler& handler);
    int RegisterNewNeighHandler(const Handler& handler);
    int RegisterBridgeChangeHandler(const Handler& handler);
    int RegisterIPv6NewAddrHandler(const Handler& handler);
    // -1 when no equal handler is in the list.
    int UnregisterWirelessHandler(const Handler& handler);
    int UnregisterNewLinkHandler(const Handler& handler);
    int UnregisterNewNeighHandler(const Handler& handler);
    int UnregisterBridgeChangeHandler(const Handler& handler);
    int UnregisterIPv6NewAddrHandler(const Handler& handler);

    // The socket's descriptor, -1 while none is open.
    int GetFd() const { return socket_; }

    // Walks the messages of one datagram and dispatches them; what the receive
    // thread does with each datagram it accepts. Malformed or truncated
    // messages end the walk silently.
    void DispatchDatagram(const char* data, std::size_t length);

private:
    int Initialize();
    // Closes the socket when the number still names it, and forgets it.
    void ReleaseSocket();
    static void* LoopTask(void* arg);
    void _Loop();
    // 0, or -1 after a failed read, whose errno (-1 for an empty read) goes to
    // receiveError.
    int AnalysisNetlinkMessage(int* receiveError = nullptr);
    int HandleNewLinkEvent(const nlmsghdr* message);
    int HandleNewNeighEvent(const nlmsghdr* message);
    int HandleIPv6NewAddrEvent(const nlmsghdr* message);
    int HandleBridgeChangeEvent(const nlmsghdr* message);

    int Register(std::vector<Handler>& list, const Handler& handler);
    int Unregister(std::vector<Handler>& list, const Handler& handler);
    void Dispatch(std::vector<Handler>& list, const char* data, std::size_t length);

    bool started_ = false;
    int socket_ = -1;
    // What socket_ named when it was opened.
    DescriptorIdentity identity_;
    pthread_t thread_{};
    // A thread was started and not yet joined.
    bool threadStarted_ = false;
    // Set by the thread when its loop ended on its own.
    std::atomic<bool> loopEnded_{false};
    // The loop found the number no longer naming the socket: it is not ours
    // to close. Written by the thread before loopEnded_.
    bool socketLost_ = false;
    pthread_mutex_t handlerLock_;
    std::vector<Handler> wirelessHandlers_;
    std::vector<Handler> newLinkHandlers_;
    std::vector<Handler> newNeighHandlers_;
    std::vector<Handler> bridgeChangeHandlers_;
    std::vector<Handler> ipv6NewAddrHandlers_;
};

}  // namespace KEST::MESH::SDK::Driver
