/*
 * Receives port link status changes from a generic netlink family through libnl and hands each one
 * to registered handlers. Initialize opens and connects a libnl socket, resolves the family and
 * its multicast group, registers a one-command libnl family so that genl_handle_msg routes
 * status-change messages to PortEventCommandParser, then joins the group. StartLoop runs the
 * shared SocketLoop on a thread that calls ReceiveEvent; StopLoop cancels or joins that thread and
 * Terminate takes the socket down. A message passes PortEventMessageCallback (kernel senders
 * only), HandleMsg (command filter), the parser and AnalysisNetlinkMessage, which builds an Event
 * for each handler under handlerMutex_, while apiMutex_ serialises start, stop and handler
 * registration. NetlinkPortEventHelper registers one handler on itself and forwards events to a
 * callback that can be swapped at any time.
 */
#include "kestmesh/driver/netlink_port_event_receiver.hpp"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include "kest/src_path.hpp"
#include "kestmesh/utils/utils.hpp"
#include "netlink_socket_loop.hpp"

namespace KEST::MESH::SDK::Driver {

namespace {

// Result of the two libnl callbacks when called without their receiver.
constexpr int kNoReceiver = -30;

// Plain char arrays because the libnl records they are stored in hold non-const char pointers;
// they live as long as the program, so a registered record never points at freed text.
char kFamilyNameText[] = "kest_port_event";
char kCommandNameText[] = "status_change";

// Begins the shared receive loop's log lines.
constexpr const char* kLoopName = "Port netlink";

// libnl's receive result as the errno value the shared loop judges by; -1
// when libnl's code does not say.
int ReceiveErrno(int rc)
{
    // libnl reports failures as negative NLE codes, so the code is negated before matching; for
    // example rc = -NLE_AGAIN gives EAGAIN and rc = 0 gives 0.
    switch (-rc) {
    case 0:
        return 0;
    case NLE_INTR:
        return EINTR;
    case NLE_AGAIN:
        return EAGAIN;
    case NLE_NOMEM:
        return ENOBUFS;
    case NLE_BAD_SOCK:
        return ENOTSOCK;
    default:
        // A positive result counts as success (0); any negative code not listed above gives -1.
        return rc > 0 ? 0 : -1;
    }
}

// libnl's socket record closes its descriptor number when freed. Once that
// number names another file, freeing the record would close the file under
// its owner, so the record is kept here for the life of the process instead;
// this happens only when something else closed the receiver's descriptor.
void RetireLostSocket(nl_sock* socket)
{
    // Function-local statics are initialised once, even when several threads arrive together.
    static std::mutex mutex;
    // Never destroyed: the records stay reachable until the process ends.
    static auto* retired = new std::vector<nl_sock*>;
    std::lock_guard<std::mutex> lock(mutex);
    retired->push_back(socket);
}

}  // namespace

NetlinkPortEventReceiver::NetlinkPortEventReceiver()
{
    // Failures are only logged; the object is still built.
    int rc = pthread_mutex_init(&apiMutex_, nullptr);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to init api mutex: error [%d]", KEST_SRC, __LINE__, rc);
    }
    rc = pthread_mutex_init(&handlerMutex_, nullptr);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to init handler mutex: error [%d]", KEST_SRC, __LINE__, rc);
    }
}

NetlinkPortEventReceiver::~NetlinkPortEventReceiver()
{
    // A receive thread left running would go on using the receiver after it
    // is gone.
    StopLoop();
    // Terminate unregisters only after the membership drop succeeds, so the family can still be
    // registered here.
    if (familyRegistered_) {
        UnregisterFamily();
    }
    // The mutexes go last because StopLoop above still locks apiMutex_.
    int rc = pthread_mutex_destroy(&handlerMutex_);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to destroy handler mutex: error [%d]", KEST_SRC, __LINE__, rc);
    }
    rc = pthread_mutex_destroy(&apiMutex_);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to destroy api mutex: error [%d]", KEST_SRC, __LINE__, rc);
    }
}

