// hyd's topology events through the Wi-Fi SON event channel: a fake hyd
// serves the channel's socket, the helper's thread dispatches what it sends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestmesh/driver/hyd_event_helper.hpp"
#include "qca_wifison_ext/wifison_event.h"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::Driver::HYDEventHelper;
using kest::test::SyslogCapture;
using kest::test::WaitUntil;
using Bytes = std::vector<unsigned char>;

namespace {

// The six MAC bytes at the head of every record these tests send. The callbacks see them as
// 00:11:22:0a:0b:0c, while the helper's log lines print each byte without a leading zero, as
// 0:11:22:a:b:c.
const Bytes kMac{0x00, 0x11, 0x22, 0x0a, 0x0b, 0x0c};

// hyd's end of the event channel.
class FakeHyd {
public:
    // Binds a SOCK_SEQPACKET listener at WIFISON_EVENT_SOCKET. A FakeHyd must exist before the
    // helper starts, so that the helper's connect finds it; without one, Initialize returns -1, as
    // a later test shows.
    FakeHyd()
    {
        // Sequenced packets keep message boundaries, so each Read returns exactly one registration
        // line and each Send arrives as one whole record.
        listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The copy stops one byte short, so the zeroed last byte of addr keeps the path
        // NUL-terminated.
        std::strncpy(addr.sun_path, WIFISON_EVENT_SOCKET, sizeof(addr.sun_path) - 1);
        ::unlink(WIFISON_EVENT_SOCKET);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::listen(listen_, 4), 0);
    }
    ~FakeHyd()
    {
        CloseClient();
        ::close(listen_);
    }

    // Takes the listener's connection and its two registrations.
    void Accept()
    {
        // Drops any earlier connection first, so a restarted helper's new connection replaces it.
        // accept then blocks until the helper connects.
        CloseClient();
        client_ = ::accept(listen_, nullptr, nullptr);
        ASSERT_GE(client_, 0);
        // A connected helper sends these two registrations first and in this order; StopLoop later
        // sends the matching "deregister 0" and "deregister 1".
        EXPECT_EQ(Read(), "register 0");
        EXPECT_EQ(Read(), "register 1");
    }

