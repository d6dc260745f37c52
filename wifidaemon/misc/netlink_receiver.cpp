/*
 * Runs a background thread that listens on a netlink route socket bound to the link group. It
 * hands each datagram the kernel sends to ParseDatagram and turns the parsed events into calls of
 * the four callbacks given at construction. StartNonBlockingReceive and StopNonBlockingReceive
 * share one mutex and check isRunning_, so a second start or stop does nothing. A stop fulfils a
 * promise the thread polls and writes to an eventfd, which ends the thread's poll wait early. An
 * interface counts as watched if its index is in the fixed set, or else if the optional live
 * predicate accepts it, and DFS events also run an external notification command.
 */
#include "misc/netlink_receiver.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/socket.hpp"
#include "misc/log_handler.hpp"
#include "utils/exec.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using KEST::Wifi::Util::MACAddress;

namespace {

// Same tags as the parser's; here they only name the event in the invalid-length log lines of
// Dispatch.
constexpr char kBlockTag[] = "wireless.deny.ether.host";
constexpr char kDFSTag[] = "dfs.channel.unavailable ";
// The %s receives the shell-quoted band name in HandleDFSChannelUnavailable; the rest of the
// command line is fixed.
constexpr const char* kNotifyFormat =
    "/usr/kest/bin/kestpvxnotify @administrators pvxnotify:system_event "
    "router_wireless:dfs_channel_unavailable %s";

}  // namespace

NetlinkReceiver::NetlinkReceiver(const MACCallback& associate, const MACCallback& deassociate,
                                 const MACCallback& block, const PreCACCallback& preCACCompleted)
    : associate_(associate), deassociate_(deassociate), block_(block), preCACCompleted_(preCACCompleted)
{
    // All four callbacks must be non-empty, because Dispatch calls them without checking.
    if (!associate_ || !deassociate_ || !block_ || !preCACCompleted_) {
        throw RuntimeError("Failed to construct NetlinkReceiver with empty callback function.");
    }
}

// Stops and joins the receive thread before the members it reads (callbacks, watched set) are
// destroyed; failures are only logged, since an exception must not leave a destructor.
NetlinkReceiver::~NetlinkReceiver()
{
    try {
        StopNonBlockingReceive();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to destruct receiver, error: %s.", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to destruct receiver, Unknown Error.", KEST_SRC, __LINE__);
    }
}

// With no live predicate, only the given indexes count as watched.
void NetlinkReceiver::StartNonBlockingReceive(const std::set<unsigned int>& indexes)
{
    StartNonBlockingReceive(indexes, WatchedNow());
}

// The watched set and predicate are written before the thread starts, so ReceiveTask reads them
// without a lock, and isRunning_ is set only once the thread exists. A call while running keeps
// the first call's indexes.
void NetlinkReceiver::StartNonBlockingReceive(const std::set<unsigned int>& indexes, WatchedNow isWatchedNow)
{
    std::lock_guard<std::mutex> lock(startStopMutex_);
    if (isRunning_) {
        return;
    }
    watchedIndexes_ = indexes;
    isWatchedNow_ = std::move(isWatchedNow);
    // Without the wake-up descriptor a stop still works, only later: at the
    // end of the current receive wait.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create the stop event of the receiver, errno: %d.", KEST_SRC, __LINE__,
               errno);
    }
    // A fresh promise for each start: a promise can be satisfied only once, and the previous stop
    // already set the old one.
    stopPromise_ = std::promise<void>();
    std::future<void> stop = stopPromise_.get_future();
    // If the thread cannot be created, the eventfd is closed and the exception rethrown with
    // isRunning_ still false, so a later start can try again.
    try {
        receiveThread_ = std::thread(&NetlinkReceiver::ReceiveTask, this, std::move(stop), wakeFd_);
    } catch (...) {
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
            wakeFd_ = -1;
        }
        throw;
    }
    isRunning_ = true;
}

