/*
 * Tests TrafficHelper, which turns per-radio byte counters and apstats frame counters into
 * per-second rates. Fixture tests create real veth links named like the radios and stub
 * /usr/sbin/apstats with files under /run/kest-test/apstats. They drive time with a FakeClock, so
 * each interval is exact. Construction takes a first sample, and each GetRates measures against
 * the previous good sample and then moves that baseline. Other tests feed ParseApstats,
 * ParseLinkInfo and ParseLinkReply hand-built text and netlink messages, including truncated,
 * foreign-sequence and error cases.
 */
#include "misc/traffic_helper.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "../../common/radio_test_env.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::radio;
using KEST::Wifi::Daemon::InterfaceHelper;
using KEST::Wifi::Daemon::TrafficHelper;
using KEST::Wifi::Util::FakeClock;
using KEST::Wifi::Util::SupportedModel;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::WriteFile;
using RF = KEST::Wifi::Util::RadioFrequency;

constexpr const char* kApstats = "/usr/sbin/apstats";

// apstats answers from /run/kest-test/apstats/<interface>; exit 3 when the
// file is missing.
void InstallApstats()
{
    // The script's third argument is the interface that follows "-r -i". Deleting a radio's file
    // therefore makes apstats fail for that radio only.
    StubPrograms::Install(kApstats, "", 0,
                          "f=/run/kest-test/apstats/$3; [ -f \"$f\" ] || exit 3; cat \"$f\"");
}

// Builds apstats text with the six counted values filled in. The fixed numbers on the Tx Data
// Bytes, per-AC and dropped lines are ones the parser must skip, so they never reach a rate.
std::string ApstatsOutput(unsigned txData, unsigned rxData, unsigned txMgmt, unsigned rxMgmt, unsigned txCtl,
                          unsigned rxCtl)
{
    std::ostringstream out;
    out << "Radio Level Stats\n"
        << "Tx Data Packets                 = " << txData << "\n"
        << "Tx Data Bytes                   = 99999999\n"
        << "Tx Data Packets per AC          = 7 7 7 7\n"
        << "Rx Data Packets                 = " << rxData << "\n"
        << "Rx Data Packets per AC          = 9 9 9 9\n"
        << "Tx Mgmt Frames                  = " << txMgmt << "\n"
        << "Tx Mgmt Frames dropped          = 5\n"
        << "Rx Mgmt Frames                  = " << rxMgmt << "\n"
        << "Rx Mgmt Frames dropped          = 6\n"
        << "Tx Ctl Frames                   = " << txCtl << "\n"
        << "Rx Ctl Frames                   = " << rxCtl << "\n";
    return out.str();
}

void SetApstats(const std::string& ifname, const std::string& output)
{
    WriteFile("/run/kest-test/apstats/" + ifname, output);
}

void RunOk(const std::vector<std::string>& argv)
{
    // Setup commands must exit 0; a failure reports the command, its first argument and its
    // combined output.
    const auto result = RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << result.output;
}

// Reads one kernel counter from sysfs; a missing file or an unreadable number leaves the value at
// 0.
std::uint64_t SysCounter(const std::string& ifname, const std::string& counter)
{
    std::ifstream in("/sys/class/net/" + ifname + "/statistics/" + counter);
    std::uint64_t value = 0;
    in >> value;
    return value;
}

// Byte totals of one link. The defaulted == lets tests see whether either counter moved.
struct Bytes {
    std::uint64_t tx = 0;
    std::uint64_t rx = 0;
    bool operator==(const Bytes&) const = default;
};

Bytes SysBytes(const std::string& ifname)
{
    return {SysCounter(ifname, "tx_bytes"), SysCounter(ifname, "rx_bytes")};
}

