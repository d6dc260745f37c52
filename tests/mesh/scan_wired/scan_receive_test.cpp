// The probe listener and the response receiver on a veth pair: delivery to
// callbacks in id order, dropping of malformed datagrams without ending the IO
// thread, restart on the same port, and the receiver's sealing checks.
#include <gtest/gtest.h>

#include <sodium.h>
#include <syslog.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/datagram.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"
#include "kestmesh/scan_wired/scan_listener.hpp"
#include "kestmesh/scan_wired/scan_response_receiver.hpp"
#include "net_fixture.hpp"
#include "response_fixture.hpp"
#include "support/syslog_capture.hpp"

using namespace kest::test::wired;
using namespace KEST::MESH::SDK::ScanWired;
using KEST::MESH::SDK::Exception::InvalidArgumentException;
using KEST::MESH::SDK::Exception::LogicException;
using KEST::MESH::SDK::Exception::RuntimeException;
using kest::test::SyslogCapture;
using kest::test::WaitUntil;

namespace {

// The tests that bind this fixed port run one at a time. A test that needs any free port passes 0
// instead.
constexpr unsigned short kPort = 7783;

// Any exception other than E escapes the lambda and is reported by gtest as an uncaught exception,
// so the test fails either way.
template <typename E, typename F>
void ExpectFailure(F run, const std::string& message)
{
    try {
        run();
        ADD_FAILURE() << "no failure, expected " << message;
    } catch (const E& e) {
        EXPECT_TRUE(EndsWith(e.what(), ": " + message)) << e.what();
    }
}

// Builds the bytes a probe sender would put on the wire. Tests below corrupt copies of it to make
// malformed datagrams.
Bytes ProbeDatagram(const Bytes& key)
{
    return *FrameDatagram(*MessageSerializer<ProbePacket>::Serialize(ProbePacket(key)));
}

// Collects what a listener's callback is given.
struct Probes {
    // Callbacks run on the listener's IO thread while the test thread reads these vectors, so
    // every access takes this mutex.
    std::mutex mutex;
    std::vector<Bytes> keys;
    // Records which callback ran, by its id, so the test can check the call order.
    std::vector<int> order;
};

}  // namespace

TEST(WiredScanListener, ConstructionRefusesBadGroupsAndInterfaces)
{
    ExpectFailure<InvalidArgumentException>([] { WiredScanListener(std::string("192.168.1.1"), "lo", kPort); },
                                            "group [192.168.1.1] is not IPv6 address");
    ExpectFailure<InvalidArgumentException>([] { WiredScanListener(std::string("fe80::1"), "lo", kPort); },
                                            "group [fe80::1] is not IPv6 Multicast address");
    ExpectFailure<InvalidArgumentException>([] { WiredScanListener(std::string("ff02::1"), "eth9", kPort); },
                                            "Interface [eth9] does not exist");
    // Passing an unsigned number selects the constructor that takes an interface index, not a
    // name.
    ExpectFailure<InvalidArgumentException>([] { WiredScanListener(std::string("ff02::1"), 999u, kPort); },
                                            "Interface with index [999] does not exist");
}

TEST(WiredScanListener, CallbackIdsCountUpAndAreNeverReused)
{
    WiredScanListener listener(std::string("ff02::1"), "lo", kPort);
    auto noop = [](const ProbePacket&, const sockaddr_storage&) {};
    EXPECT_EQ(listener.AddCallback(noop), 0);
    EXPECT_EQ(listener.AddCallback(noop), 1);
    EXPECT_EQ(listener.AddCallback(noop), 2);
    listener.DelCallback(1);
    // Ids come from a counter that only grows, so deleting id 1 does not make 1 available again.
    EXPECT_EQ(listener.AddCallback(noop), 3);
    ExpectFailure<InvalidArgumentException>([&] { listener.DelCallback(7); }, "callback with id [7] does not exist");
    // The port is known only once a socket is open, so asking before StartListening is a logic
    // error.
    ExpectFailure<LogicException>([&] { listener.GetListeningPort(); }, "No socket opened");
    listener.StopListening();  // not listening: nothing happens
}

