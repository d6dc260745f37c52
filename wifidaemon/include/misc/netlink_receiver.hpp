#pragma once

// The Wi-Fi driver's wireless events, received over rtnetlink.
//
// The driver reports station associations and departures, the end of the
// weather-radar channels' pre-CAC, the radio that ran out of DFS channels,
// and (through an ebtables netlink target) the station to block for flooding
// broadcasts, as Wireless Extensions events inside the IFLA_WIRELESS
// attribute of RTM_NEWLINK / RTM_DELLINK messages on the RTMGRP_LINK group.
// The receiver listens for them on a thread of its own and turns them into
// four callbacks, all run on that thread in the order of the events.
//
// Only datagrams sent by the kernel are handled, and every length in them is
// checked before it is used: a message, attribute or event that is too short
// or claims more bytes than there are ends the walk it is in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "kestwifi/mac_address.hpp"

namespace KEST::Wifi::Daemon {

class NetlinkReceiver {
public:
    using MACCallback = std::function<void(const KEST::Wifi::Util::MACAddress&)>;
    using PreCACCallback = std::function<void()>;
    // Asked on the receive thread for an interface index outside the set
    // given to StartNonBlockingReceive: true when that interface is to be
    // watched now (an access point brought up after the start).
    using WatchedNow = std::function<bool(unsigned int)>;

    // One event found in a datagram, as handed to an EventSink.
    struct Event {
        enum class Kind {
            Associate,              // mac
            Deassociate,            // mac
            PreCACCompleted,        // nothing
            Block,                  // text: the MAC address text of the flooding station
            DFSChannelUnavailable,  // text: the reporting interface's name
            InvalidBlock,           // length: the bad MAC text length
            InvalidDFS,             // length: the bad interface name length
        };
        Kind kind = Kind::Associate;
        unsigned int index = 0;  // the interface index of the link message
        KEST::Wifi::Util::MACAddress mac;
        std::string text;
        long length = 0;
    };
    using IndexFilter = std::function<bool(unsigned int)>;
    using EventSink = std::function<void(const Event&)>;

    // Throws KEST::Wifi::RuntimeError when any callback is empty.
    NetlinkReceiver(const MACCallback& associate, const MACCallback& deassociate, const MACCallback& block,
                    const PreCACCallback& preCACCompleted);
    ~NetlinkReceiver();

    NetlinkReceiver(const NetlinkReceiver&) = delete;
    NetlinkReceiver& operator=(const NetlinkReceiver&) = delete;

    // Starts the receive thread on the interfaces `indexes`; does nothing
    // (and keeps the first set) when already started.
    void StartNonBlockingReceive(const std::set<unsigned int>& indexes);
    // The same, and an index outside `indexes` is also watched when
    // `isWatchedNow` answers true for it at the time of the event. An
    // exception from `isWatchedNow` is logged and that message is dropped.
    // `isWatchedNow` runs on the receive thread, so it must not wait for
    // anything held while StopNonBlockingReceive runs.
    void StartNonBlockingReceive(const std::set<unsigned int>& indexes, WatchedNow isWatchedNow);
    // Stops and joins the receive thread; does nothing when not started.
    // Prompt: the thread is woken, not left to its receive timeout. Must not
    // be called from a callback (it joins the thread the callback runs on).
    void StopNonBlockingReceive();

    // Handles one datagram as the receive thread does after checking that
    // the kernel sent it: the events of watched interfaces go to the
    // callbacks (and the DFS report to the event log and the
    // administrators). Exceptions of the callbacks pass through and end the
    // datagram. Uses the watched set of the current start.
    void HandleDatagram(const void* data, std::size_t length) const;

    // Walks the netlink messages of one datagram and hands each wireless
    // event of an interface for which `watched` answers true to `sink`, in
    // order. Never reads outside [data, data + length). An exception of
    // `watched` or `sink` passes through and ends the walk.
    static void ParseDatagram(const void* data, std::size_t length, const IndexFilter& watched,
                              const EventSink& sink);

    // How long one wait for a datagram lasts before the stop request is
    // looked at again (a stop also wakes the wait at once).
    static constexpr int kReceiveTimeoutSeconds = 6;
    static constexpr std::size_t kBufferSize = 8192;

private:
    void ReceiveTask(std::future<void> stop, int wakeFd) const;
    void ReceiveEvent(int socket, int wakeFd) const;
    bool IsWatched(unsigned int index) const;
    void Dispatch(const Event& event) const;
    void HandleDFSChannelUnavailable(const std::string& interface) const;

    MACCallback associate_;
    MACCallback deassociate_;
    MACCallback block_;
    PreCACCallback preCACCompleted_;
    std::mutex startStopMutex_;
    std::thread receiveThread_;
    std::promise<void> stopPromise_;
    bool isRunning_ = false;
    std::set<unsigned int> watchedIndexes_;
    // Written only while no receive thread runs, like the watched set.
    WatchedNow isWatchedNow_;
    // Written by a stop to wake the receive thread's wait; -1 when none.
    int wakeFd_ = -1;
};

}  // namespace KEST::Wifi::Daemon
