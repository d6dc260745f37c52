/*
 * Listens on a NETLINK_ROUTE datagram socket bound to the kGroups multicast groups and routes
 * link, address, neighbour and bridge-change messages to one handler list per kind. StartLoop
 * opens the socket through Initialize and runs the shared SocketLoop on a thread; each turn calls
 * AnalysisNetlinkMessage, which reads one datagram, drops any not sent by the kernel, and passes
 * it to DispatchDatagram, which splits it into netlink messages and calls the Handle*Event method
 * for each message's type. Those pass whole messages or chosen attribute payloads to Dispatch,
 * which copies the bytes once and calls every handler of one list under handlerLock_. StopLoop
 * cancels or joins the thread, and ReleaseSocket closes the descriptor only while it still names
 * this socket. StartLoop and StopLoop take no lock, so callers must not run them at the same time.
 */
#include "kestmesh/driver/netlink_receiver.hpp"

#include <errno.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "kest/src_path.hpp"
#include "kestmesh/utils/utils.hpp"
#include "netlink_socket_loop.hpp"

namespace KEST::MESH::SDK::Driver {

namespace {

// Begins the shared receive loop's log lines.
constexpr const char* kLoopName = "Netlink";
constexpr std::size_t kHeaderSize = 16;           // nlmsghdr
// 16 bytes of nlmsghdr plus 16 of ifinfomsg: the link attributes begin at byte 32 of the message.
constexpr std::size_t kLinkAttributesOffset = 32;  // nlmsghdr + ifinfomsg

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0.
std::size_t Align4(std::size_t length)
{
    return (length + 3) & ~static_cast<std::size_t>(3);
}

// Calls fn(type, data, dataLength) for each attribute in [data, data + length)
// that lies wholly inside it; the first malformed attribute ends the walk.
template <typename Fn>
void WalkAttributes(const char* data, std::size_t length, Fn&& fn)
{
    std::size_t offset = 0;
    // Four bytes are the least that can hold an rtattr header; offset stays below length, so the
    // subtraction cannot wrap.
    while (length - offset > 3) {
        rtattr attribute{};
        // Copied out because the attribute may sit at an unaligned address.
        std::memcpy(&attribute, data + offset, sizeof(attribute));
        const std::size_t attributeLength = attribute.rta_len;
        // rta_len covers header and payload: an rta_len of 6 gives a 2-byte payload, and anything
        // past the remaining bytes ends the walk.
        if (attributeLength < sizeof(rtattr) || attributeLength > length - offset) {
            return;
        }
        fn(attribute.rta_type, data + offset + sizeof(rtattr), attributeLength - sizeof(rtattr));
        // The next attribute starts at the padded length, so an rta_len of 6 moves the offset by
        // 8.
        offset += Align4(attributeLength);
        // Stops once the padding reaches or passes the end, which keeps length - offset from
        // wrapping at the top of the loop.
        if (offset >= length) {
            return;
        }
    }
}

}  // namespace

NetlinkReceiver::NetlinkReceiver()
{
    // The result is not checked.
    pthread_mutex_init(&handlerLock_, nullptr);
}

NetlinkReceiver::~NetlinkReceiver()
{
    // A receive thread left running would go on using the receiver after it
    // is gone.
    StopLoop();
    pthread_mutex_destroy(&handlerLock_);
}

int NetlinkReceiver::Initialize()
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    socket_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0) {
        syslog(LOG_ERR, "%s:%d NetlinkFd::Init socket(AF_NETLINK) fail.\n", KEST_SRC, __LINE__);
        return -1;
    }
    // Remembered so that a number closed under the receiver and taken by
    // another file is told apart from this socket.
    if (!identity_.Take(socket_)) {
        const int error = errno;
        syslog(LOG_ERR, "%s:%d NetlinkFd::Init fstat fail with err=[%d][%s]", KEST_SRC, __LINE__, error,
               strerror(error));
        close(socket_);
        socket_ = -1;
        return -1;
    }
    const int on = 1;
    if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        const int error = errno;
        syslog(LOG_ERR, "%s:%d Failed to setsockopt[SO_REUSEADDR] with err=[%d][%s]", KEST_SRC, __LINE__, error,
               strerror(error));
        // The descriptor is of no further use: a later StartLoop opens a new one.
        close(socket_);
        socket_ = -1;
        identity_.Forget();
        return -1;
    }
    // nl_pid 0 lets the kernel choose this socket's port id, and nl_groups subscribes to kGroups
    // as part of the bind.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_pid = 0;
    local.nl_groups = kGroups;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        const int error = errno;
        syslog(LOG_ERR, "%s:%d NetlinkFd::Init bind fail with err=[%d][%s]", KEST_SRC, __LINE__, error,
               strerror(error));
        close(socket_);
        socket_ = -1;
        identity_.Forget();
        return -1;
    }
    return 0;
}