TEST(WiredScanListener, DeliversProbesInIdOrderAndSurvivesMalformedDatagrams)
{
    MakePair();
    SyslogCapture log;
    // Port 0 lets the system choose a port, which GetListeningPort reports once listening starts.
    WiredScanListener listener(std::string("ff02::1"), "kp1", 0);
    Probes seen;
    listener.AddCallback([&](const ProbePacket& probe, const sockaddr_storage& source) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(source.ss_family, AF_INET6);
        seen.order.push_back(0);
        seen.keys.push_back(probe.public_key);
    });
    // This callback (id 1) throws. The test expects id 2 to run anyway and the exception to be
    // logged under id 1.
    listener.AddCallback([](const ProbePacket&, const sockaddr_storage&) { throw std::runtime_error("boom"); });
    listener.AddCallback([&](const ProbePacket&, const sockaddr_storage&) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.order.push_back(2);
    });
    listener.StartListening();
    listener.StartListening();  // a second start does nothing
    const unsigned short port = listener.GetListeningPort();
    ASSERT_NE(port, 0);

    Udp sender(LinkLocal("kp0"), "kp0", 0);
    // The probe for a 32-byte key declares a 35-byte payload. Dropping the last byte leaves 34,
    // which the first drop message must report.
    Bytes truncated = ProbeDatagram(Bytes(32, 1));
    truncated.pop_back();
    Bytes badSignature = ProbeDatagram(Bytes(32, 1));
    badSignature[0] = 0x00;
    const Bytes bomb = Hex("AB CD EF AB 00 01 00 05 DD FF FF FF FF");
    const Bytes truncatedExt = Hex("AB CD EF AB 00 01 00 04 C7 20 09 AA");
    const Bytes plainValue = Hex("AB CD EF AB 00 01 00 01 00");
    // A header declaring 0x1FF9 = 8185 payload bytes plus the 8 header bytes makes 8193, one past
    // the 8192 limit.
    Bytes oversize = Cat({Hex("AB CD EF AB 00 01 1F F9"), Bytes(8185, 0xC0)});
    for (const Bytes& bad : {truncated, badSignature, bomb, truncatedExt, plainValue, oversize}) {
        sender.SendTo(bad, "ff02::1", "kp0", port);
    }
    // The valid probe is sent last, so its callbacks running means the six bad datagrams were
    // handled before it, without stopping the IO thread.
    sender.SendTo(ProbeDatagram(Bytes(32, 0x42)), "ff02::1", "kp0", port);
    // The callbacks of one datagram run one after the other: wait for the last.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.order.size() >= 2;
    }, std::chrono::seconds(3)));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.keys.front(), Bytes(32, 0x42));
        EXPECT_EQ(seen.order, (std::vector<int>{0, 2}));
    }
    // Waiting for this line also gives the drop messages time to reach the capture before they are
    // counted.
    ASSERT_TRUE(log.WaitFor("Exception thrown in callback [1]: boom"));
    std::vector<std::string> drops;
    // Drops are expected in the order the datagrams were sent, so each index below matches one
    // entry of the loop above.
    for (const auto& message : log.Messages()) {
        if (message.find("Dropping malformed probe packet, reason: ") != std::string::npos) drops.push_back(message);
    }
    ASSERT_EQ(drops.size(), 6u);
    EXPECT_NE(drops[0].find("Mistmatch between received packet payload size [34] and payload size in header [35]"),
              std::string::npos);
    EXPECT_NE(drops[1].find("Signature mistmatch"), std::string::npos);
    EXPECT_NE(drops[2].find("Fail to unpack message: array size overflow"), std::string::npos);
    EXPECT_NE(drops[3].find("Fail to unpack message: insufficient bytes"), std::string::npos);
    EXPECT_NE(drops[4].find("Fail to unpack message: std::bad_cast"), std::string::npos);
    EXPECT_NE(drops[5].find("Received packet size [8193] larger than buffer limit [8192]"), std::string::npos);
    // The drop message is expected to carry this source tag.
    EXPECT_TRUE(drops[5].find("scan_wired/scan_listener:") != std::string::npos) << drops[5];
}

