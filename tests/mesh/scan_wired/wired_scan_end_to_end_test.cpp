// Wired discovery end to end: a controller on a bridge and nodes in network
// namespaces of their own, each node a process running the responder; plus an
// independent peer (PyNaCl, python3-msgpack) acting as node and as controller.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/cap_scan_sender.hpp"
#include "kestmesh/scan_wired/re_scan_responder.hpp"
#include "kestwificlient/wifi_client.hpp"
#include "net_fixture.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using namespace kest::test::wired;
using namespace KEST::MESH::SDK::ScanWired;
using kest::test::Background;
using kest::test::ReadFile;
using kest::test::WaitUntil;
namespace KW = KEST::Wifi;

namespace {

constexpr const char* kUnique = "kestrova_dakota_hx3520bn";

// Region facts: every remote unlocked except serials locked to a country the
// controller does not use.
struct LocalClient : KW::WifiClient {
    KW::CountryCodeSetting GetCountryCodeSetting() override { return {static_cast<KW::CountryCode>(181)}; }
    KW::CountryCodeCapability GetCountryCodeCapability() override { return {}; }
};
struct MeshClient : KW::WifiClientForMesh {
    std::string lockedSerial;
    KW::CountryCodeCapability GetRemoteCountryCodeCapability(const std::string& serial,
                                                             const KW::Util::SupportedModel&) override
    {
        if (serial == lockedSerial) return {true, {{static_cast<KW::CountryCode>(90), "Japan"}}};
        return {};
    }
};

std::string Read(const std::string& path)
{
    try {
        return ReadFile(path);
    } catch (...) {
        return "";
    }
}

// br0 in the test's namespace; node N in namespace nodeN behind a veth whose
// far end, eth0, has the MAC 02:00:00:00:00:0N and so the link-local address
// fe80::ff:fe00:N.
class WiredSegment : public testing::Test {
protected:
    void SetUp() override
    {
        kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
        Ip({"link", "add", "br0", "type", "bridge", "mcast_snooping", "0"});
        Ip({"link", "set", "br0", "up"});
        KW::WifiClientFactory::SetInstance(std::make_shared<LocalClient>());
        mesh = std::make_shared<MeshClient>();
        KW::WifiClientFactoryForMesh::SetInstance(mesh);
    }

    void TearDown() override
    {
        nodes.clear();
        KW::WifiClientFactory::SetInstance(nullptr);
        KW::WifiClientFactoryForMesh::SetInstance(nullptr);
    }

    void AddNamespace(int n)
    {
        const std::string ns = "node" + std::to_string(n);
        Ip({"netns", "add", ns});
        Ip({"netns", "exec", ns, "/usr/sbin/sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"});
        Ip({"link", "add", "n" + std::to_string(n), "type", "veth", "peer", "name", "eth0", "netns", ns});
        Ip({"-n", ns, "link", "set", "eth0", "address", "02:00:00:00:00:0" + std::to_string(n)});
        Ip({"link", "set", "n" + std::to_string(n), "master", "br0", "up"});
        Ip({"-n", ns, "link", "set", "lo", "up"});
        Ip({"-n", ns, "link", "set", "eth0", "up"});
    }

    // Runs argv in namespace nodeN and waits for "ready" or "listening".
    void Run(int n, std::vector<std::string> argv, const std::string& word)
    {
        const std::string log = "/tmp/node" + std::to_string(n) + ".log";
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", "node" + std::to_string(n)});
        nodes.push_back(std::make_unique<Background>(argv, log));
        ASSERT_TRUE(WaitUntil([&] { return Read(log).find(word) != std::string::npos; }, std::chrono::seconds(5)))
            << Read(log);
    }

    void StartNode(int n, unsigned build)
    {
        AddNamespace(n);
        Run(n,
            {KEST_SCAN_NODE, "eth0", "SN-NODE" + std::to_string(n), kUnique, std::to_string(build), "3",
             std::to_string(5000 + n)},
            "listening");
    }

    std::map<std::string, EthernetScanReplyEntry> ScanUntil(CAPScanSender& scanner, std::size_t count)
    {
        std::map<std::string, EthernetScanReplyEntry> result;
        WaitUntil([&] { return (result = scanner.GetScanResult()).size() >= count; }, std::chrono::seconds(4));
        return result;
    }