int NetlinkReceiver::StartLoop()
{
    if (threadStarted_) {
        if (!loopEnded_.load()) {
            // A second thread would overwrite the handle StopLoop cancels and
            // outlive the socket it waits on.
            syslog(LOG_ERR, "%s:%d netlink thread is already running", KEST_SRC, __LINE__);
            return -1;
        }
        // The loop ended on its own because its socket can no longer be
        // used: let it go, and open a new one below.
        pthread_join(thread_, nullptr);
        threadStarted_ = false;
        ReleaseSocket();
    }
    if (!started_) {
        if (Initialize() != 0) {
            syslog(LOG_ERR, "%s:%d Failed to init NetlinkReceiver", KEST_SRC, __LINE__);
            return -1;
        }
        started_ = true;
    }
    loopEnded_.store(false);
    // The socket stays open and started_ stays true, so the next StartLoop reuses it.
    if (Utils::CreatePThread(&thread_, &NetlinkReceiver::LoopTask, this, false, Utils::kLoopStackSize) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to create netlink thread", KEST_SRC, __LINE__);
        return -1;
    }
    threadStarted_ = true;
    return 0;
}

// Also clears started_, so the next StartLoop opens a new socket.
void NetlinkReceiver::ReleaseSocket()
{
    // Closing a number that now names another file would close that file
    // under its owner.
    if (SocketLoop::Owned(socket_, identity_, socketLost_, kLoopName)) {
        close(socket_);
    }
    socket_ = -1;
    socketLost_ = false;
    identity_.Forget();
    started_ = false;
}

int NetlinkReceiver::StopLoop()
{
    // Always returns 0; with no socket open there is nothing to stop.
    if (!started_) {
        return 0;
    }
    if (threadStarted_) {
        // The loop already returned, so a join is enough.
        if (loopEnded_.load()) {
            pthread_join(thread_, nullptr);
        } else if (pthread_cancel(thread_) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to cancel netlink thread", KEST_SRC, __LINE__);
        } else {
            void* result = nullptr;
            const int joined = pthread_join(thread_, &result);
            // A loop that ended on its own just before the cancel is no fault.
            if (joined != 0 || (result != PTHREAD_CANCELED && !loopEnded_.load())) {
                syslog(LOG_ERR, "%s:%d netlink thread is not cancelled", KEST_SRC, __LINE__);
            }
        }
        threadStarted_ = false;
    }
    ReleaseSocket();
    return 0;
}

// loopEnded_ is set only when _Loop returns on its own; a cancelled thread never reaches the
// store.
void* NetlinkReceiver::LoopTask(void* arg)
{
    if (arg != nullptr) {
        auto* receiver = static_cast<NetlinkReceiver*>(arg);
        receiver->_Loop();
        receiver->loopEnded_.store(true);
    }
    pthread_exit(nullptr);
}

void NetlinkReceiver::_Loop()
{
    const int fd = socket_;
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Bad RTNETLINK fd [%d]", KEST_SRC, __LINE__, fd);
        return;
    }
    // error stays 0 unless recvmsg fails, including for datagrams dropped as not from the kernel.
    const auto receive = [](void* self) {
        int error = 0;
        static_cast<NetlinkReceiver*>(self)->AnalysisNetlinkMessage(&error);
        return error;
    };
    const SocketLoop::End end = SocketLoop::Run(fd, identity_, kSelectSeconds, kLoopName, receive, this);
    // Read by ReleaseSocket's ownership check once the thread has been joined.
    socketLost_ = end == SocketLoop::End::kLost;
}