TEST(WiredScanListener, StopThenStartBindsTheSamePortAgain)
{
    MakePair();
    SyslogCapture log;
    WiredScanListener listener(std::string("ff02::1"), "kp1", kPort);
    std::atomic<int> count{0};
    listener.AddCallback([&](const ProbePacket&, const sockaddr_storage&) { ++count; });
    Udp sender(LinkLocal("kp0"), "kp0", 0);
    for (int round = 0; round < 3; ++round) {
        listener.StartListening();
        // Every round binds the fixed port again, not a new one, and the count shows each round's
        // probe arrived.
        EXPECT_EQ(listener.GetListeningPort(), kPort);
        sender.SendTo(ProbeDatagram(Bytes(32, 7)), "ff02::1", "kp0", kPort);
        ASSERT_TRUE(WaitUntil([&] { return count.load() == round + 1; }, std::chrono::seconds(3))) << round;
        listener.StopListening();
        ExpectFailure<LogicException>([&] { listener.GetListeningPort(); }, "No socket opened");
    }
    EXPECT_TRUE(log.WaitFor("socket IO thread terminated"));

    // A second listener on the same group and port is refused while one runs.
    listener.StartListening();
    WiredScanListener other(std::string("ff02::1"), "kp1", kPort);
    // errno 98 is EADDRINUSE on Linux: the running listener still holds the group and port.
    ExpectFailure<RuntimeException>([&] { other.StartListening(); }, "Fail to bind [ff02::1][7783], errno: [98]");
    listener.StopListening();
    other.StartListening();  // the failed start left nothing behind
    other.StopListening();
}

TEST(WiredScanListener, DestroyingWhileListeningJoinsTheThread)
{
    MakePair();
    auto listener = std::make_unique<WiredScanListener>(std::string("ff02::1"), "kp1", kPort);
    std::atomic<int> count{0};
    listener->AddCallback([&](const ProbePacket&, const sockaddr_storage&) { ++count; });
    listener->StartListening();
    Udp sender(LinkLocal("kp0"), "kp0", 0);
    sender.SendTo(ProbeDatagram(Bytes(32, 7)), "ff02::1", "kp0", kPort);
    ASSERT_TRUE(WaitUntil([&] { return count.load() == 1; }));
    // Destroying the object while it listens must stop and join its thread and release the socket.
    // Otherwise starting the next listener on the same port would fail as shown above.
    listener.reset();
    // The port is free again once the object is gone.
    WiredScanListener again(std::string("ff02::1"), "kp1", kPort);
    again.StartListening();
}

namespace {

struct KeyPair {
    // Both vectors are sized by libsodium's constants, and crypto_box_keypair fills them on
    // construction.
    Bytes publicKey = Bytes(crypto_box_PUBLICKEYBYTES);
    Bytes secretKey = Bytes(crypto_box_SECRETKEYBYTES);
    KeyPair() { crypto_box_keypair(publicKey.data(), secretKey.data()); }
};

// A libsodium sealed box: the output is crypto_box_SEALBYTES longer than the input and opens only
// with the matching secret key.
Bytes Seal(const Bytes& plain, const Bytes& publicKey)
{
    Bytes sealed(plain.size() + crypto_box_SEALBYTES);
    crypto_box_seal(sealed.data(), plain.data(), plain.size(), publicKey.data());
    return sealed;
}

}  // namespace

TEST(WiredScanResponseReceiver, KeysMustBeExactlyThirtyTwoBytes)
{
    const KeyPair keys;
    for (std::size_t size : {31u, 33u, 0u}) {
        ExpectFailure<InvalidArgumentException>(
            [&] { WiredScanResponseReceiver(std::string("::1"), Bytes(size), keys.secretKey, std::string("lo"), 0); },
            "Invalid key size");
        ExpectFailure<InvalidArgumentException>(
            [&] { WiredScanResponseReceiver(std::string("::1"), keys.publicKey, Bytes(size), std::string("lo"), 0); },
            "Invalid key size");
    }
    // An IPv4 address is accepted at construction; the test expects it to be refused only when
    // receiving starts.
    WiredScanResponseReceiver ipv4(std::string("192.168.1.1"), keys.publicKey, keys.secretKey, std::string("lo"), 0);
    ExpectFailure<InvalidArgumentException>([&] { ipv4.StartReceiving(); }, "Ill-formed address [192.168.1.1]");
}