    std::shared_ptr<MeshClient> mesh;
    std::vector<std::unique_ptr<Background>> nodes;
};

long Uptime()
{
    struct sysinfo info {};
    sysinfo(&info);
    return info.uptime;
}

}  // namespace

TEST_F(WiredSegment, ControllerFindsEveryNodeWithItsIdentityAndFreshUptimes)
{
    for (int n = 1; n <= 3; ++n) StartNode(n, 1000 + n);
    mesh->lockedSerial = "SN-NODE3";
    ASSERT_FALSE(LinkLocal("br0").empty());

    CAPScanSender scanner("br0", "unused");
    EXPECT_TRUE(scanner.GetScanResult().empty());
    scanner.StartScan();
    scanner.StartScan();  // already scanning: no second probe, same key pair
    auto first = ScanUntil(scanner, 3);
    ASSERT_EQ(first.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const std::string serial = "SN-NODE" + std::to_string(n);
        ASSERT_EQ(first.count(serial), 1u) << serial;
        const auto json = first.at(serial).ToJson();
        EXPECT_EQ(json["unique"].asString(), kUnique);
        EXPECT_EQ(json["os_name"].asString(), "KestOS");
        EXPECT_EQ(json["os_version"].asString(), "");
        EXPECT_EQ(json["os_build_num"].asUInt(), 1000u + n);
        EXPECT_EQ(json["os_update_num"].asInt(), 3);
        EXPECT_EQ(json["access_port"].asInt(), 5000 + n);
        EXPECT_EQ(json["mac_address"].asString(), "02:00:00:00:00:0" + std::to_string(n));
        EXPECT_EQ(json["ipv6_address"].asString(), "fe80::ff:fe00:" + std::to_string(n));
        EXPECT_EQ(json["country_compatibility"].asBool(), n != 3);
        EXPECT_LE(first.at(serial).uptime, static_cast<unsigned long long>(Uptime()));
    }
    scanner.StopScan();
    EXPECT_EQ(scanner.GetScanResult().size(), 3u);  // kept after the stop

    // The next scan starts empty and sees uptimes taken anew.
    const long before = Uptime();
    ASSERT_TRUE(WaitUntil([&] { return Uptime() > before; }, std::chrono::milliseconds(1500)));
    scanner.StartScan();
    auto second = ScanUntil(scanner, 3);
    ASSERT_EQ(second.size(), 3u);
    for (const auto& [serial, entry] : second) EXPECT_GT(entry.uptime, first.at(serial).uptime) << serial;
    scanner.StopScan();
}

TEST_F(WiredSegment, IndependentPeerNodeIsFoundAndStaleKeysAreDropped)
{
    StartNode(1, 1001);
    AddNamespace(2);
    Run(2, {"/usr/bin/python3", KEST_SCAN_PEER, "node", "eth0", "SN-PEER"}, "ready");
    AddNamespace(3);
    Run(3, {"/usr/bin/python3", KEST_SCAN_PEER, "node", "eth0", "SN-STALE", "stale"}, "ready");
    ASSERT_FALSE(LinkLocal("br0").empty());
    kest::test::SyslogCapture log;

    CAPScanSender scanner("br0", "unused");
    scanner.StartScan();
    auto first = ScanUntil(scanner, 3);
    ASSERT_EQ(first.size(), 3u);
    const auto peer = first.at("SN-PEER").ToJson();
    EXPECT_EQ(peer["unique"].asString(), "kestrova_hawkeye_hx7840");
    EXPECT_EQ(peer["os_build_num"].asUInt(), 4321u);
    EXPECT_EQ(peer["mac_address"].asString(), "02:00:00:00:00:02");
    EXPECT_EQ(peer["ipv6_address"].asString(), "fe80::ff:fe00:2");
    scanner.StopScan();

    // The stale node answers the new probe sealed to the old key and to a key
    // nobody holds: neither opens, and it is not filed.
    scanner.StartScan();
    auto second = ScanUntil(scanner, 2);
    EXPECT_TRUE(log.WaitFor("Fail to decrypt response"));
    usleep(300 * 1000);
    second = scanner.GetScanResult();
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(second.count("SN-STALE"), 0u);
    EXPECT_EQ(second.count("SN-PEER"), 1u);
    scanner.StopScan();
}