    std::string Read()
    {
        // A 3-second receive timeout makes a missing message fail the test instead of hanging it.
        timeval tv{3, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char buffer[64];
        const ssize_t got = ::recv(client_, buffer, sizeof(buffer), 0);
        // A timeout, an error and an orderly close (got <= 0) all read as "<closed>". A message
        // longer than 64 bytes is cut to the buffer.
        return got <= 0 ? "<closed>" : std::string(buffer, static_cast<std::size_t>(got));
    }

    // Frames one record as a 4-byte type, a 4-byte length in host byte order, then the payload.
    // declared lets a test claim a length that differs from the payload; for example, Join(1) sent
    // plainly is 8 + 7 = 15 bytes with length 7.
    void Send(int32_t type, const Bytes& data, std::optional<int32_t> declared = std::nullopt)
    {
        const int32_t len = declared.value_or(static_cast<int32_t>(data.size()));
        Bytes message(8);
        std::memcpy(message.data(), &type, 4);
        std::memcpy(message.data() + 4, &len, 4);
        message.insert(message.end(), data.begin(), data.end());
        // MSG_NOSIGNAL turns a write to a helper that already closed its end into an error return
        // rather than a SIGPIPE that would kill the test process.
        ASSERT_EQ(::send(client_, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    }

    void CloseClient()
    {
        // -1 marks "no connection", so calling this twice, or before any Accept, is harmless.
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

private:
    int listen_ = -1;
    int client_ = -1;
};

// Builds a join payload: the MAC followed by one byte, where nonzero gives a distant join and 0 a
// direct one. The tests also reuse it as a 7-byte data payload carrying one data byte.
Bytes Join(unsigned char distant)
{
    Bytes data = kMac;
    data.push_back(distant);
    return data;
}

// What the callbacks saw, in order.
struct Recorder {
    // Callbacks run on the helper's thread while the test reads from its own thread, so every
    // access goes through this mutex.
    std::mutex mutex;
    std::vector<std::string> calls;

    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy, so the caller compares without holding the lock.
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    bool WaitForCount(std::size_t n)
    {
        // Polls through WaitUntil and returns false if n calls have not arrived within its limit.
        return WaitUntil([&] { return Get().size() >= n; });
    }
};

// The lambdas capture recorder by reference. Each test therefore declares its Recorder before the
// helper, so the recorder outlives the helper's thread. The spare slots are assigned directly as
// fields; no call list expects "spare1" or "spare2", so none of the events these tests send
// reaches them.
void SetAll(HYDEventHelper& helper, Recorder& recorder)
{
    ASSERT_EQ(helper.SetReJoinCallback([&](Mac mac, bool distant) {
        recorder.Add("join " + mac.ToString() + (distant ? " distant" : " direct"));
    }),
              0);
    ASSERT_EQ(helper.SetReLeaveCallback([&](Mac mac) { recorder.Add("leave " + mac.ToString()); }), 0);
    ASSERT_EQ(helper.SetHydRestartCallback([&] { recorder.Add("restart"); }), 0);
    helper.spare_cb1 = std::make_shared<HYDEventHelper::SpareCallback>([&] { recorder.Add("spare1"); });
    helper.spare_cb2 = std::make_shared<HYDEventHelper::SpareCallback>([&] { recorder.Add("spare2"); });
}

TEST(HydEventHelper, EventsReachTheirCallbacksInOrder)
{
    FakeHyd hyd;
    SyslogCapture syslog;
    Recorder recorder;
    HYDEventHelper helper;
    SetAll(helper, recorder);
    ASSERT_EQ(helper.StartLoop(), 0);
    hyd.Accept();
    hyd.Send(WIFISON_EVENT_RE_JOIN, Join(1));
    hyd.Send(WIFISON_EVENT_RE_JOIN, Join(0));
    // A type-5 record and a data record produce log lines at most, never a callback. The exact
    // four-call list checked below proves both were skipped without stopping the loop.
    hyd.Send(5, kMac);  // an unknown type is passed over
    hyd.Send(WIFISON_EVENT_DATA, Join(7));
    hyd.Send(WIFISON_EVENT_RE_LEAVE, kMac);
    hyd.Send(WIFISON_EVENT_HYD_RESTART, {});
    ASSERT_TRUE(recorder.WaitForCount(4));
    EXPECT_EQ(recorder.Get(), (std::vector<std::string>{"join 00:11:22:0a:0b:0c distant",
                                                        "join 00:11:22:0a:0b:0c direct", "leave 00:11:22:0a:0b:0c",
                                                        "restart"}));
    EXPECT_TRUE(syslog.WaitFor("RE MAC 0:11:22:a:b:c join as Distant Neighbor"));
    EXPECT_TRUE(syslog.WaitFor("RE MAC 0:11:22:a:b:c join as Direct Neighbor"));
    // Join(7) sent as data is 7 bytes, 6 of MAC and 1 of data, so the log shows len:1 and a hex
    // line of "07:".
    EXPECT_TRUE(syslog.WaitFor("Receive data from MAC 0:11:22:a:b:c len:1 "));
    EXPECT_TRUE(syslog.WaitFor("Data: 07:"));
    EXPECT_TRUE(syslog.WaitFor("RE MAC 0:11:22:a:b:c leave"));
    EXPECT_TRUE(syslog.WaitFor(
        "HYD restart, td database information is dispeer (RE maybe leave and wait for new Database update)"));
    // Stopping deregisters in the same order as the registrations, then closes the connection,
    // which the third Read sees as "<closed>".
    helper.StopLoop();
    EXPECT_FALSE(helper.IsInitialized());
    EXPECT_EQ(hyd.Read(), "deregister 0");
    EXPECT_EQ(hyd.Read(), "deregister 1");
    EXPECT_EQ(hyd.Read(), "<closed>");
    for (const auto& message : syslog.Messages()) EXPECT_EQ(message.find("not cancelled"), std::string::npos);
}

TEST(HydEventHelper, DataIsHexLoggedAndCutAt1482Characters)
{
    FakeHyd hyd;
    SyslogCapture syslog;
    HYDEventHelper helper;  // no slot set: events are still logged
    ASSERT_EQ(helper.StartLoop(), 0);
    hyd.Accept();

    Bytes full = kMac;
    // The payload fills a whole record: the MAC, then WIFISON_EVENT_DATA_LEN - 6 bytes counting up
    // from 0. The expected "len:1482" below shows that this count is 1482.
    for (int i = 0; i < WIFISON_EVENT_DATA_LEN - 6; ++i) full.push_back(static_cast<unsigned char>(i));
    std::string fullText;
    // Only the first 494 bytes are expected in the log, at 3 characters each ("xx:") for 1482
    // characters in all. i & 0xff wraps the same way the byte values do, so byte 256 prints as
    // "00:".
    for (int i = 0; i < 494; ++i) {
        char item[4];
        std::snprintf(item, sizeof(item), "%02x:", i & 0xff);
        fullText += item;
    }
    ASSERT_EQ(fullText.size(), 1482u);

    struct Case {
        Bytes data;
        int32_t len;
        std::string lenText;
        std::string text;
    };
    // The logged len is the declared length minus the 6 MAC bytes, negative included: 6 gives 0, 4
    // gives -2, 7 gives 1. A zero or negative count still yields one Data line with empty text.
    const std::vector<Case> cases{
        {kMac, 6, "len:0 ", ""},
        {Bytes(kMac.begin(), kMac.begin() + 4), 4, "len:-2 ", ""},
        {Join(0xab), 7, "len:1 ", "ab:"},
        {full, WIFISON_EVENT_DATA_LEN, "len:1482 ", fullText},
    };
    for (const Case& c : cases) {
        hyd.Send(WIFISON_EVENT_DATA, c.data, c.len);
        // The helper handles records in order, so the restart line is logged after all of this
        // case's data lines. Seeing it means the following Drain holds every line of the case.
        hyd.Send(WIFISON_EVENT_HYD_RESTART, {});  // marks the end of this case's lines
        ASSERT_TRUE(syslog.WaitFor("HYD restart"));
        std::vector<std::string> dataLines;
        bool lenSeen = false;
        for (const auto& record : syslog.Drain()) {
            if (record.message.find("Receive data from MAC") != std::string::npos) {
                lenSeen = record.message.find(c.lenText) != std::string::npos;
            }
            const std::size_t at = record.message.find(" Data: ");
            // The 7 skips the " Data: " marker itself, leaving only the hex text.
            if (at != std::string::npos) dataLines.push_back(record.message.substr(at + 7));
        }
        EXPECT_TRUE(lenSeen) << c.lenText;
        ASSERT_EQ(dataLines.size(), 1u) << c.lenText;
        EXPECT_EQ(dataLines[0], c.text) << c.lenText;
    }
    helper.StopLoop();
}

TEST(HydEventHelper, MalformedRecordsAreDroppedAndTheLoopGoesOn)
{
    FakeHyd hyd;
    Recorder recorder;
    HYDEventHelper helper;
    SetAll(helper, recorder);
    ASSERT_EQ(helper.StartLoop(), 0);
    hyd.Accept();
    // The declared length exceeds a whole record.
    hyd.Send(WIFISON_EVENT_RE_LEAVE, kMac, WIFISON_EVENT_DATA_LEN + 1);  // len beyond the record
    // The declared length of 7 exceeds the 6 bytes actually sent.
    hyd.Send(WIFISON_EVENT_RE_LEAVE, kMac, 7);                           // len beyond the bytes sent
    // The most negative int32 as the length.
    hyd.Send(WIFISON_EVENT_RE_LEAVE, kMac, -1 - 0x7fffffff);
    Bytes tooLong = kMac;
    tooLong.resize(WIFISON_EVENT_DATA_LEN + 10, 0xee);
    // The length fits, but the datagram is longer than a record. The single "restart" expected
    // below proves that none of these records reached a callback and that the loop kept reading
    // after each one.
    hyd.Send(WIFISON_EVENT_DATA, tooLong, WIFISON_EVENT_DATA_LEN);  // cut to the record
    hyd.Send(WIFISON_EVENT_HYD_RESTART, {});
    ASSERT_TRUE(recorder.WaitForCount(1));
    EXPECT_EQ(recorder.Get(), std::vector<std::string>{"restart"});
    helper.StopLoop();
}

TEST(HydEventHelper, ACallbackThatThrowsIsLoggedAndTheLoopGoesOn)
{
    FakeHyd hyd;
    SyslogCapture syslog;
    Recorder recorder;
    HYDEventHelper helper;
    SetAll(helper, recorder);
    ASSERT_EQ(helper.SetReLeaveCallback([](Mac) { throw std::runtime_error("leave handler broke"); }), 0);
    // A non-null pointer to an empty callback object. The join record reaches it, and the expected
    // log shows that call failing the same way as a throwing callback, without ending the loop.
    helper.re_join_cb = std::make_shared<HYDEventHelper::ReJoinCallback>();  // set, but holds nothing
    ASSERT_EQ(helper.StartLoop(), 0);
    hyd.Accept();
    hyd.Send(WIFISON_EVENT_RE_LEAVE, kMac);
    hyd.Send(WIFISON_EVENT_RE_JOIN, Join(0));
    hyd.Send(WIFISON_EVENT_HYD_RESTART, {});
    ASSERT_TRUE(recorder.WaitForCount(1));
    EXPECT_EQ(recorder.Get(), std::vector<std::string>{"restart"});
    EXPECT_TRUE(syslog.WaitFor("Callback of RE leave event failed: leave handler broke"));
    EXPECT_TRUE(syslog.WaitFor("Callback of RE join event failed"));
    helper.StopLoop();
}

TEST(HydEventHelper, EmptyCallbacksAreRefused)
{
    HYDEventHelper helper;
    // Each setter rejects an empty callback with -1 and leaves its field null, whether it is given
    // nullptr or an empty callback object.
    EXPECT_EQ(helper.SetReJoinCallback(nullptr), -1);
    EXPECT_EQ(helper.SetReLeaveCallback(HYDEventHelper::ReLeaveCallback()), -1);
    EXPECT_EQ(helper.SetHydRestartCallback(nullptr), -1);
    EXPECT_EQ(helper.re_join_cb, nullptr);
    EXPECT_EQ(helper.re_leave_cb, nullptr);
    EXPECT_EQ(helper.hyd_restart_cb, nullptr);
}

TEST(HydEventHelper, SocketFailureEndsTheLoopAndAFreshStartWorks)
{
    FakeHyd hyd;
    SyslogCapture syslog;
    Recorder recorder;
    HYDEventHelper helper;
    SetAll(helper, recorder);
    ASSERT_EQ(helper.StartLoop(), 0);
    hyd.Accept();
    // Closing hyd's end makes the helper's read fail. The helper then logs the socket error and
    // leaves the initialized state on its own, with no StopLoop.
    hyd.CloseClient();  // hyd went away
    EXPECT_TRUE(syslog.WaitFor("HYD event socket error"));
    EXPECT_TRUE(WaitUntil([&] { return !helper.IsInitialized(); }));

    helper.StopLoop();  // reaps the ended thread; the channel is already closed
    // A second StopLoop after the first finds nothing to do.
    helper.StopLoop();
    ASSERT_EQ(helper.StartLoop(), 0);
    hyd.Accept();
    hyd.Send(WIFISON_EVENT_HYD_RESTART, {});
    ASSERT_TRUE(recorder.WaitForCount(1));

    // Ending by itself again, then starting without a stop in between.
    hyd.CloseClient();
    EXPECT_TRUE(WaitUntil([&] { return !helper.IsInitialized(); }));
    ASSERT_EQ(helper.StartLoop(), 0);
    hyd.Accept();
    hyd.Send(WIFISON_EVENT_HYD_RESTART, {});
    ASSERT_TRUE(recorder.WaitForCount(2));
    helper.StopLoop();
    for (const auto& message : syslog.Messages()) EXPECT_EQ(message.find("not cancelled"), std::string::npos);
}

TEST(HydEventHelper, StartAndStopOutsideTheRunningState)
{
    SyslogCapture syslog;
    HYDEventHelper helper;
    helper.StopLoop();  // never started: nothing to do
    // Without a listener, the connect fails and the logged fd is -1. StartLoop then fails the same
    // way, because it needs that connection.
    EXPECT_EQ(helper.Initialize(), -1);  // no hyd
    EXPECT_TRUE(syslog.WaitFor("Failed to init wifison event, fd:-1"));
    EXPECT_EQ(helper.StartLoop(), -1);
    EXPECT_TRUE(syslog.WaitFor("Failed to init HYDEventHelper"));
    EXPECT_FALSE(helper.IsInitialized());

    FakeHyd hyd;
    ASSERT_EQ(helper.Initialize(), 0);
    // A second Initialize on an open channel returns 0 and keeps that channel; only one connection
    // is ever accepted afterwards.
    EXPECT_EQ(helper.Initialize(), 0);  // already open: kept
    EXPECT_TRUE(helper.IsInitialized());
    ASSERT_EQ(helper.StartLoop(), 0);
    EXPECT_EQ(helper.StartLoop(), -1);  // one thread at a time
    hyd.Accept();
    helper.StopLoop();
    EXPECT_FALSE(helper.IsInitialized());
    // DeInitialize and a further StopLoop after a full stop must both be harmless.
    helper.DeInitialize();
    helper.StopLoop();
}

TEST(HydEventHelper, DestroyingARunningHelperStopsItsThread)
{
    FakeHyd hyd;
    Recorder recorder;
    {
        HYDEventHelper helper;
        SetAll(helper, recorder);
        ASSERT_EQ(helper.StartLoop(), 0);
        hyd.Accept();
    }
    // The helper's destructor stops the thread the same way StopLoop does: it deregisters, closes
    // the connection and makes no callbacks.
    EXPECT_EQ(hyd.Read(), "deregister 0");
    EXPECT_EQ(hyd.Read(), "deregister 1");
    EXPECT_EQ(hyd.Read(), "<closed>");
    EXPECT_TRUE(recorder.Get().empty());
}

}  // namespace