std::string NetlinkPortEventReceiver::GetNlError(int code)
{
    return nl_geterror(code);
}

// Rebuilds the single-command record from scratch each time; o_id carries the resolved family id
// so libnl can match incoming messages to it, and the parser receives the receiver through
// genl_handle_msg's argument.
void NetlinkPortEventReceiver::PrepareOpsAndCmds(int familyId)
{
    command_ = genl_cmd{};
    command_.c_id = kStatusChangeCommand;
    command_.c_name = kCommandNameText;
    command_.c_maxattr = kPortLinkAttribute;
    command_.c_msg_parser = &NetlinkPortEventReceiver::PortEventCommandParser;
    command_.c_attr_policy = nullptr;

    ops_ = genl_ops{};
    ops_.o_hdrsize = 0;
    ops_.o_id = familyId;
    ops_.o_name = kFamilyNameText;
    ops_.o_cmds = &command_;
    ops_.o_ncmds = 1;
}

int NetlinkPortEventReceiver::RegisterFamily(int familyId)
{
    // libnl keeps ops_ in its family list once registered, so it is taken out before
    // PrepareOpsAndCmds rewrites it.
    if (familyRegistered_) {
        UnregisterFamily();
    }
    PrepareOpsAndCmds(familyId);
    const int rc = genl_register_family(&ops_);
    if (rc >= 0) {
        familyRegistered_ = true;
    }
    return rc;
}

// A no-op returning 0 when nothing is registered; the flag is cleared only on success, so a failed
// unregister is tried again by the destructor.
int NetlinkPortEventReceiver::UnregisterFamily()
{
    if (!familyRegistered_) {
        return 0;
    }
    const int rc = genl_unregister_family(&ops_);
    if (rc >= 0) {
        familyRegistered_ = false;
    }
    return rc;
}

int NetlinkPortEventReceiver::Initialize()
{
    const int rc = InitializeImpl();
    // Any failing step leaves socket_ set, so the whole partial setup is undone here and a later
    // StartLoop starts from nothing.
    if (rc != 0 && socket_ != nullptr) {
        // Just opened here: still ours to close.
        nl_socket_free(socket_);
        socket_ = nullptr;
        identity_.Forget();
    }
    return rc;
}

int NetlinkPortEventReceiver::InitializeImpl()
{
    socket_ = nl_socket_alloc();
    if (socket_ == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate nl socket", KEST_SRC, __LINE__);
        return -1;
    }
    // Multicast events arrive unsolicited with sequence numbers this socket never sent, and
    // libnl's sequence check would reject them.
    nl_socket_disable_seq_check(socket_);

    // Every valid message read on this socket goes to PortEventMessageCallback with this receiver
    // as its argument.
    int rc = nl_socket_modify_cb(socket_, NL_CB_VALID, NL_CB_CUSTOM, &NetlinkPortEventReceiver::PortEventMessageCallback,
                                 this);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set socket cb: error [%s]", KEST_SRC, __LINE__, GetNlError(rc).c_str());
        return rc;
    }
    rc = genl_connect(socket_);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to connect genl: error [%s]", KEST_SRC, __LINE__, GetNlError(rc).c_str());
        return rc;
    }
    // Remembered so that a number closed under the receiver and taken by
    // another file is told apart from this socket.
    if (!identity_.Take(nl_socket_get_fd(socket_))) {
        const int error = errno;
        syslog(LOG_ERR, "%s:%d Failed to read the socket's identity: error [%s]", KEST_SRC, __LINE__,
               strerror(error));
        // Reported in libnl's negative-code form, like the other failures of this method.
        return -NLE_BAD_SOCK;
    }
    // The numeric family id is needed both to register the family and to recognise its messages.
    const int familyId = genl_ctrl_resolve(socket_, kFamilyName);
    if (familyId < 0) {
        syslog(LOG_ERR, "%s:%d Failed to resolve KEST_PORT_EVENT_FAMILY_NAME: error [%s]", KEST_SRC, __LINE__,
               GetNlError(familyId).c_str());
        return familyId;
    }
    const int groupId = genl_ctrl_resolve_grp(socket_, kFamilyName, kStatusChangeGroupName);
    if (groupId < 0) {
        syslog(LOG_ERR, "%s:%d Failed to resolve KEST_PORT_EVENT_STATUS_CHANGE_MCGRP_NAME: error [%s]", KEST_SRC,
               __LINE__, GetNlError(groupId).c_str());
        return groupId;
    }
    // Registered before the group is joined; if the join fails, the registration is undone below
    // so no stale record remains.
    rc = RegisterFamily(familyId);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to register genl family: error [%s]", KEST_SRC, __LINE__,
               GetNlError(rc).c_str());
        return rc;
    }
    rc = nl_socket_add_membership(socket_, groupId);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to add membership on socket: error [%s]", KEST_SRC, __LINE__,
               GetNlError(rc).c_str());
        const int unregistered = UnregisterFamily();
        if (unregistered < 0) {
            syslog(LOG_ERR, "%s:%d Failed to unregister genl family: error [%s]", KEST_SRC, __LINE__,
                   GetNlError(unregistered).c_str());
            // A failed unregister is returned in place of the membership error.
            return unregistered;
        }
        return rc;
    }
    return 0;
}