// Dual-band HX1410BN: the 2.4 GHz radio is wifi1, the 5 GHz radio wifi0.
// Each radio is one end of a veth pair whose other end lives in the
// namespace "peer"; IPv6 is off so nothing talks on the links by itself.
class TrafficHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each radio starts with an all-zero apstats file, so the sample the helper takes on
        // construction succeeds. Tests that need a failure remove or change a file afterwards.
        InitializeHelpers(MakeGlobalData(SupportedModel::HX1410BN));
        InstallApstats();
        radio24_ = InterfaceHelper::GetRadio(RF::Band2_4GHz);
        radio5_ = InterfaceHelper::GetRadio(RF::Band5GHz);
        SetApstats(radio24_, ApstatsOutput(0, 0, 0, 0, 0, 0));
        SetApstats(radio5_, ApstatsOutput(0, 0, 0, 0, 0, 0));
    }

    void MakeLinks()
    {
        // IPv6 is switched off through the default setting before any link exists, so the new veth
        // ends inherit it instead of coming up with IPv6 enabled.
        WriteFile("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
        WriteFile("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
        RunOk({"ip", "netns", "add", "peer"});
        // The same two settings inside the peer namespace cover the peer ends of the pairs.
        RunOk({"ip", "netns", "exec", "peer", "sh", "-c",
             "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6; "
             "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6"});
        int n = 0;
        for (const std::string& radio : {radio5_, radio24_}) {
            const std::string peer = "p" + std::to_string(n);
            // The radio end stays in this namespace under the radio's own name, so the helper
            // finds it as it would a real radio.
            RunOk({"ip", "link", "add", radio, "type", "veth", "peer", "name", peer, "netns", "peer"});
            RunOk({"ip", "addr", "add", "10.201." + std::to_string(n) + ".1/24", "dev", radio});
            RunOk({"ip", "link", "set", radio, "up"});
            RunOk({"ip", "-n", "peer", "addr", "add", "10.201." + std::to_string(n) + ".2/24", "dev", peer});
            RunOk({"ip", "-n", "peer", "link", "set", peer, "up"});
            ++n;
        }
        RunOk({"ip", "-n", "peer", "link", "set", "lo", "up"});
    }

    // Sends `count` UDP datagrams of `size` bytes to a closed port of the
    // peer: they leave through the radio's link, and the peer's
    // port-unreachable answers come back through it.
    static void SendUdp(const std::string& peerAddress, int count, std::size_t size)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        ::inet_pton(AF_INET, peerAddress.c_str(), &to.sin_addr);
        const std::string payload(size, 'x');
        for (int i = 0; i < count; ++i) {
            ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
        ::close(fd);
    }

    // Waits until the link's counters stop moving, then returns them. On a
    // loaded machine the peer's answers can lag: the counters must hold
    // still for several reads in a row, and the wait is bounded only by a
    // generous deadline.
    static Bytes SettledBytes(const std::string& ifname)
    {
        Bytes last = SysBytes(ifname);
        int still = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // With 30 ms between reads and five equal reads in a row required, the counters must hold
        // still for about 150 ms. Any change resets the run to 0.
        while (still < 5 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const Bytes now = SysBytes(ifname);
            still = now == last ? still + 1 : 0;
            last = now;
        }
        return last;
    }

    std::string radio24_;
    std::string radio5_;
};

TEST_F(TrafficHelperTest, ByteRatesMatchKernelStatisticsOverTheInterval)
{
    MakeLinks();
    // Baselines are taken after the links settle, so traffic from bringing the links up is not
    // counted.
    const Bytes before24 = SettledBytes(radio24_);
    const Bytes before5 = SettledBytes(radio5_);

    FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    TrafficHelper helper({RF::Band2_4GHz, RF::Band5GHz});
    // Interfaces come back in the order of the bands passed to the constructor.
    ASSERT_EQ(helper.GetInterfaces(), (std::vector<std::string>{radio24_, radio5_}));
    // The constructor's own sample must leave the radios' byte counters untouched.
    ASSERT_EQ(SysBytes(radio24_), before24);
    ASSERT_EQ(SysBytes(radio5_), before5);

    SendUdp("10.201.0.2", 20, 1000);  // through the 5 GHz radio
    SendUdp("10.201.1.2", 5, 200);    // through the 2.4 GHz radio
    const Bytes after24 = SettledBytes(radio24_);
    const Bytes after5 = SettledBytes(radio5_);
    // Twenty 1000-byte payloads plus their headers must exceed 20000 bytes on the 5 GHz link.
    ASSERT_GT(after5.tx - before5.tx, 20u * 1000u);
    ASSERT_GT(after5.rx, before5.rx);  // the peer's answers

    // The fake clock makes the interval exactly 2 s, so each rate must equal its byte delta
    // divided by 2.
    clock.Advance(std::chrono::seconds(2));
    const auto rates = helper.GetRates();
    ASSERT_EQ(SysBytes(radio5_), after5) << "traffic during the sample";
    // rates[0] is the 2.4 GHz radio and rates[1] the 5 GHz one, matching the band order given to
    // the constructor.
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_DOUBLE_EQ(rates[0].rate_tx, (after24.tx - before24.tx) / 2.0);
    EXPECT_DOUBLE_EQ(rates[0].rate_rx, (after24.rx - before24.rx) / 2.0);
    EXPECT_DOUBLE_EQ(rates[1].rate_tx, (after5.tx - before5.tx) / 2.0);
    EXPECT_DOUBLE_EQ(rates[1].rate_rx, (after5.rx - before5.rx) / 2.0);

    // The baseline moved: with no traffic since, every rate is 0.
    clock.Advance(std::chrono::seconds(1));
    for (const auto& rate : helper.GetRates()) {
        EXPECT_EQ(rate.rate_tx, 0.0);
        EXPECT_EQ(rate.rate_rx, 0.0);
        EXPECT_EQ(rate.frame_rate_tx, 0.0);
        EXPECT_EQ(rate.frame_rate_rx, 0.0);
    }
}

TEST_F(TrafficHelperTest, FrameRatesSumApstatsCountersAndSkipExcludedLines)
{
    MakeLinks();
    FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    // The construction sample reads these counters; the file is then replaced with the later ones.
    SetApstats(radio5_, ApstatsOutput(1000, 2000, 30, 40, 3, 4));
    TrafficHelper helper({RF::Band5GHz});

    SetApstats(radio5_, ApstatsOutput(1500, 2100, 50, 40, 13, 4));
    // The deltas are tx 500 data + 20 mgmt + 10 ctl = 530 and rx 100 data + 0 + 0 = 100. Over 0.5
    // s that is 1060 and 200 frames per second.
    clock.Advance(std::chrono::milliseconds(500));
    const auto rates = helper.GetRates();
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_DOUBLE_EQ(rates[0].frame_rate_tx, (500 + 20 + 10) / 0.5);
    EXPECT_DOUBLE_EQ(rates[0].frame_rate_rx, 100 / 0.5);
    // One apstats call comes from the construction sample and one from GetRates.
    EXPECT_EQ(StubPrograms::CallLines(kApstats),
              (std::vector<std::string>{"/usr/sbin/apstats -r -i " + radio5_, "/usr/sbin/apstats -r -i " + radio5_}));
}

TEST_F(TrafficHelperTest, DualBandMeshSamplesThe5GHzRadioOncePerBand)
{
    InitializeHelpers(MakeGlobalData(SupportedModel::HX1410BN, /*mesh=*/true));
    MakeLinks();
    // With mesh on, Band5GHz_1 and Band5GHz_2 both resolve to radio5_. That radio is therefore
    // listed, sampled and rated twice.
    TrafficHelper helper({RF::Band2_4GHz, RF::Band5GHz_1, RF::Band5GHz_2});
    EXPECT_EQ(helper.GetInterfaces(), (std::vector<std::string>{radio24_, radio5_, radio5_}));
    EXPECT_EQ(StubPrograms::CallLines(kApstats),
              (std::vector<std::string>{"/usr/sbin/apstats -r -i " + radio24_, "/usr/sbin/apstats -r -i " + radio5_,
                                        "/usr/sbin/apstats -r -i " + radio5_}));
    EXPECT_EQ(helper.GetRates().size(), 3u);
}

std::string ErrorText(const std::function<void()>& f)
{
    // Returns the RuntimeError message, a prefixed text for any other exception, or "no
    // exception". Tests can then search one string whatever happened.
    try {
        f();
    } catch (const KEST::Wifi::RuntimeError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

// A failed first sample costs the figure only: the helper is built, the
// rates read 0 and every GetRates tries again until a sample works; once
// there is a baseline, a failed sample is an error and keeps the baseline.
TEST_F(TrafficHelperTest, AFailedFirstSampleLeavesTheRatesAtZeroUntilASampleWorks)
{
    FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    kest::test::SyslogCapture log;
    // No link named like the radio.
    std::optional<TrafficHelper> noLink;
    // The helper is built before MakeLinks, so no link named radio5_ exists yet; the constructor
    // must log the failure rather than throw.
    ASSERT_NO_THROW(noLink.emplace(std::vector<RF>{RF::Band5GHz}));
    EXPECT_TRUE(log.WaitFor("Failed to take the first traffic sample, rates stay 0 until one succeeds, error: "
                            "Failed to get bytes of " + radio5_ + "."));
    auto rates = noLink->GetRates();
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_DOUBLE_EQ(rates[0].frame_rate_tx, 0.0);

    MakeLinks();
    // apstats failing on one interface: logged with its error, rates 0.
    ::unlink(("/run/kest-test/apstats/" + radio24_).c_str());
    // Here radio5_ comes first, so rates[1] below belongs to radio24_.
    TrafficHelper helper({RF::Band5GHz, RF::Band2_4GHz});
    EXPECT_TRUE(log.WaitFor("Failed to get apstats with interface: " + radio24_ + ", code: 768"));
    rates = helper.GetRates();  // tries again, fails again
    ASSERT_EQ(rates.size(), 2u);
    for (const auto& r : rates) {
        EXPECT_DOUBLE_EQ(r.frame_rate_tx + r.frame_rate_rx + r.rate_tx + r.rate_rx, 0.0);
    }
    EXPECT_TRUE(log.WaitFor("Failed to get apstats with interface: " + radio24_));

    // The tool works again: this call's sample is the baseline (rates still
    // 0), the next one measures from it.
    SetApstats(radio24_, ApstatsOutput(10, 10, 0, 0, 0, 0));
    SetApstats(radio5_, ApstatsOutput(0, 0, 0, 0, 0, 0));
    clock.Advance(std::chrono::seconds(1));
    rates = helper.GetRates();
    EXPECT_DOUBLE_EQ(rates[1].frame_rate_tx, 0.0);
    // From 10 to 30 tx data packets over the 2 s advance gives 10 frames per second.
    SetApstats(radio24_, ApstatsOutput(30, 10, 0, 0, 0, 0));
    clock.Advance(std::chrono::seconds(2));
    rates = helper.GetRates();
    EXPECT_DOUBLE_EQ(rates[1].frame_rate_tx, 20 / 2.0);

    // With a baseline, a failing sample names the cause and keeps it.
    SetApstats(radio24_, "Tx Data Packets = many\n");
    clock.Advance(std::chrono::seconds(1));
    const std::string text = ErrorText([&] { helper.GetRates(); });
    EXPECT_NE(text.find("Failed to get rates, error: Failed to parse tx data packets: Tx Data Packets = many"),
              std::string::npos)
        << text;
    // The failed sample did not replace the baseline at 30, and the fake clock has moved 2 s since
    // that sample, so 40 − 30 over 2 s gives 5.
    SetApstats(radio24_, ApstatsOutput(40, 10, 0, 0, 0, 0));
    clock.Advance(std::chrono::seconds(1));
    rates = helper.GetRates();
    EXPECT_DOUBLE_EQ(rates[1].frame_rate_tx, 10 / 2.0);  // measured from the last good sample
}

TEST(TrafficApstats, ParsingRules)
{
    // Each row holds apstats text and the tx and rx frame sums ParseApstats must return. The
    // interface name is passed through unchanged.
    struct Case {
        std::string output;
        std::uint64_t tx;
        std::uint64_t rx;
    } cases[] = {
        {ApstatsOutput(1, 2, 3, 4, 5, 6), 1 + 3 + 5, 2 + 4 + 6},
        {"Tx Data Packets per AC = x\nTx Mgmt Frames dropped = y\n", 0, 0},   // excluded lines are not parsed
        {"Tx Data Packets = 7\nTx Data Packets = 8\n", 15, 0},                   // every matching line adds
        {"Rx Ctl Frames   = 18446744073709551615\n", 0, 18446744073709551615ull},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const auto [name, tx, rx] = TrafficHelper::ParseApstats("wifi9", c.output);
        EXPECT_EQ(name, "wifi9");
        EXPECT_EQ(tx, c.tx) << c.output;
        EXPECT_EQ(rx, c.rx) << c.output;
    }
    // A line with a counted name but no parsable number after it throws. The message names the
    // counter in its own wording ("ctrl" for the Ctl lines) and quotes the line.
    const std::pair<const char*, const char*> errors[] = {
        {"Tx Data Packets = x", "Failed to parse tx data packets: Tx Data Packets = x"},
        {"Rx Data Packets", "Failed to parse rx data packets: Rx Data Packets"},
        {"Tx Mgmt Frames = -", "Failed to parse tx mgmt frames: Tx Mgmt Frames = -"},
        {"Rx Mgmt Frames : :", "Failed to parse rx mgmt frames: Rx Mgmt Frames : :"},
        {"Tx Ctl Frames = ?", "Failed to parse tx ctrl frames: Tx Ctl Frames = ?"},
        {"Rx Ctl Frames", "Failed to parse rx ctrl frames: Rx Ctl Frames"},
    };
    for (const auto& [line, message] : errors) {
        // The lambda captures its own std::string copy, so the line stays alive for the call.
        const std::string text = ErrorText([line = std::string(line)] { TrafficHelper::ParseApstats("w", line + "\n"); });
        EXPECT_NE(text.find(message), std::string::npos) << text;
    }
}

// A link message built by hand: header, interface header, attributes.
std::vector<std::uint8_t> LinkMessage(const std::string& name, bool withName, bool withStats, std::uint64_t rx,
                                      std::uint64_t tx)
{
    // The first 32 bytes hold the netlink header and the interface info header, 16 bytes each,
    // left zero until the header is written last.
    std::vector<std::uint8_t> msg(32, 0);
    const auto addAttr = [&msg](std::uint16_t type, const void* data, std::size_t len) {
        rtattr attr{};
        attr.rta_len = static_cast<unsigned short>(sizeof(rtattr) + len);
        attr.rta_type = type;
        const std::size_t at = msg.size();
        // Each attribute is padded to a multiple of 4 bytes. The MTU attribute is 4 + 4 = 8 bytes.
        // "wifi0" with its NUL is 6 bytes, so rta_len is 10 and 12 bytes are added.
        msg.resize(at + ((attr.rta_len + 3) & ~3u), 0);
        std::memcpy(msg.data() + at, &attr, sizeof(attr));
        std::memcpy(msg.data() + at + sizeof(attr), data, len);
    };
    const std::uint32_t mtu = 1500;
    addAttr(IFLA_MTU, &mtu, sizeof(mtu));
    if (withName) addAttr(IFLA_IFNAME, name.c_str(), name.size() + 1);
    if (withStats) {
        std::uint64_t stats[24] = {};
        // In the kernel's 64-bit link statistics the third and fourth fields are rx bytes and tx
        // bytes.
        stats[2] = rx;
        stats[3] = tx;
        addAttr(IFLA_STATS64, stats, sizeof(stats));
    }
    nlmsghdr header{};
    // The header is written last because its length must cover every attribute added above.
    header.nlmsg_len = static_cast<std::uint32_t>(msg.size());
    header.nlmsg_type = RTM_NEWLINK;
    std::memcpy(msg.data(), &header, sizeof(header));
    return msg;
}

TEST(TrafficLinkInfo, NameAndStatisticsFromAttributes)
{
    auto msg = LinkMessage("wifi0", true, true, 111, 222);
    // ParseLinkInfo returns name, tx, rx, the reverse of LinkMessage's rx, tx argument order;
    // hence 222 and 111.
    const auto [name, tx, rx] = TrafficHelper::ParseLinkInfo(reinterpret_cast<const nlmsghdr*>(msg.data()));
    EXPECT_EQ(name, "wifi0");
    EXPECT_EQ(tx, 222u);
    EXPECT_EQ(rx, 111u);

    // Dropping either the name or the statistics attribute must give the same error.
    for (const auto& [withName, withStats] : {std::pair{false, true}, std::pair{true, false}}) {
        auto bad = LinkMessage("wifi0", withName, withStats, 1, 2);
        const std::string text =
            ErrorText([&bad] { TrafficHelper::ParseLinkInfo(reinterpret_cast<const nlmsghdr*>(bad.data())); });
        EXPECT_NE(text.find("Missing interface name or link info."), std::string::npos) << text;
    }

    // An attribute claiming more bytes than the message holds ends the walk.
    auto truncated = LinkMessage("wifi0", true, true, 1, 2);
    nlmsghdr header{};
    std::memcpy(&header, truncated.data(), sizeof(header));
    // 48 bytes are 32 of headers, the 8-byte MTU attribute and 8 bytes of the name attribute. The
    // name attribute's rta_len claims 10, so the walk stops before reading the name.
    header.nlmsg_len = 32 + 8 + 8;  // MTU attribute and half of the name attribute
    std::memcpy(truncated.data(), &header, sizeof(header));
    const std::string text =
        ErrorText([&truncated] { TrafficHelper::ParseLinkInfo(reinterpret_cast<const nlmsghdr*>(truncated.data())); });
    EXPECT_NE(text.find("Missing interface name or link info."), std::string::npos) << text;
}

std::vector<std::uint8_t> WithSequence(std::vector<std::uint8_t> message, std::uint32_t seq)
{
    // Rewrites only the sequence number in the message's netlink header.
    nlmsghdr header{};
    std::memcpy(&header, message.data(), sizeof(header));
    header.nlmsg_seq = seq;
    std::memcpy(message.data(), &header, sizeof(header));
    return message;
}

std::vector<std::uint8_t> Control(std::uint16_t type, std::uint32_t seq)
{
    // A control message sized for an nlmsgerr payload, all zero apart from its length, type and
    // sequence.
    std::vector<std::uint8_t> message(NLMSG_LENGTH(sizeof(nlmsgerr)), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(message.size());
    header.nlmsg_type = type;
    header.nlmsg_seq = seq;
    std::memcpy(message.data(), &header, sizeof(header));
    return message;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TrafficLinkReply, OnlyMessagesOfTheRequestCount)
{
    constexpr std::uint32_t kSeq = 500;
    // A leftover of an earlier dump (its links and its end) before the answer.
    const auto block = Join({WithSequence(LinkMessage("wifi0", true, true, 9, 9), kSeq - 1),
                             Control(NLMSG_DONE, kSeq - 1),
                             WithSequence(LinkMessage("wifi0", true, true, 1, 2), kSeq),
                             WithSequence(LinkMessage("wifi1", true, true, 3, 4), kSeq)});
    std::vector<TrafficHelper::Counters> links;
    // The result is false here, where the only NLMSG_DONE carries kSeq − 1. Below it is true once
    // a done with kSeq arrives. Messages of the earlier dump add no links.
    EXPECT_FALSE(TrafficHelper::ParseLinkReply(block.data(), block.size(), kSeq, links));
    ASSERT_EQ(links.size(), 2u);
    // Counters are built as (name, tx, rx), so the message with rx 1 and tx 2 becomes ("wifi0", 2,
    // 1).
    EXPECT_EQ(links[0], TrafficHelper::Counters("wifi0", 2, 1));
    EXPECT_EQ(links[1], TrafficHelper::Counters("wifi1", 4, 3));

    // An error under an older sequence is skipped. The done with kSeq ends the walk, so the wifi2
    // message after it adds nothing.
    const auto end = Join({Control(NLMSG_ERROR, kSeq - 1), Control(NLMSG_DONE, kSeq),
                           WithSequence(LinkMessage("wifi2", true, true, 5, 6), kSeq)});
    EXPECT_TRUE(TrafficHelper::ParseLinkReply(end.data(), end.size(), kSeq, links));
    EXPECT_EQ(links.size(), 2u);  // nothing after the end is read

    // An error under the request's own sequence must throw.
    const auto error = Control(NLMSG_ERROR, kSeq);
    const std::string text =
        ErrorText([&] { TrafficHelper::ParseLinkReply(error.data(), error.size(), kSeq, links); });
    EXPECT_NE(text.find("Netlink: message error."), std::string::npos) << text;

    // A length beyond the block ends the walk without reading past it.
    auto cut = WithSequence(LinkMessage("wifi3", true, true, 7, 8), kSeq);
    const auto whole = cut.size();
    // Cutting 8 bytes leaves the header's length larger than the block that is passed in.
    cut.resize(whole - 8);
    links.clear();
    EXPECT_FALSE(TrafficHelper::ParseLinkReply(cut.data(), cut.size(), kSeq, links));
    EXPECT_TRUE(links.empty());
}

// Port ids of this network namespace's rtnetlink sockets.
std::vector<std::uint32_t> RouteSocketPorts()
{
    std::ifstream in("/proc/net/netlink");
    std::string line;
    // After the header, each line starts with the socket address, the protocol and the port id.
    // Port 0 is left out.
    std::getline(in, line);  // header
    std::vector<std::uint32_t> ports;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sk;
        int protocol = -1;
        std::uint32_t port = 0;
        fields >> sk >> protocol >> port;
        if (protocol == NETLINK_ROUTE && port != 0) ports.push_back(port);
    }
    return ports;
}

TEST_F(TrafficHelperTest, MessagesFromOtherSocketsAreIgnored)
{
    MakeLinks();
    FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    const Bytes before5 = SettledBytes(radio5_);
    TrafficHelper helper({RF::Band5GHz});
    // The ports are read after the helper is built, so any rtnetlink socket it keeps open is among
    // the targets.
    const std::vector<std::uint32_t> targets = RouteSocketPorts();
    ASSERT_FALSE(targets.empty());

    // Another process's socket queues a forged dump (a huge counter, then the
    // end of the dump) under every sequence number the next request may use.
    const int forger = ::socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    ASSERT_GE(forger, 0);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    ASSERT_EQ(::bind(forger, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    // The forged messages cover sequence numbers from 2 below to 3 above the current time in
    // seconds, on every rtnetlink port found.
    const auto now = static_cast<std::uint32_t>(::time(nullptr));
    for (std::uint32_t target : targets) {
        for (std::uint32_t seq = now - 2; seq <= now + 3; ++seq) {
            auto forged = LinkMessage(radio5_, true, true, 1ull << 60, 1ull << 60);
            nlmsghdr header{};
            std::memcpy(&header, forged.data(), sizeof(header));
            header.nlmsg_seq = seq;
            // NLM_F_MULTI marks the link message as part of a dump, as a real dump reply's
            // messages are.
            header.nlmsg_flags = NLM_F_MULTI;
            std::memcpy(forged.data(), &header, sizeof(header));
            nlmsghdr done{};
            done.nlmsg_len = NLMSG_LENGTH(sizeof(int));
            done.nlmsg_type = NLMSG_DONE;
            done.nlmsg_seq = seq;
            std::vector<std::uint8_t> packet = forged;
            const std::size_t at = packet.size();
            packet.resize(at + done.nlmsg_len, 0);
            std::memcpy(packet.data() + at, &done, sizeof(done));
            sockaddr_nl to{};
            to.nl_family = AF_NETLINK;
            to.nl_pid = target;
            ::sendto(forger, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
    }
    ::close(forger);

    clock.Advance(std::chrono::seconds(1));
    const auto rates = helper.GetRates();
    ASSERT_EQ(rates.size(), 1u);
    // Counters of 2^60 bytes over 1 s would give rates far above 1e9, so staying below shows the
    // forged messages were not taken. With no real traffic, the rate is exactly 0.
    EXPECT_LT(rates[0].rate_tx, 1e9);
    EXPECT_LT(rates[0].rate_rx, 1e9);
    EXPECT_EQ(SysBytes(radio5_), before5);
    EXPECT_EQ(rates[0].rate_tx, 0.0);
}

}  // namespace