int NetlinkReceiver::AnalysisNetlinkMessage(int* receiveError)
{
    // A datagram longer than the buffer arrives cut short; DispatchDatagram then stops at the
    // first message whose length runs past what was read.
    char buffer[kReceiveBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    sockaddr_nl sender{};
    iovec vector{buffer, sizeof(buffer)};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof(sender);
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    const ssize_t received = recvmsg(socket_, &header, 0);
    if (received < 1) {
        if (receiveError != nullptr) {
            *receiveError = received < 0 ? errno : -1;
        }
        syslog(LOG_ERR, "%s:%d recvmsg ret: [%zd] from fd [%d].", KEST_SRC, __LINE__, received, socket_);
        return -1;
    }
    // Any local process may send to our port id; only the kernel (port 0)
    // speaks for the links, neighbours and addresses of this host.
    if (header.msg_namelen != sizeof(sender) || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
        return 0;
    }
    DispatchDatagram(buffer, static_cast<std::size_t>(received));
    return 0;
}

void NetlinkReceiver::DispatchDatagram(const char* data, std::size_t length)
{
    if (data == nullptr) {
        return;
    }
    std::size_t offset = 0;
    // Each message needs at least a full header; offset stays below length, so the subtraction
    // cannot wrap.
    while (length - offset >= kHeaderSize) {
        nlmsghdr header{};
        std::memcpy(&header, data + offset, sizeof(header));
        // A length shorter than a header or longer than the bytes left ends the whole datagram,
        // not only this message.
        if (header.nlmsg_len < kHeaderSize || header.nlmsg_len > length - offset) {
            return;
        }
        // Copy the message so the handlers below see it aligned.
        std::vector<char> message(data + offset, data + offset + header.nlmsg_len);
        const auto* view = reinterpret_cast<const nlmsghdr*>(message.data());
        // Types with no case here are skipped without a message.
        switch (header.nlmsg_type) {
        case RTM_NEWLINK:
            HandleNewLinkEvent(view);
            break;
        case RTM_NEWADDR:
            HandleIPv6NewAddrEvent(view);
            break;
        case RTM_NEWNEIGH:
            HandleNewNeighEvent(view);
            break;
        case kBridgeChangeTypeA:
        case kBridgeChangeTypeB:
            HandleBridgeChangeEvent(view);
            break;
        default:
            break;
        }
        // Messages start on 4-byte boundaries, so a 21-byte message moves the offset by 24.
        offset += Align4(header.nlmsg_len);
        if (offset >= length) {
            return;
        }
    }
}

int NetlinkReceiver::HandleNewLinkEvent(const nlmsghdr* message)
{
    if (message == nullptr) {
        syslog(LOG_ERR, "%s:%d Null pointer", KEST_SRC, __LINE__);
        return -1;
    }
    // A message too short to hold an ifinfomsg has no attributes to read and is skipped with 0.
    if (message->nlmsg_len < kLinkAttributesOffset) {
        return 0;
    }
    const char* base = reinterpret_cast<const char*>(message);
    // Handlers get only the attribute payloads, not the message; one message can feed both lists,
    // and several attributes of one type feed a list several times.
    WalkAttributes(base + kLinkAttributesOffset, message->nlmsg_len - kLinkAttributesOffset,
                   [this](unsigned short type, const char* data, std::size_t length) {
                       if (type == IFLA_WIRELESS) {
                           Dispatch(wirelessHandlers_, data, length);
                       } else if (type == IFLA_IFNAME) {
                           Dispatch(newLinkHandlers_, data, length);
                       }
                   });
    return 0;
}

int NetlinkReceiver::HandleBridgeChangeEvent(const nlmsghdr* message)
{
    if (message == nullptr) {
        syslog(LOG_ERR, "%s:%d Null pointer", KEST_SRC, __LINE__);
        return -1;
    }
    if (message->nlmsg_len < kLinkAttributesOffset) {
        return 0;
    }
    const char* base = reinterpret_cast<const char*>(message);
    WalkAttributes(base + kLinkAttributesOffset, message->nlmsg_len - kLinkAttributesOffset,
                   [this](unsigned short type, const char* data, std::size_t length) {
                       // The master attribute carries a 32-bit interface index; a shorter payload
                       // is ignored.
                       if (type != IFLA_MASTER || length < sizeof(std::uint32_t)) {
                           return;
                       }
                       std::uint32_t index = 0;
                       std::memcpy(&index, data, sizeof(index));
                       char name[IF_NAMESIZE + 1] = {};
                       // If the index names no interface, the handlers still run, with an empty
                       // payload.
                       const std::size_t nameLength =
                           if_indextoname(index, name) != nullptr ? strnlen(name, IF_NAMESIZE) : 0;
                       Dispatch(bridgeChangeHandlers_, name, nameLength);
                   });
    return 0;
}

int NetlinkReceiver::HandleNewNeighEvent(const nlmsghdr* message)
{
    if (message == nullptr) {
        syslog(LOG_ERR, "%s:%d Null pointer", KEST_SRC, __LINE__);
        return -1;
    }
    // Neighbour and address handlers get the whole message, header included, and parse it
    // themselves.
    Dispatch(newNeighHandlers_, reinterpret_cast<const char*>(message), message->nlmsg_len);
    return 0;
}

int NetlinkReceiver::HandleIPv6NewAddrEvent(const nlmsghdr* message)
{
    if (message == nullptr) {
        syslog(LOG_ERR, "%s:%d Null pointer", KEST_SRC, __LINE__);
        return -1;
    }
    Dispatch(ipv6NewAddrHandlers_, reinterpret_cast<const char*>(message), message->nlmsg_len);
    return 0;
}

void NetlinkReceiver::Dispatch(std::vector<Handler>& list, const char* data, std::size_t length)
{
    // Copied once into shared storage that every handler of the list sees.
    auto payload = std::make_shared<const std::vector<char>>(data, data + length);
    // Held while the handlers run, so Register and Unregister on any list wait for the whole
    // dispatch.
    pthread_mutex_lock(&handlerLock_);
    for (const Handler& handler : list) {
        // One subscriber's fault must neither silence the others nor end the
        // receive thread.
        try {
            handler.handle(payload);
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Netlink handler failed: %s", KEST_SRC, __LINE__, e.what());
        } catch (...) {
            syslog(LOG_ERR, "%s:%d Netlink handler failed with an unknown exception", KEST_SRC, __LINE__);
        }
    }
    pthread_mutex_unlock(&handlerLock_);
}

int NetlinkReceiver::Register(std::vector<Handler>& list, const Handler& handler)
{
    if (!handler.IsCallable()) {
        syslog(LOG_ERR, "%s:%d Handler holds no callable function.", KEST_SRC, __LINE__);
        return -1;
    }
    pthread_mutex_lock(&handlerLock_);
    // Duplicates are judged by Handler's equality; the lock is dropped before logging.
    if (std::find(list.begin(), list.end(), handler) != list.end()) {
        pthread_mutex_unlock(&handlerLock_);
        syslog(LOG_ERR, "%s:%d Handler has already been registered.", KEST_SRC, __LINE__);
        return -1;
    }
    list.push_back(handler);
    pthread_mutex_unlock(&handlerLock_);
    return 0;
}

int NetlinkReceiver::Unregister(std::vector<Handler>& list, const Handler& handler)
{
    pthread_mutex_lock(&handlerLock_);
    const auto found = std::find(list.begin(), list.end(), handler);
    if (found == list.end()) {
        pthread_mutex_unlock(&handlerLock_);
        syslog(LOG_ERR, "%s:%d Handler is not registered.", KEST_SRC, __LINE__);
        return -1;
    }
    list.erase(found);
    pthread_mutex_unlock(&handlerLock_);
    return 0;
}

// Each Register and Unregister wrapper picks one list and leaves the checks to the shared helper.
int NetlinkReceiver::RegisterWirelessHandler(const Handler& handler)
{
    return Register(wirelessHandlers_, handler);
}

int NetlinkReceiver::RegisterNewLinkHandler(const Handler& handler)
{
    return Register(newLinkHandlers_, handler);
}

int NetlinkReceiver::RegisterNewNeighHandler(const Handler& handler)
{
    return Register(newNeighHandlers_, handler);
}

int NetlinkReceiver::RegisterBridgeChangeHandler(const Handler& handler)
{
    return Register(bridgeChangeHandlers_, handler);
}

int NetlinkReceiver::RegisterIPv6NewAddrHandler(const Handler& handler)
{
    return Register(ipv6NewAddrHandlers_, handler);
}

int NetlinkReceiver::UnregisterWirelessHandler(const Handler& handler)
{
    return Unregister(wirelessHandlers_, handler);
}

int NetlinkReceiver::UnregisterNewLinkHandler(const Handler& handler)
{
    return Unregister(newLinkHandlers_, handler);
}

int NetlinkReceiver::UnregisterNewNeighHandler(const Handler& handler)
{
    return Unregister(newNeighHandlers_, handler);
}

int NetlinkReceiver::UnregisterBridgeChangeHandler(const Handler& handler)
{
    return Unregister(bridgeChangeHandlers_, handler);
}

int NetlinkReceiver::UnregisterIPv6NewAddrHandler(const Handler& handler)
{
    return Unregister(ipv6NewAddrHandlers_, handler);
}

}  // namespace KEST::MESH::SDK::Driver