void NetlinkPortEventReceiver::Terminate()
{
    // Nothing was set up, or Terminate already ran.
    if (socket_ == nullptr) {
        return;
    }
    const int fd = nl_socket_get_fd(socket_);
    // Only a non-negative number can name some other file, so only that case is checked against
    // the remembered identity.
    if (fd >= 0 && !SocketLoop::Owned(fd, identity_, socketLost_, kLoopName)) {
        // The number no longer names our socket: nothing may be sent on it,
        // and libnl's free would close it.
        socketLost_ = false;
        identity_.Forget();
        // UnregisterFamily only updates libnl's record in this process and sends nothing, so it is
        // still done for a lost socket.
        UnregisterFamily();
        RetireLostSocket(socket_);
        socket_ = nullptr;
        return;
    }
    socketLost_ = false;
    identity_.Forget();
    // The group id is not kept after Initialize, so it is resolved again; this asks the kernel
    // controller over the socket.
    const int groupId = genl_ctrl_resolve_grp(socket_, kFamilyName, kStatusChangeGroupName);
    if (groupId < 0) {
        syslog(LOG_ERR, "%s:%d Failed to resolve KEST_PORT_EVENT_STATUS_CHANGE_MCGRP_NAME: error [%s]", KEST_SRC,
               __LINE__, GetNlError(groupId).c_str());
    } else {
        int rc = nl_socket_drop_membership(socket_, groupId);
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to drop membership on socket: error [%s]", KEST_SRC, __LINE__,
                   GetNlError(rc).c_str());
        } else {
            // Unregistered only after a successful drop; otherwise the destructor or the next
            // RegisterFamily removes it.
            rc = UnregisterFamily();
            if (rc < 0) {
                syslog(LOG_ERR, "%s:%d Failed to unregister genl family: error [%s]", KEST_SRC, __LINE__,
                       GetNlError(rc).c_str());
            }
        }
    }
    // Freed on every path that reaches here, whether or not the group was dropped.
    nl_socket_free(socket_);
    socket_ = nullptr;
}