TEST(WiredScanResponseReceiver, OpensResponsesSealedToItsKeyAndDropsTheRest)
{
    MakePair();
    SyslogCapture log;
    const KeyPair keys;
    const KeyPair otherKeys;
    WiredScanResponseReceiver receiver(LinkLocal("kp0"), keys.publicKey, keys.secretKey, std::string("kp0"), 0);
    std::mutex mutex;
    std::vector<ResponsePacket> seen;
    receiver.AddCallback([&](const ResponsePacket& response, const sockaddr_storage&) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(response);
    });
    receiver.StartReceiving();
    const unsigned short port = receiver.GetListeningPort();

    const Bytes stream = Join(SampleResponseObjects());
    Udp node(LinkLocal("kp1"), "kp1", 0);
    const std::string controller = LinkLocal("kp0");
    // Sealed to a key the receiver does not hold, so opening fails (drop 0).
    node.SendTo(*FrameDatagram(Seal(stream, otherKeys.publicKey)), controller, "kp1", port);
    // 47 bytes are shorter than crypto_box_SEALBYTES (48), so they cannot be a sealed box (drop
    // 1).
    node.SendTo(*FrameDatagram(Bytes(47, 1)), controller, "kp1", port);
    // An empty plaintext opens, but it holds no fields, so every field the test lists is reported
    // missing (drop 2).
    node.SendTo(*FrameDatagram(Seal({}, keys.publicKey)), controller, "kp1", port);
    Bytes mismatch = *FrameDatagram(Seal(stream, keys.publicKey));
    // Byte 7 is the low byte of the header's payload length, so flipping its low bit makes the
    // length disagree with the datagram (drop 3).
    mismatch[7] ^= 1;
    node.SendTo(mismatch, controller, "kp1", port);
    node.SendTo(*FrameDatagram(Seal(stream, keys.publicKey)), controller, "kp1", port);

    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !seen.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(seen.front() == SampleResponse());
    }
    std::vector<std::string> drops;
    for (const auto& message : log.Messages()) {
        const auto at = message.find("Dropping malformed response packet, reason: ");
        if (at != std::string::npos) drops.push_back(message);
    }
    ASSERT_EQ(drops.size(), 4u);
    EXPECT_TRUE(EndsWith(drops[0], "Fail to decrypt response")) << drops[0];
    EXPECT_TRUE(EndsWith(drops[1], "ciphertext lesser than seal size")) << drops[1];
    EXPECT_TRUE(EndsWith(drops[2], "Missing fields in the packet: [0 1 2 3 4 5 6 7 8 10]")) << drops[2];
    EXPECT_NE(drops[3].find("Mistmatch between received packet payload size"), std::string::npos) << drops[3];

    receiver.StopReceiving();
    const std::size_t before = seen.size();
    node.SendTo(*FrameDatagram(Seal(stream, keys.publicKey)), controller, "kp1", port);
    // The pause gives a late datagram time to arrive. The count must stay unchanged because no
    // callback runs after StopReceiving returns.
    usleep(200 * 1000);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen.size(), before);  // nothing runs after the stop returned
}

namespace {
// A handler that does nothing, so SIGUSR1 interrupts the wait instead of ending the process by its
// default action.
void Interrupt(int) {}
}  // namespace

TEST(WiredScanListener, InterruptedWaitsAreRetried)
{
    MakePair();
    // The IO thread is started with SIGUSR1 unblocked and this thread blocks
    // it afterwards, so every SIGUSR1 of the process lands in the IO thread's
    // wait.
    struct sigaction action {};
    action.sa_handler = Interrupt;  // no SA_RESTART: epoll_wait returns EINTR
    sigaction(SIGUSR1, &action, nullptr);
    WiredScanListener listener(std::string("ff02::1"), "kp1", kPort);
    std::atomic<int> count{0};
    listener.AddCallback([&](const ProbePacket&, const sockaddr_storage&) { ++count; });
    listener.StartListening();
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    for (int i = 0; i < 5; ++i) {
        // Each signal interrupts the IO thread's wait. The probe sent afterwards still arriving
        // shows the wait was resumed each time.
        kill(getpid(), SIGUSR1);
        usleep(20 * 1000);
    }
    Udp sender(LinkLocal("kp0"), "kp0", 0);
    sender.SendTo(ProbeDatagram(Bytes(32, 7)), "ff02::1", "kp0", kPort);
    EXPECT_TRUE(WaitUntil([&] { return count.load() == 1; }, std::chrono::seconds(3)));
}
