// Switch-port events. The kernel here has no "kest_port_event" family, so the
// set-up runs its real "not found" path; messages of the family are built with
// libnl and go through the same callback the socket would call.
#include <dirent.h>
#include <syslog.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include "kestmesh/driver/netlink_port_event_receiver.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Driver::NetlinkPortEventHelper;
using KEST::MESH::SDK::Driver::NetlinkPortEventReceiver;
using kest::test::SyslogCapture;
using Event = NetlinkPortEventReceiver::Event;
using Handler = NetlinkPortEventReceiver::Handler;

namespace {

// The family id is given to the receiver through RegisterFamily and written by Msg into every
// genetlink header, so both sides agree without a kernel look-up.
constexpr int kFamilyId = 0x30;

// Counts every entry readdir returns, including "." and ".." and the handle opendir just opened,
// so a count is only comparable with another count taken the same way.
int OpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// The fields of one test message: a negative port or link leaves out that attribute, and
// senderPort becomes the message's recorded source port.
struct MessageFields {
    int command = 1;
    int port = -1;  // -1: attribute left out
    int link = -1;
    unsigned int senderPort = 0;  // 0: the kernel
};

// Owns a libnl message of the family.
struct Msg {
    nl_msg* message;
    // Puts a genetlink header with the spec's command and version 1, then adds attribute 1 for the
    // port and attribute 2 for the link, each as u8 and only when non-negative; the cast wraps
    // values above 255.
    explicit Msg(const MessageFields& spec) : message(nlmsg_alloc())
    {
        genlmsg_put(message, 0, 0, kFamilyId, 0, 0, static_cast<uint8_t>(spec.command), 1);
        if (spec.port >= 0) nla_put_u8(message, 1, static_cast<uint8_t>(spec.port));
        if (spec.link >= 0) nla_put_u8(message, 2, static_cast<uint8_t>(spec.link));
        // The callback reads this source address to tell the kernel (port 0) from other senders,
        // as the "not from the kernel" case with 4242 shows.
        sockaddr_nl source{};
        source.nl_family = AF_NETLINK;
        source.nl_pid = spec.senderPort;
        nlmsg_set_src(message, &source);
    }
    ~Msg() { nlmsg_free(message); }
};

// Collects events that handlers may deliver from another thread; the mutex guards the vector, and
// Get returns a copy so the caller's result can't change while a handler appends.
class Events {
public:
    Handler MakeHandler()
    {
        // The lambda captures this, so an Events must outlive any receiver still holding the
        // handler.
        return Handler(std::make_shared<Handler::Function>([this](std::shared_ptr<const Event> event) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The event is copied out of the shared pointer, so the stored value does not depend
            // on the sender keeping it alive.
            events_.push_back(*event);
        }));
    }
    std::vector<Event> Get()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace

TEST(PortEventSetUp, WithoutTheFamilyStartFailsAndLeavesNothingBehind)
{
    // The capture starts before the receiver logs anything, so the failure lines below are caught.
    SyslogCapture log;
    // The C library opens its log socket at the first line; open it now so the
    // count below sees only what the set-up leaves.
    syslog(LOG_DEBUG, "counting descriptors");
    const int before = OpenDescriptors();
    NetlinkPortEventHelper helper;
    EXPECT_FALSE(helper.StartLoop());
    // Equal counts show the failed set-up closed every descriptor it opened.
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(log.WaitFor("driver/netlink_port_event_receiver:"));
    EXPECT_TRUE(log.WaitFor("Failed to init NetlinkPortEventReceiver"));
    bool resolved = false;
    // The resolve line carries an error number in brackets, so only its fixed prefix is searched
    // for.
    for (const auto& message : log.Messages()) {
        resolved = resolved || message.find("Failed to resolve KEST_PORT_EVENT_FAMILY_NAME: error [") != std::string::npos;
    }
    EXPECT_TRUE(resolved);

    // A later start tries the whole set-up again, and a stop is harmless.
    EXPECT_EQ(static_cast<NetlinkPortEventReceiver&>(helper).StartLoop(), -1);
    // A failed start keeps no socket, so GetFd reports -1.
    EXPECT_EQ(helper.GetFd(), -1);
    EXPECT_TRUE(helper.StopLoop());
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(PortEventSetUp, StopWithoutStartDoesNothing)
{
    NetlinkPortEventReceiver receiver;
    // Stopping a receiver that never started returns 0 and leaves no socket.
    EXPECT_EQ(receiver.StopLoop(), 0);
    EXPECT_EQ(receiver.GetFd(), -1);
}

TEST(PortEventMessages, StatusChangesReachTheHandlersAndEverythingElseIsDropped)
{
    struct Case {
        const char* name;
        MessageFields spec;
        std::vector<Event> expected;
        const char* logged;  // nullptr: no failure line
    };
    // Each spec is command, port, link, senderPort; each expected event is a port and whether its
    // link is up.
    const std::vector<Case> cases = {
        {"link down", {1, 3, 0, 0}, {{3, false}}, nullptr},
        {"any non-zero link is up", {1, 3, 2, 0}, {{3, true}}, nullptr},
        {"port 255", {1, 255, 1, 0}, {{255, true}}, nullptr},
        {"no link attribute", {1, 3, -1, 0}, {}, "Failed to get port link"},
        {"no port attribute", {1, -1, 1, 0}, {}, "Failed to get port id"},
        {"another command", {2, 3, 1, 0}, {}, nullptr},
        {"not from the kernel", {1, 3, 1, 4242}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SyslogCapture log;
        // A fresh capture, receiver and Events per case, so no handler or log line carries over.
        NetlinkPortEventReceiver receiver;
        ASSERT_GE(receiver.RegisterFamily(kFamilyId), 0);
        Events events;
        ASSERT_EQ(receiver.RegisterPortChangeHandler(events.MakeHandler()), 0);
        Msg message(c.spec);
        // The callback returns NL_OK even for messages it drops or can't parse, so each case is
        // judged only by the handler's events and the log.
        EXPECT_EQ(NetlinkPortEventReceiver::PortEventMessageCallback(message.message, &receiver), NL_OK) << c.name;
        EXPECT_EQ(events.Get(), c.expected) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.WaitFor(c.logged)) << c.name;
        } else {
            // Waits 100 ms for a failure line that should not come.
            EXPECT_FALSE(log.WaitFor("Failed", std::chrono::milliseconds(100))) << c.name;
        }
    }
}

TEST(PortEventMessages, CallbacksWithoutTheirReceiverRefuse)
{
    SyslogCapture log;
    Msg message({1, 1, 1, 0});
    // Without their receiver, both static entry points return -30; the nullptr line is logged.
    EXPECT_EQ(NetlinkPortEventReceiver::PortEventMessageCallback(message.message, nullptr), -30);
    EXPECT_EQ(NetlinkPortEventReceiver::PortEventCommandParser(nullptr, nullptr, nullptr, nullptr), -30);
    EXPECT_TRUE(log.WaitFor("Receiver should not be nullptr"));
    NetlinkPortEventReceiver receiver;
    EXPECT_EQ(receiver.AnalysisNetlinkMessage(nullptr, nullptr), -1);
    EXPECT_TRUE(log.WaitFor("Nullptr of parameters"));
}

TEST(PortEventHandlers, OneRegistrationPerHandlerAndEmptyOnesRefused)
{
    NetlinkPortEventReceiver receiver;
    Events events;
    const Handler handler = events.MakeHandler();
    EXPECT_EQ(receiver.RegisterPortChangeHandler(handler), 0);
    // The same handler is refused a second registration, as are an empty Handler and one wrapping
    // an empty function.
    EXPECT_EQ(receiver.RegisterPortChangeHandler(handler), -1);
    EXPECT_EQ(receiver.RegisterPortChangeHandler(Handler()), -1);
    EXPECT_EQ(receiver.RegisterPortChangeHandler(Handler(std::make_shared<Handler::Function>())), -1);
    receiver.HandlePortChangeEvent(4, true);
    EXPECT_EQ(events.Get(), (std::vector<Event>{{4, true}}));

    EXPECT_EQ(receiver.UnregisterPortChangeHandler(handler), 0);
    // A handler unregisters once; the second attempt returns -1, and the later event leaves the
    // list at one entry.
    EXPECT_EQ(receiver.UnregisterPortChangeHandler(handler), -1);
    receiver.HandlePortChangeEvent(4, false);
    EXPECT_EQ(events.Get().size(), 1u);
}

TEST(PortEventHelper, ForwardsToTheCallbackOnlyWhileOneIsSet)
{
    SyslogCapture log;
    NetlinkPortEventHelper helper;
    std::vector<Event> seen;
    const auto recorder = [&seen] {
        return std::make_shared<NetlinkPortEventHelper::Callback>(
            [&seen](std::shared_ptr<const Event> event) { seen.push_back(*event); });
    };
    // With no callback set, the helper drops events.
    helper.HandlePortChangeEvent(1, true);  // no callback yet: dropped
    helper.SetPortChangeCallback(recorder());
    helper.HandlePortChangeEvent(2, false);
    // Nothing callable given after a callback: the events stop.
    helper.SetPortChangeCallback(nullptr);
    helper.HandlePortChangeEvent(3, true);
    helper.SetPortChangeCallback(recorder());
    helper.HandlePortChangeEvent(4, true);
    // An empty function clears the callback like nullptr does, so event 5 is dropped too.
    helper.SetPortChangeCallback(std::make_shared<NetlinkPortEventHelper::Callback>());
    helper.HandlePortChangeEvent(5, true);
    helper.SetPortChangeCallback(recorder());
    helper.UnsetPortChangeCallback();
    helper.HandlePortChangeEvent(6, true);
    EXPECT_EQ(seen, (std::vector<Event>{{2, false}, {4, true}}));

    // A callback that throws is logged on the receiving side.
    helper.SetPortChangeCallback(std::make_shared<NetlinkPortEventHelper::Callback>(
        [](std::shared_ptr<const Event>) { throw std::runtime_error("owner failed"); }));
    // The exception does not leave HandlePortChangeEvent; its text reaches the log.
    helper.HandlePortChangeEvent(7, true);
    EXPECT_TRUE(log.WaitFor("owner failed"));
}