int NetlinkPortEventReceiver::StartLoop()
{
    // Held for the whole call; every return below unlocks it first.
    pthread_mutex_lock(&apiMutex_);
    if (threadStarted_) {
        if (!loopEnded_.load()) {
            // A second thread would overwrite the handle StopLoop cancels and
            // outlive the socket it waits on.
            syslog(LOG_ERR, "%s:%d netlink thread is already running", KEST_SRC, __LINE__);
            pthread_mutex_unlock(&apiMutex_);
            return -1;
        }
        // The loop ended on its own because its socket can no longer be
        // used: let it go, and set up a new one below.
        pthread_join(thread_, nullptr);
        threadStarted_ = false;
        Terminate();
        initialized_ = false;
    }
    if (!initialized_) {
        if (Initialize() != 0) {
            syslog(LOG_ERR, "%s:%d Failed to init NetlinkPortEventReceiver", KEST_SRC, __LINE__);
            pthread_mutex_unlock(&apiMutex_);
            return -1;
        }
        initialized_ = true;
    }
    // Cleared before the thread starts so a true left from the previous run is not read as this
    // run's end.
    loopEnded_.store(false);
    if (Utils::CreatePThread(&thread_, &NetlinkPortEventReceiver::LoopTask, this, false, Utils::kLoopStackSize) !=
        0) {
        // The socket stays initialised here, so the next StartLoop reuses it without a second
        // Initialize.
        syslog(LOG_ERR, "%s:%d Failed to create netlink thread", KEST_SRC, __LINE__);
        pthread_mutex_unlock(&apiMutex_);
        return -1;
    }
    threadStarted_ = true;
    pthread_mutex_unlock(&apiMutex_);
    return 0;
}

// Always returns 0; with nothing initialised it only takes and releases the lock.
int NetlinkPortEventReceiver::StopLoop()
{
    pthread_mutex_lock(&apiMutex_);
    if (initialized_) {
        if (threadStarted_) {
            // The loop already returned, so there is nothing to cancel and a join is enough.
            if (loopEnded_.load()) {
                pthread_join(thread_, nullptr);
            } else if (pthread_cancel(thread_) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to cancel netlink thread", KEST_SRC, __LINE__);
            } else {
                void* result = nullptr;
                const int joined = pthread_join(thread_, &result);
                // A loop that ended on its own just before the cancel is no
                // fault.
                if (joined != 0 || (result != PTHREAD_CANCELED && !loopEnded_.load())) {
                    syslog(LOG_ERR, "%s:%d netlink thread is not cancelled", KEST_SRC, __LINE__);
                }
            }
            // Cleared on every branch, so the handle is never joined twice.
            threadStarted_ = false;
        }
        Terminate();
        initialized_ = false;
    }
    pthread_mutex_unlock(&apiMutex_);
    return 0;
}

int NetlinkPortEventReceiver::GetFd()
{
    if (socket_ == nullptr) {
        syslog(LOG_ERR, "%s:%d Port netlink receiver has not inited", KEST_SRC, __LINE__);
        return -1;
    }
    return nl_socket_get_fd(socket_);
}

// loopEnded_ is set only when _Loop returns on its own; a cancelled thread never reaches the
// store, which is why StopLoop also accepts PTHREAD_CANCELED.
void* NetlinkPortEventReceiver::LoopTask(void* arg)
{
    if (arg != nullptr) {
        auto* receiver = static_cast<NetlinkPortEventReceiver*>(arg);
        receiver->_Loop();
        receiver->loopEnded_.store(true);
    }
    pthread_exit(nullptr);
}

void NetlinkPortEventReceiver::_Loop()
{
    const int fd = GetFd();
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Bad NETLINK fd [%d]", KEST_SRC, __LINE__, fd);
        return;
    }
    // Captures nothing: the receiver arrives through the void* argument, and libnl's code is
    // turned into the errno value the loop judges by.
    const auto receive = [](void* self) {
        return ReceiveErrno(static_cast<NetlinkPortEventReceiver*>(self)->ReceiveEvent());
    };
    const SocketLoop::End end = SocketLoop::Run(fd, identity_, kSelectSeconds, kLoopName, receive, this);
    // Read by Terminate's ownership check once the thread has been joined.
    socketLost_ = end == SocketLoop::End::kLost;
}

int NetlinkPortEventReceiver::ReceiveEvent()
{
    // Reads what is pending and runs the socket's callbacks for each message on this thread.
    const int rc = nl_recvmsgs_default(socket_);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to receive messages: error [%s]", KEST_SRC, __LINE__, GetNlError(rc).c_str());
    }
    return rc;
}