TEST_F(WiredSegment, IndependentControllerOpensOurAnswersAfterMalformedProbes)
{
    StartNode(1, 1001);
    StartNode(2, 1002);
    AddNamespace(3);
    const std::string log = "/tmp/peer-controller.log";
    Run(3, {"/usr/bin/python3", KEST_SCAN_PEER, "controller", "eth0", "1.5"}, "ready");
    ASSERT_TRUE(WaitUntil([&] { return !nodes.back()->Running(); }, std::chrono::seconds(4)));
    const std::string out = Read("/tmp/node3.log");
    for (int n = 1; n <= 2; ++n) {
        const std::string serial = "\"serial\": \"SN-NODE" + std::to_string(n) + "\"";
        EXPECT_NE(out.find(serial), std::string::npos) << out;
        EXPECT_NE(out.find("\"ipv6_address\": \"fe80::ff:fe00:" + std::to_string(n) + "\""), std::string::npos)
            << out;
    }
    EXPECT_NE(out.find("\"os_version\": \"\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"access_port\": 5001"), std::string::npos) << out;
}

TEST_F(WiredSegment, ControllerFilesNodesWhateverAddressTheyAnswerFromAndCapsTheResult)
{
    AddNamespace(1);
    Run(1, {"/usr/bin/python3", KEST_SCAN_PEER, "node", "eth0", "SN-SPOOF", "spoof"}, "ready");
    AddNamespace(2);
    Run(2, {"/usr/bin/python3", KEST_SCAN_PEER, "node", "eth0", "SN-MANY", "many"}, "ready");
    ASSERT_FALSE(LinkLocal("br0").empty());
    // Held apart so it can be closed before the stop: the receiver's thread
    // logs a line per response, and a capture nobody drains any more would
    // block it in syslog() while the stop waits for it.
    auto log = std::make_unique<kest::test::SyslogCapture>();

    CAPScanSender scanner("br0", "unused");
    scanner.StartScan();
    // The node announces fe80::dead and answers from its own address: filed,
    // and the difference is reported.
    EXPECT_TRUE(log->WaitFor("Response of [SN-SPOOF] comes from [fe80::ff:fe00:1], not from the address it "
                             "announces [fe80::dead]",
                             std::chrono::seconds(4)));
    EXPECT_TRUE(log->WaitFor("Scan result full (256 nodes)", std::chrono::seconds(6)));
    log.reset();
    const auto result = scanner.GetScanResult();
    EXPECT_EQ(result.size(), CAPScanSender::kMaxScanEntries);
    ASSERT_EQ(result.count("SN-SPOOF"), 1u);
    EXPECT_EQ(result.at("SN-SPOOF").ToJson()["ipv6_address"].asString(), "fe80::dead");
    scanner.StopScan();
}

// An ordinary Linux node with a second, deprecated link-local address: it
// announces that one (the newest comes first) and the kernel sends its answer
// from the preferred one. The controller files it all the same.
TEST_F(WiredSegment, NodeWithASecondDeprecatedLinkLocalAddressIsFiled)
{
    AddNamespace(1);
    Ip({"-n", "node1", "addr", "add", "fe80::1:1/64", "dev", "eth0", "nodad", "preferred_lft", "0"});
    Run(1, {KEST_SCAN_NODE, "eth0", "SN-TWO", kUnique, "1001", "3", "5001"}, "listening");
    ASSERT_FALSE(LinkLocal("br0").empty());
    auto log = std::make_unique<kest::test::SyslogCapture>();

    CAPScanSender scanner("br0", "unused");
    scanner.StartScan();
    const auto result = ScanUntil(scanner, 1);
    ASSERT_EQ(result.count("SN-TWO"), 1u);
    EXPECT_EQ(result.at("SN-TWO").ToJson()["ipv6_address"].asString(), "fe80::1:1");
    EXPECT_TRUE(log->WaitFor("Response of [SN-TWO] comes from [fe80::ff:fe00:1], not from the address it "
                             "announces [fe80::1:1]",
                             std::chrono::seconds(2)));
    log.reset();
    scanner.StopScan();
}