void NetlinkReceiver::StopNonBlockingReceive()
{
    std::lock_guard<std::mutex> lock(startStopMutex_);
    if (!isRunning_) {
        return;
    }
    isRunning_ = false;
    // The promise is set before the thread is woken, so the loop check in ReceiveTask sees the
    // future ready when poll returns. The eventfd is closed only after join, because the thread
    // polls on it until then.
    stopPromise_.set_value();
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // Cannot fail short of an overflowing counter; the wait's timeout
        // still ends the thread if it did.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
    receiveThread_.join();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

// Each pass of the loop waits at most kReceiveTimeoutSeconds in ReceiveEvent, which bounds how
// late a stop is seen when there is no wake descriptor.
void NetlinkReceiver::ReceiveTask(std::future<void> stop, int wakeFd) const
{
    // Nothing may leave a thread body: the daemon would end. A socket that
    // cannot be set up leaves the receiver deaf until it is restarted.
    try {
        KEST::Wifi::Util::Socket socket(AF_NETLINK, SOCK_DGRAM, NETLINK_ROUTE);
        const int reuse = 1;
        if (::setsockopt(socket.GetFd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
            throw RuntimeError("Failed to setsockopt with error: %d", errno);
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_pid = 0;
        // Subscribes to the kernel's link notifications, the RTM_NEWLINK and RTM_DELLINK messages
        // that ParseDatagram walks.
        address.nl_groups = RTMGRP_LINK;
        if (::bind(socket.GetFd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw RuntimeError("Failed to bind RTMGRP_LINK with error: %d", errno);
        }
        // A zero wait_for only tests the future; the blocking wait happens in ReceiveEvent's poll.
        while (stop.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // An error in one receive is logged and the loop goes on, so one bad message does not
            // end the thread.
            try {
                ReceiveEvent(socket.GetFd(), wakeFd);
            } catch (const std::exception& e) {
                syslog(LOG_ERR, "%s:%d Failed to receive task, error: %s.", KEST_SRC, __LINE__, e.what());
            } catch (...) {
                syslog(LOG_ERR, "%s:%d Failed to receive task, Unknown error.", KEST_SRC, __LINE__);
            }
        }
        socket.Close();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to start receive task, no wireless event is received, error: %s.", KEST_SRC,
               __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to start receive task, no wireless event is received, Unknown error.",
               KEST_SRC, __LINE__);
    }
}

void NetlinkReceiver::ReceiveEvent(int socket, int wakeFd) const
{
    // poll rather than select: a descriptor number above FD_SETSIZE, which a
    // busy daemon can reach, would make FD_SET write out of bounds.
    std::array<pollfd, 2> fds{};
    fds[0].fd = socket;
    fds[0].events = POLLIN;
    fds[1].fd = wakeFd;  // a negative descriptor is ignored by poll
    fds[1].events = POLLIN;
    const int ready = ::poll(fds.data(), fds.size(), kReceiveTimeoutSeconds * 1000);
    // Returns without reading on a timeout, a poll error, any activity on the wake descriptor, or
    // no event on the socket. For example, once a stop writes 1 to the eventfd, the socket is not
    // read even if it also has data.
    if (ready <= 0 || fds[1].revents != 0 || fds[0].revents == 0) {
        return;
    }

    // recvmsg copies at most kBufferSize bytes, so a longer datagram arrives cut; the parser then
    // stops at the first message whose length runs past the received count.
    std::array<std::uint8_t, kBufferSize> buffer{};
    sockaddr_nl source{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(socket, &message, 0);
    if (received <= 0) {
        syslog(LOG_ERR, "%s:%d recvmsg ret: [%zd] from fd [%d].", KEST_SRC, __LINE__, received, socket);
        return;
    }
    // Only the kernel speaks for the driver; a process allowed to send on the
    // link group could otherwise forge associations or blocks.
    if (message.msg_namelen < sizeof source || source.nl_family != AF_NETLINK || source.nl_pid != 0) {
        syslog(LOG_WARNING, "%s:%d Dropped a netlink message not sent by the kernel, port id [%u].", KEST_SRC,
               __LINE__, static_cast<unsigned int>(source.nl_pid));
        return;
    }
    // received is positive here, so the cast keeps its value.
    HandleDatagram(buffer.data(), static_cast<std::size_t>(received));
}

void NetlinkReceiver::HandleDatagram(const void* data, std::size_t length) const
{
    // Binds the parser to this receiver: the filter goes through IsWatched, and every event goes
    // to Dispatch on the receive thread.
    ParseDatagram(
        data, length, [this](unsigned int index) { return IsWatched(index); },
        [this](const Event& event) { Dispatch(event); });
}

// The live predicate is asked only for indexes outside the fixed set. A throwing predicate counts
// as "not watched", so that message's events are dropped rather than the pass failing.
bool NetlinkReceiver::IsWatched(unsigned int index) const
{
    if (watchedIndexes_.count(index) != 0) {
        return true;
    }
    if (!isWatchedNow_) {
        return false;
    }
    try {
        return isWatchedNow_(index);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to check interface index %u, error: %s.", KEST_SRC, __LINE__, index,
               e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to check interface index %u, Unknown error.", KEST_SRC, __LINE__, index);
    }
    return false;
}

void NetlinkReceiver::Dispatch(const Event& event) const
{
    // Block builds a MACAddress from the event's text. InvalidBlock and InvalidDFS carry the
    // announced length that failed the parser's range check.
    switch (event.kind) {
    case Event::Kind::Associate:
        associate_(event.mac);
        break;
    case Event::Kind::Deassociate:
        deassociate_(event.mac);
        break;
    case Event::Kind::PreCACCompleted:
        preCACCompleted_();
        break;
    case Event::Kind::Block:
        block_(MACAddress(event.text));
        break;
    case Event::Kind::DFSChannelUnavailable:
        HandleDFSChannelUnavailable(event.text);
        break;
    case Event::Kind::InvalidBlock:
        syslog(LOG_ERR, "%s:%d Invalid event %s with length %ld", KEST_SRC, __LINE__, kBlockTag, event.length);
        break;
    case Event::Kind::InvalidDFS:
        syslog(LOG_ERR, "%s:%d Invalid %s event length %ld", KEST_SRC, __LINE__, kDFSTag, event.length);
        break;
    }
}

// Treats the event text as an interface name: maps it to a band, logs that, and runs the notify
// command; a non-zero exit status is logged with the output. This runs on the receive thread, so
// the command's run time delays the next receive.
void NetlinkReceiver::HandleDFSChannelUnavailable(const std::string& interface) const
{
    const KEST::Wifi::Util::RadioFrequency band = InterfaceHelper::GetRadioFrequency(interface);
    LogHandler::DFSChannelRunOut(band);
    // The band's name comes from a fixed table; quoting it still keeps the
    // shell line one command whatever that table holds.
    const std::string command = KEST::Wifi::Util::StringFormat(
        kNotifyFormat, KEST::Wifi::Util::ShellQuote(LogHandler::GetStrRadioNameForLog(band)));
    const auto [status, output] = KEST::Wifi::Util::Exec(command);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to send kestpvxnotify for dfs channel unavailable with interface %s, error: %s",
               KEST_SRC, __LINE__, interface.c_str(), output.c_str());
    }
}

}  // namespace KEST::Wifi::Daemon