int NetlinkPortEventReceiver::PortEventMessageCallback(nl_msg* message, void* arg)
{
    if (arg == nullptr) {
        syslog(LOG_ERR, "%s:%d Receiver should not be nullptr", KEST_SRC, __LINE__);
        return kNoReceiver;
    }
    // Another process may send to our port; only the kernel's module speaks
    // for the switch.
    const sockaddr_nl* source = nlmsg_get_src(message);
    // Port id 0 is the kernel; a message without a source address is skipped too.
    if (source == nullptr || source->nl_pid != 0) {
        return NL_OK;
    }
    // HandleMsg's result is not passed on: NL_OK keeps libnl working through the rest of the
    // buffer even after a bad message.
    static_cast<NetlinkPortEventReceiver*>(arg)->HandleMsg(message);
    return NL_OK;
}

int NetlinkPortEventReceiver::HandleMsg(nl_msg* message)
{
    nlmsghdr* header = nlmsg_hdr(message);
    // Commands other than the status change are none of ours; libnl would
    // reject them as unknown.
    if (genlmsg_valid_hdr(header, 0) && genlmsg_hdr(header)->cmd != kStatusChangeCommand) {
        return 0;
    }
    // libnl finds the family registered for the message type and calls the command's parser with
    // this receiver as its argument.
    const int rc = genl_handle_msg(message, this);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to handle genl msg: error [%s]", KEST_SRC, __LINE__, GetNlError(rc).c_str());
    }
    return rc;
}

int NetlinkPortEventReceiver::PortEventCommandParser(nl_cache_ops* /*ops*/, genl_cmd* command, genl_info* info,
                                                     void* arg)
{
    if (arg == nullptr) {
        syslog(LOG_ERR, "%s:%d Receiver should not be nullptr", KEST_SRC, __LINE__);
        return kNoReceiver;
    }
    // The analysis result is dropped, so a message missing its attributes is logged but not
    // reported to libnl as an error.
    static_cast<NetlinkPortEventReceiver*>(arg)->AnalysisNetlinkMessage(command, info);
    return 0;
}

int NetlinkPortEventReceiver::AnalysisNetlinkMessage(genl_cmd* command, genl_info* info)
{
    if (command == nullptr || info == nullptr) {
        syslog(LOG_ERR, "%s:%d Nullptr of parameters", KEST_SRC, __LINE__);
        return -1;
    }
    if (command->c_id != kStatusChangeCommand) {
        return 0;
    }
    // Without a policy libnl checks no attribute sizes: an empty one counts
    // as missing rather than being read past its end.
    nlattr* port = info->attrs != nullptr ? info->attrs[kPortIdAttribute] : nullptr;
    if (port == nullptr || nla_len(port) < 1) {
        syslog(LOG_ERR, "%s:%d Failed to get port id", KEST_SRC, __LINE__);
        return -1;
    }
    // attrs is non-null here, since the port attribute was found in it.
    nlattr* link = info->attrs[kPortLinkAttribute];
    if (link == nullptr || nla_len(link) < 1) {
        syslog(LOG_ERR, "%s:%d Failed to get port link", KEST_SRC, __LINE__);
        return -1;
    }
    // Any non-zero link byte counts as up, so 1 or 2 both give true.
    HandlePortChangeEvent(nla_get_u8(port), nla_get_u8(link) != 0);
    return 0;
}

int NetlinkPortEventReceiver::HandlePortChangeEvent(unsigned char portId, bool linkUp)
{
    // One immutable event is built and shared by every handler.
    auto event = std::make_shared<const Event>(portId, linkUp);
    // Handlers run on the receive thread with this lock held, so a registration or removal waits
    // until they have all returned.
    pthread_mutex_lock(&handlerMutex_);
    for (const Handler& handler : handlers_) {
        // One handler's exception must neither skip the later handlers nor end the receive thread.
        try {
            handler.handle(event);
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Port change handler failed: %s", KEST_SRC, __LINE__, e.what());
        } catch (...) {
            syslog(LOG_ERR, "%s:%d Port change handler failed with an unknown exception", KEST_SRC, __LINE__);
        }
    }
    pthread_mutex_unlock(&handlerMutex_);
    return 0;
}

