// The walk of rtnetlink datagrams and wireless event streams: which events
// come out of which bytes, and that no cut or inconsistent length makes the
// walk read outside the datagram (every input sits in a buffer of exactly its
// size, so the sanitizer build catches a read past it).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "misc/netlink_receiver.hpp"
#include "netlink_bytes.hpp"

namespace {

using namespace kest::test::netlink;
using KEST::Wifi::Daemon::NetlinkReceiver;
using Kind = NetlinkReceiver::Event::Kind;

constexpr std::uint32_t kWatched = 4242;
constexpr std::uint32_t kOther = 7;
constexpr Octets kMAC{0x00, 0x11, 0x32, 0xaa, 0xbb, 0xcc};
constexpr Octets kMAC2{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

std::string Describe(const NetlinkReceiver::Event& e)
{
    const std::string at = " @" + std::to_string(e.index);
    switch (e.kind) {
    case Kind::Associate: return "associate " + e.mac.ToString() + at;
    case Kind::Deassociate: return "deassociate " + e.mac.ToString() + at;
    case Kind::PreCACCompleted: return "precac" + at;
    case Kind::Block: return "block [" + e.text + "]" + at;
    case Kind::DFSChannelUnavailable: return "dfs [" + e.text + "]" + at;
    case Kind::InvalidBlock: return "invalid block " + std::to_string(e.length) + at;
    case Kind::InvalidDFS: return "invalid dfs " + std::to_string(e.length) + at;
    }
    return "?";
}

// Parses `bytes` from a heap block of exactly their size, watching kWatched.
std::vector<std::string> Parse(const Bytes& bytes)
{
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    std::vector<std::string> out;
    NetlinkReceiver::ParseDatagram(
        exact.get(), bytes.size(), [](unsigned int index) { return index == kWatched; },
        [&](const NetlinkReceiver::Event& e) { out.push_back(Describe(e)); });
    return out;
}

const std::string kMACText = "00:11:32:aa:bb:cc";

TEST(NetlinkParser, EventsOfEveryKind)
{
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<std::string> expected;
    };
    const std::string assoc = "associate 00:11:32:aa:bb:cc @4242";
    const std::string deassoc = "deassociate 00:11:32:aa:bb:cc @4242";
    const Case cases[] = {
        {"custom 24: MAC at data offset 8", NewLink(kWatched, {Custom(24, MACData(kMAC, 8, 14))}), {assoc}},
        {"custom 24 in a longer block", NewLink(kWatched, {Custom(24, MACData(kMAC, 8, 40))}), {assoc}},
        {"custom 30: MAC at data offset 0", NewLink(kWatched, {Custom(30, MACData(kMAC, 0, 6))}), {assoc}},
        {"custom 20: MAC at data offset 8", NewLink(kWatched, {Custom(20, MACData(kMAC, 8, 14))}), {deassoc}},
        {"custom 52: no data read", NewLink(kWatched, {Custom(52, Bytes{})}), {"precac @4242"}},
        {"IWEVEXPIRED", NewLink(kWatched, {Expired(kMAC)}), {deassoc}},
        {"IWEVEXPIRED of exactly 12 bytes", NewLink(kWatched, {Expired(kMAC, 12)}), {deassoc}},
        {"other custom sub-type", NewLink(kWatched, {Custom(25, MACData(kMAC, 8, 14))}), {}},
        {"custom 24 too short for its MAC", NewLink(kWatched, {Custom(24, MACData(kMAC, 7, 13))}), {}},
        {"custom 20 too short for its MAC", NewLink(kWatched, {Custom(20, MACData(kMAC, 7, 13))}), {}},
        {"custom 30 too short for its MAC", NewLink(kWatched, {Custom(30, Bytes(5, 1))}), {}},
        {"IWEVEXPIRED too short for its MAC", NewLink(kWatched, {Expired(kMAC, 11)}), {}},
        {"other command skipped, next event read",
         NewLink(kWatched, {Bytes{8, 0, 0x1A, 0x8B, 1, 2, 3, 4}, Custom(30, MACData(kMAC, 0, 6))}), {assoc}},
        {"block event", NewLink(kWatched, {Custom(0, BlockText("17", kMACText))}), {"block [" + kMACText + "] @4242"}},
        {"block number with leading blanks",
         NewLink(kWatched, {Custom(0, BlockText("   17", kMACText))}), {"block [" + kMACText + "] @4242"}},
        {"block text shorter than the data", NewLink(kWatched, {Custom(0, BlockText("5", kMACText))}),
         {"block [00:11] @4242"}},
        {"block length past the data", NewLink(kWatched, {Custom(0, BlockText("18", kMACText))}),
         {"invalid block 18 @4242"}},
        {"block length negative", NewLink(kWatched, {Custom(0, BlockText("-1", kMACText))}),
         {"invalid block -1 @4242"}},
        {"block length beyond any integer",
         NewLink(kWatched, {Custom(0, "wireless.deny.ether.host " + std::string(30, '9'))}),
         {"invalid block " + std::to_string(LONG_MAX) + " @4242"}},
        {"block length not a number", NewLink(kWatched, {Custom(0, BlockText("x", kMACText))}),
         {"block [] @4242"}},
        {"block tag alone: too short to hold the number",
         NewLink(kWatched, {Custom(0, std::string("wireless.deny.ether.host"))}), {}},
        {"block tag and one byte: number read as 0, text past the data",
         NewLink(kWatched, {Custom(0, std::string("wireless.deny.ether.host "))}), {"invalid block 0 @4242"}},
        {"block tag cut inside", NewLink(kWatched, {Custom(0, std::string("wireless.deny.ether.ho"))}), {}},
        {"DFS event", NewLink(kWatched, {Custom(0, DFSText("4", "ath1"))}), {"dfs [ath1] @4242"}},
        {"DFS length past the data", NewLink(kWatched, {Custom(0, DFSText("5", "ath1"))}),
         {"invalid dfs 5 @4242"}},
        {"DFS length negative", NewLink(kWatched, {Custom(0, DFSText("-3", "ath1"))}), {"invalid dfs -3 @4242"}},
        {"DFS tag alone", NewLink(kWatched, {Custom(0, std::string("dfs.channel.unavailable "))}),
         {"invalid dfs 0 @4242"}},
        {"RTM_DELLINK handled like RTM_NEWLINK",
         Link(kDelLink, kWatched, {Wireless({Custom(30, MACData(kMAC, 0, 6))})}), {assoc}},
        {"other message type ignored", Link(kNewAddr, kWatched, {Wireless({Custom(30, MACData(kMAC, 0, 6))})}),
         {}},
        {"unwatched interface", NewLink(kOther, {Custom(30, MACData(kMAC, 0, 6)), Expired(kMAC)}), {}},
        {"other attributes skipped",
         Link(kNewLink, kWatched, {Attribute(kIfName, Bytes{'a', 't', 'h', '1', 0}), Wireless({Expired(kMAC)})}),
         {deassoc}},
        {"several events and attributes, in order",
         Link(kNewLink, kWatched,
              {Wireless({Custom(24, MACData(kMAC, 8, 14)), Custom(52, Bytes{})}),
               Wireless({Custom(20, MACData(kMAC2, 8, 14))})}),
         {assoc, "precac @4242", "deassociate 02:00:00:00:00:01 @4242"}},
        {"several messages in one datagram, unwatched one skipped",
         Concat({NewLink(kWatched, {Expired(kMAC)}), NewLink(kOther, {Expired(kMAC2)}),
                 Link(kDelLink, kWatched, {Wireless({Custom(30, MACData(kMAC2, 0, 6))})})}),
         {deassoc, "associate 02:00:00:00:00:01 @4242"}},
        {"event of length 4 ends the stream",
         NewLink(kWatched, {Bytes{4, 0, 0x02, 0x8C}, Expired(kMAC)}), {}},
        {"event longer than the attribute ends the stream after it",
         NewLink(kWatched, {Custom(30, MACData(kMAC, 0, 6)), Bytes{200, 0, 0x04, 0x8C, 1, 0, 1, 2, 3, 4, 5, 6}}),
         {assoc, "deassociate 01:02:03:04:05:06 @4242"}},
        {"custom data past the attribute",
         NewLink(kWatched, {Bytes{14, 0, 0x02, 0x8C, 200, 0, 30, 0, 1, 2, 3, 4, 5, 6}}), {}},
        {"empty datagram", Bytes{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.datagram), c.expected) << c.name;
    }
}

// A netlink message whose length runs past the datagram, or is shorter than
// its header, ends the walk; the messages before it stand.
TEST(NetlinkParser, InconsistentMessageLengthsEndTheWalk)
{
    const Bytes first = NewLink(kWatched, {Expired(kMAC)});
    Bytes second = NewLink(kWatched, {Expired(kMAC2)});
    const std::vector<std::string> firstOnly{"deassociate 00:11:32:aa:bb:cc @4242"};

    Bytes tooLong = second;
    tooLong[0] = static_cast<std::uint8_t>(second.size() + 4);
    EXPECT_EQ(Parse(Concat({first, tooLong})), firstOnly);

    Bytes tooShort = second;
    tooShort[0] = 15;
    EXPECT_EQ(Parse(Concat({first, tooShort})), firstOnly);

    // A link message too short for its interface header.
    Bytes headerOnly = second;
    headerOnly[0] = 24;
    EXPECT_EQ(Parse(Concat({first, headerOnly})), firstOnly);

    // An attribute claiming more than its message holds.
    Bytes badAttribute = second;
    badAttribute[32] = static_cast<std::uint8_t>(second.size());
    EXPECT_EQ(Parse(Concat({first, badAttribute})), firstOnly);
}

// The datagram cut at every length: the kernel's cut (a message running past
// the end) yields nothing of the cut message.
TEST(NetlinkParser, DatagramCutAtEveryLength)
{
    const Bytes whole = Concat({NewLink(kWatched, {Custom(0, BlockText("17", kMACText)), Expired(kMAC)}),
                                NewLink(kWatched, {Custom(0, DFSText("4", "ath1"))})});
    const std::size_t firstSize = NewLink(kWatched, {Custom(0, BlockText("17", kMACText)), Expired(kMAC)}).size();
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const auto events = Parse(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(events.size(), cut < firstSize ? 0u : 2u) << "cut at " << cut;
    }
    EXPECT_EQ(Parse(whole).size(), 3u);
}

// The wireless stream cut at every length with every enclosing length made
// consistent: only the events wholly inside come out, in order, and the
// event the cut falls into never does.
TEST(NetlinkParser, EventStreamCutAtEveryLength)
{
    const std::vector<Bytes> events{Custom(24, MACData(kMAC, 8, 14)), Expired(kMAC2),
                                    Custom(0, BlockText("17", kMACText)), Custom(0, DFSText("4", "ath1")),
                                    Custom(52, Bytes{})};
    Bytes stream;
    std::vector<std::size_t> ends;
    for (const auto& e : events) {
        stream.insert(stream.end(), e.begin(), e.end());
        ends.push_back(stream.size());
    }
    const auto all = Parse(NewLink(kWatched, {stream}));
    ASSERT_EQ(all.size(), events.size());
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        const auto got = Parse(NewLink(kWatched, {part}));
        // An event whose own length runs past the cut may still be read when
        // what it reads lies inside (custom data bounded by the attribute);
        // the cut event is never misread as another kind.
        ASSERT_GE(got.size(), whole) << "cut at " << cut;
        ASSERT_LE(got.size(), whole + 1) << "cut at " << cut;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], all[i]) << "cut at " << cut;
        }
    }
}