// One host floods the node with probes; a controller's single probe from
// another address right after is answered all the same.
TEST_F(WiredSegment, AFloodFromOneAddressDoesNotSilenceAnotherController)
{
    StartNode(1, 1001);
    const std::string flooder = LinkLocal("br0");
    ASSERT_FALSE(flooder.empty());
    Ip({"addr", "add", "fe80::c0/64", "dev", "br0", "nodad"});
    const Bytes key(32, 0x11);
    const Bytes probe = Cat({Hex("AB CD EF AB 00 01 00 23 C7 20 09"), key});
    Udp floodAnswers(flooder, "br0", 7784);
    Udp flood(flooder, "br0", 0);
    Udp controllerAnswers("fe80::c0", "br0", 7784);
    Udp controller("fe80::c0", "br0", 0);
    // The controller's probe arrives right behind the flood, while the
    // flooder's allowance is spent.
    for (int i = 0; i < 60; ++i) flood.SendTo(probe, "ff02::1", "br0", 7783);
    controller.SendTo(probe, "ff02::1", "br0", 7783);
    Bytes datagram;
    sockaddr_in6 from{};
    ASSERT_TRUE(controllerAnswers.Receive(datagram, &from, 2000));
    int flooded = 0;
    while (floodAnswers.Receive(datagram, nullptr, 300)) ++flooded;
    EXPECT_GE(flooded, 1);
    EXPECT_LT(flooded, 60);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof(text));
    EXPECT_STREQ(text, "fe80::ff:fe00:1");
}

TEST_F(WiredSegment, NodeAnswersOnlyLinkLocalProbesWithFullKeysAndLimitsItsRate)
{
    StartNode(1, 1001);
    const std::string controller = LinkLocal("br0");
    ASSERT_FALSE(controller.empty());
    Ip({"addr", "add", "2001:db8::1/64", "dev", "br0", "nodad"});
    kest::test::SyslogCapture log;
    Udp answers(controller, "br0", 7784);
    const Bytes key(32, 0x11);
    const auto probe = [](const Bytes& k) {
        return Cat({Hex("AB CD EF AB 00 01"), Bytes{0, static_cast<uint8_t>(3 + k.size())}, Hex("C7"),
                    Bytes{static_cast<uint8_t>(k.size())}, Hex("09"), k});
    };
    Bytes datagram;
    {
        Udp global("2001:db8::1", "", 0);
        global.SendTo(probe(key), "ff02::1", "br0", 7783);
        EXPECT_TRUE(log.WaitFor("Ignoring probe from [2001:db8::1]: not link-local on eth0"));
    }
    Udp prober(controller, "br0", 0);
    prober.SendTo(probe(Bytes(31, 0x11)), "ff02::1", "br0", 7783);
    EXPECT_TRUE(log.WaitFor("key of 31 bytes"));
    EXPECT_FALSE(answers.Receive(datagram, nullptr, 200));

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) prober.SendTo(probe(key), "ff02::1", "br0", 7783);
    int count = 0;
    auto last = start;
    while (answers.Receive(datagram, nullptr, 300)) {
        ++count;
        last = std::chrono::steady_clock::now();
    }
    // The burst, plus what the rate refills while a loaded machine works
    // through the 40 probes.
    const double seconds = std::chrono::duration<double>(last - start).count();
    EXPECT_GE(count, 1);
    EXPECT_LE(count, REScanResponder::kAnswerBurst + REScanResponder::kAnswersPerSecond * seconds + 1);
    EXPECT_LT(count, 40);
    EXPECT_TRUE(log.WaitFor("Too many probes, not answering [" + controller + "]"));
}

TEST_F(WiredSegment, DestroyingTheScannerWhileNodesAnswerJoinsItsReceiver)
{
    StartNode(1, 1001);
    const std::string controller = LinkLocal("br0");
    auto scanner = std::make_unique<CAPScanSender>("br0", "unused");
    scanner->StartScan();
    ASSERT_EQ(ScanUntil(*scanner, 1).size(), 1u);
    scanner.reset();
    Udp reuse(controller, "br0", 7784);  // the receiver's port is free again
}

TEST(CAPScanSender, FailedStartLeavesTheScannerIdle)
{
    CAPScanSender scanner("eth9", "unused");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            scanner.StartScan();
            FAIL() << "started on a missing interface";
        } catch (const KEST::MESH::SDK::Exception::RuntimeException& e) {
            EXPECT_TRUE(EndsWith(e.what(), ": Fail to get [eth9] IPv6 link-local address")) << e.what();
        }
    }
    scanner.StopScan();
    EXPECT_TRUE(scanner.GetScanResult().empty());
}