int NetlinkPortEventReceiver::RegisterPortChangeHandler(const Handler& handler)
{
    if (!handler.IsCallable()) {
        syslog(LOG_ERR, "%s:%d Handler holds no callable function.", KEST_SRC, __LINE__);
        return -1;
    }
    // Changes to handlers_ happen under both locks, so the duplicate search needs only apiMutex_
    // and dispatch needs only handlerMutex_.
    pthread_mutex_lock(&apiMutex_);
    // Duplicates are judged by Handler's equality; a second copy is refused.
    if (std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) {
        syslog(LOG_ERR, "%s:%d Handler has already been registered.", KEST_SRC, __LINE__);
        pthread_mutex_unlock(&apiMutex_);
        return -1;
    }
    pthread_mutex_lock(&handlerMutex_);
    handlers_.push_back(handler);
    pthread_mutex_unlock(&handlerMutex_);
    pthread_mutex_unlock(&apiMutex_);
    return 0;
}

int NetlinkPortEventReceiver::UnregisterPortChangeHandler(const Handler& handler)
{
    pthread_mutex_lock(&apiMutex_);
    const auto found = std::find(handlers_.begin(), handlers_.end(), handler);
    if (found == handlers_.end()) {
        syslog(LOG_ERR, "%s:%d Handler is not registered.", KEST_SRC, __LINE__);
        pthread_mutex_unlock(&apiMutex_);
        return -1;
    }
    pthread_mutex_lock(&handlerMutex_);
    handlers_.erase(found);
    pthread_mutex_unlock(&handlerMutex_);
    pthread_mutex_unlock(&apiMutex_);
    return 0;
}

NetlinkPortEventHelper::NetlinkPortEventHelper()
{
    // Its result is not checked; a failure leaves the helper with no way to receive events.
    AddPortChangeEventHandler();
}

NetlinkPortEventHelper::~NetlinkPortEventHelper()
{
    // The receive thread calls into this helper: stop it before the callback
    // slot goes.
    NetlinkPortEventReceiver::StopLoop();
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_.reset();
}

int NetlinkPortEventHelper::AddPortChangeEventHandler()
{
    // The lambda keeps this helper's address, so it must not run after the helper is gone; the
    // destructor therefore stops the loop first.
    return RegisterPortChangeHandler(Handler(std::make_shared<Handler::Function>(
        [this](std::shared_ptr<const Event> event) { HandlePortChangeEvent(std::move(event)); })));
}

void NetlinkPortEventHelper::SetPortChangeCallback(std::shared_ptr<Callback> callback)
{
    // Nothing callable means no callback: the owner wants the events to stop.
    if (callback && !*callback) {
        callback.reset();
    }
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_.swap(callback);
}

void NetlinkPortEventHelper::UnsetPortChangeCallback()
{
    // Declared before the lock, so the old callback is released only after the lock is dropped.
    std::shared_ptr<Callback> previous;
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_.swap(previous);
}

bool NetlinkPortEventHelper::StartLoop()
{
    // True only when the receiver's StartLoop returned 0.
    return NetlinkPortEventReceiver::StartLoop() == 0;
}

bool NetlinkPortEventHelper::StopLoop()
{
    return NetlinkPortEventReceiver::StopLoop() == 0;
}

void NetlinkPortEventHelper::HandlePortChangeEvent(std::shared_ptr<const Event> event)
{
    std::shared_ptr<Callback> callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        // Copied under the lock and called outside it, so a swap can happen during a call while
        // the copy keeps the old callback alive until it returns.
        callback = callback_;
    }
    if (callback) {
        (*callback)(std::move(event));
    }
}

}  // namespace KEST::MESH::SDK::Driver