// The message and interface headers cut at every length, with nlmsg_len
// telling the truth: nothing comes out and nothing is read past the cut.
TEST(NetlinkParser, HeadersCutAtEveryLength)
{
    const Bytes message = NewLink(kWatched, {Expired(kMAC)});
    for (std::size_t cut = 0; cut < 36; ++cut) {
        Bytes part(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(cut));
        if (cut >= 4) {
            part[0] = static_cast<std::uint8_t>(cut);
            part[1] = part[2] = part[3] = 0;
        }
        EXPECT_TRUE(Parse(part).empty()) << "cut at " << cut;
    }
}

// A watch function or sink that throws ends the walk with that exception.
TEST(NetlinkParser, ExceptionOfTheSinkEndsTheWalk)
{
    const Bytes datagram = Concat({NewLink(kWatched, {Expired(kMAC)}), NewLink(kWatched, {Expired(kMAC2)})});
    int seen = 0;
    EXPECT_THROW(NetlinkReceiver::ParseDatagram(
                     datagram.data(), datagram.size(), [](unsigned int) { return true; },
                     [&](const NetlinkReceiver::Event&) {
                         ++seen;
                         throw std::runtime_error("stop");
                     }),
                 std::runtime_error);
    EXPECT_EQ(seen, 1);
}

}  // namespace
