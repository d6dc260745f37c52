// The link and wireless event helper: the driver's custom wireless events as
// crafted bytes (no Wi-Fi driver runs here), bridge names, and new IPv6
// link-local addresses and links from the real kernel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "kestmesh/driver/netlink_helper.hpp"
#include "kestmesh/utils/time.hpp"
#include "netlink_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "thread_probe.hpp"

using KEST::MESH::SDK::Driver::NetlinkHelper;
using kest::test::RunProgram;
using kest::test::SyslogCapture;
using kest::test::WaitUntil;
namespace nl = kest::test::nl;
using Payload = NetlinkHelper::Payload;

namespace {

// Command codes written into each record's cmd field; the cases below send prefixed texts under
// kCustom, the backhaul WPS text under kAssocReqIe, and use kMichaelMicFailure only as a record
// the helper must step over by its length.
constexpr std::uint16_t kCustom = 0x8C02;
constexpr std::uint16_t kAssocReqIe = 0x8C07;
constexpr std::uint16_t kMichaelMicFailure = 0x8C06;

// One wireless event record: len, cmd, then for text events length, flags
// and the text.
nl::Bytes Record(std::uint16_t cmd, const std::string& text)
{
    // The eight-byte head holds the record length (8 plus the text size) in bytes 0–1, cmd in
    // bytes 2–3, the text length in bytes 4–5, and flags left zero in bytes 6–7, all in host byte
    // order. For example, a 35-byte text gives a record length of 43 and a text length of 35.
    nl::Bytes out(8, 0);
    const auto length = static_cast<std::uint16_t>(text.size());
    const auto recordLength = static_cast<std::uint16_t>(8 + text.size());
    std::memcpy(out.data(), &recordLength, 2);
    std::memcpy(out.data() + 2, &cmd, 2);
    std::memcpy(out.data() + 4, &length, 2);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// A record of another event: len and cmd, then opaque bytes.
nl::Bytes OtherRecord(std::uint16_t cmd, std::size_t size)
{
    // Every byte starts as 'z', and only the first four are then overwritten with length and cmd,
    // so size must be at least 4. The helper sees the rest as opaque filler.
    nl::Bytes out(size, 'z');
    const auto recordLength = static_cast<std::uint16_t>(size);
    std::memcpy(out.data(), &recordLength, 2);
    std::memcpy(out.data() + 2, &cmd, 2);
    return out;
}

// prefix, the length text, blanks up to byte 30, then the data.
std::string CustomText(const std::string& prefix, const std::string& length, const std::string& data)
{
    // resize pads with blanks up to kCustomDataOffset, or cuts off anything longer, so the data
    // always starts at that offset. For example, "Manage.keststartwps " is 20 characters; adding
    // "5" makes 21, then 9 blanks are added, then "ABCDE", for 35 bytes in all.
    std::string text = prefix + length;
    text.resize(NetlinkHelper::kCustomDataOffset, ' ');
    return text + data;
}

// Records are joined with no padding between them, unlike nl::Datagram, and handed over as the
// shared read-only vector the handlers take.
Payload Join(const std::vector<nl::Bytes>& records)
{
    nl::Bytes out;
    for (const auto& record : records) out.insert(out.end(), record.begin(), record.end());
    return std::make_shared<const std::vector<char>>(out);
}

// Callbacks may run on the helper's receive thread in the live tests while the test thread reads,
// so both sides take the mutex. Get returns a copy, so the caller can inspect it without holding
// the lock.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// A helper with every slot recording "<slot>:<data>".
void FillSlots(NetlinkHelper& helper, Calls& calls)
{
    // Each data slot records its own name followed by the payload bytes, so one Calls object shows
    // which slot fired and with what data.
    const auto data = [&calls](const std::string& slot) {
        return std::make_shared<NetlinkHelper::DataCallback>(
            [&calls, slot](Payload payload) { calls.Add(slot + ":" + std::string(payload->begin(), payload->end())); });
    };
    helper.SetWPSCallback(data("wps"));
    helper.SetScanLegacyCallback(data("scanlegacy"));
    helper.SetScanCallback(data("scan"));
    helper.SetBhWPSSeenCallback(data("bhwps"));
    helper.SetBestAPScanResultCallback(data("bestap"));
    // Probe and bridge slots are signal callbacks with no payload, so only the bare name is
    // recorded.
    helper.SetWPSProbeCallback(std::make_shared<NetlinkHelper::SignalCallback>([&calls] { calls.Add("probe"); }));
    helper.SetBridgeChangeCallback(std::make_shared<NetlinkHelper::SignalCallback>([&calls] { calls.Add("bridge"); }));
}

void Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunProgram(argv);
    // A failing ASSERT here returns only from Ip, so the calling test goes on to its next step.
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(args) << ": " << result.output;
}

}  // namespace

// records are joined into one payload; calls lists the expected slot hits in order; printed is the
// exact expected stdout, including any doubled blank in the message, and is empty when nothing is
// printed.
struct CustomCase {
    const char* name;
    std::vector<nl::Bytes> records;
    std::vector<std::string> calls;
    std::string printed;
};

TEST(NetlinkHelperWireless, CustomEventsReachTheirSlots)
{
    const std::vector<CustomCase> cases = {
        {"wps start", {Record(kCustom, CustomText("Manage.keststartwps ", "5", "ABCDE"))}, {"wps:ABCDE"}, ""},
        {"one byte short", {Record(kCustom, CustomText("Manage.keststartwps ", "5", "ABCD"))}, {},
         "Invalid Manage.keststartwps event length 5"},
        {"new scan", {Record(kCustom, CustomText("Manage.kestmeshnewscan ", "3", "new"))}, {"scan:new"}, ""},
        {"legacy scan", {Record(kCustom, CustomText("Manage.kestmeshscan ", "3", "old"))}, {"scanlegacy:old"}, ""},
        {"legacy scan bad", {Record(kCustom, CustomText("Manage.kestmeshscan ", "-1", ""))}, {},
         "Invalid Manage.kestmeshscan event length -1"},
        {"probe", {Record(kCustom, CustomText("Manage.prob_req_wps ", "0", ""))}, {"probe"}, ""},
        {"probe bad", {Record(kCustom, CustomText("Manage.prob_req_wps ", "9", ""))}, {},
         "Invalid Manage.prob_req_wps  event length 9"},
        {"bh wps seen", {Record(kAssocReqIe, CustomText("Manage.bh_wps_seen ", "2", "hi"))}, {"bhwps:hi"}, ""},
        {"best ap", {Record(kCustom, CustomText("Manage.kestscantable ", "4", "tabl"))}, {"bestap:tabl"}, ""},
        // No digits: length 0, an empty data vector when 30 bytes are there.
        {"no digits", {Record(kCustom, CustomText("Manage.kestscantable ", "", ""))}, {"bestap:"}, ""},
        {"no digits short", {Record(kCustom, "Manage.kestscantable ")}, {},
         "Invalid Manage.kestscantable  event length 0"},
        {"unknown text", {Record(kCustom, CustomText("Manage.other ", "1", "x"))}, {}, ""},
        {"two records",
         {Record(kCustom, CustomText("Manage.kestmeshnewscan ", "1", "a")),
          Record(kCustom, CustomText("Manage.kestmeshnewscan ", "1", "b"))},
         {"scan:a", "scan:b"},
         ""},
        {"a bad first leaves the second unread",
         {Record(kCustom, CustomText("Manage.kestmeshnewscan ", "7", "a")),
          Record(kCustom, CustomText("Manage.kestmeshnewscan ", "1", "b"))},
         {},
         "Invalid Manage.kestmeshnewscan event length 7"},
        {"other events are skipped by their length",
         {OtherRecord(0x8B15, 20), OtherRecord(kMichaelMicFailure, 12),
          Record(kCustom, CustomText("Manage.keststartwps ", "1", "w"))},
         {"wps:w"},
         ""},
        // A text that claims more bytes than the payload holds ends the walk.
        {"text past the end",
         {[] {
             // The text holds 31 bytes: 30 of prefix and blanks, then "w".
             auto record = Record(kCustom, CustomText("Manage.keststartwps ", "1", "w"));
             // This overwrites the low byte of the text-length field, so the record now claims
             // more text than it carries (100 on a little-endian host).
             record[4] = 100;
             return record;
         }()},
         {},
         ""},
        {"zero record length ends the walk", {OtherRecord(0x8B15, 4), Record(kCustom, "Manage.prob_req_wps 0")}, {}, ""},
    };
    // Each case gets a fresh helper and Calls, so neither slots nor records carry over from one
    // case to the next.
    for (const auto& c : cases) {
        NetlinkHelper helper;
        Calls calls;
        FillSlots(helper, calls);
        // Invalid-length reports go to stdout, so it is captured around the one call and compared
        // exactly.
        testing::internal::CaptureStdout();
        helper.HandleWirelessEvent(Join(c.records));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(calls.Get(), c.calls) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
    }
}

TEST(NetlinkHelperWireless, ADriverEventInsideALinkNotificationReachesItsSlot)
{
    NetlinkHelper helper;
    Calls calls;
    FillSlots(helper, calls);
    const auto record = Record(kCustom, CustomText("Manage.kestmeshnewscan ", "4", "scan"));
    // The name is "ath0" with its terminating null (5 bytes). FillSlots sets no new-link slot, so
    // only the wireless attribute should produce a call.
    const auto message = nl::Message(RTM_NEWLINK, sizeof(ifinfomsg))
                             .Attr(IFLA_IFNAME, std::string("ath0", 5))
                             .Attr(IFLA_WIRELESS, record.data(), record.size())
                             .Build();
    helper.DispatchDatagram(message.data(), message.size());
    EXPECT_EQ(calls.Get(), (std::vector<std::string>{"scan:scan"}));
}

TEST(NetlinkHelperWireless, StartRequestLogsTheBeaconEvenWithoutASlot)
{
    SyslogCapture log;
    NetlinkHelper helper;
    helper.HandleWirelessEvent(Join({Record(kCustom, CustomText("Manage.keststartwps ", "1", "x"))}));
    // The line is awaited before Drain so that the asynchronously captured record is already
    // present.
    ASSERT_TRUE(log.WaitFor("Got one kest start wps beacon"));
    const auto records = log.Drain();
    bool found = false;
    for (const auto& record : records) {
        // The level is checked only on records from this module that carry the beacon text.
        if (record.message.find("driver/netlink_helper:") == 0 &&
            record.message.find("Got one kest start wps beacon") != std::string::npos) {
            EXPECT_EQ(record.level(), LOG_DEBUG);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(NetlinkHelperWireless, UnsetSlotsDropTheirEvent)
{
    NetlinkHelper helper;
    Calls calls;
    FillSlots(helper, calls);
    // Only the scan slot is cleared; the wps record that follows must still arrive, showing that a
    // dropped event does not end the walk.
    helper.UnsetScanCallback();
    helper.HandleWirelessEvent(Join({Record(kCustom, CustomText("Manage.kestmeshnewscan ", "1", "a")),
                                     Record(kCustom, CustomText("Manage.keststartwps ", "1", "b"))}));
    EXPECT_EQ(calls.Get(), (std::vector<std::string>{"wps:b"}));
}

namespace {

// One slot: its setter (by the slot's function type) and an event that
// reaches it.
struct SlotCase {
    // AllSlots fills exactly one of setData, setSignal or setAddress in each case; Fill and
    // SetNothing choose the first that is set, in that order.
    const char* name;
    std::function<void(NetlinkHelper&, std::shared_ptr<NetlinkHelper::DataCallback>)> setData;
    std::function<void(NetlinkHelper&, std::shared_ptr<NetlinkHelper::SignalCallback>)> setSignal;
    std::function<void(NetlinkHelper&, std::shared_ptr<NetlinkHelper::IPv6AddrCallback>)> setAddress;
    std::function<void(NetlinkHelper&)> feed;
};

// Declared here because AllSlots uses it before its definition further down; the default for
// addressSize lives only on this declaration.
nl::Bytes AddressMessage(unsigned char scope, bool withCacheInfo, std::size_t addressSize = 16);

std::function<void(NetlinkHelper&)> FeedText(const std::string& prefix)
{
    return [prefix](NetlinkHelper& helper) {
        // Uses a length of "1" with a single data byte "x", which every prefixed slot accepts, as
        // the ASSERT on one call in the slot test shows.
        helper.HandleWirelessEvent(Join({Record(kCustom, CustomText(prefix, "1", "x"))}));
    };
}

// Calls the given Handle method directly with the raw bytes, without going through any datagram
// parsing.
std::function<void(NetlinkHelper&)> FeedName(void (NetlinkHelper::*handle)(Payload), const std::string& bytes)
{
    return [handle, bytes](NetlinkHelper& helper) {
        (helper.*handle)(std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end()));
    };
}

std::vector<SlotCase> AllSlots()
{
    using H = NetlinkHelper;
    // These adapters turn a setter member pointer into the std::function stored in SlotCase. The
    // address setter is written out by hand because its callback type differs.
    const auto data = [](void (H::*set)(std::shared_ptr<H::DataCallback>)) {
        return [set](H& helper, std::shared_ptr<H::DataCallback> callback) { (helper.*set)(std::move(callback)); };
    };
    const auto signal = [](void (H::*set)(std::shared_ptr<H::SignalCallback>)) {
        return [set](H& helper, std::shared_ptr<H::SignalCallback> callback) { (helper.*set)(std::move(callback)); };
    };
    return {
        {"WPS", data(&H::SetWPSCallback), nullptr, nullptr, FeedText("Manage.keststartwps ")},
        {"ScanLegacy", data(&H::SetScanLegacyCallback), nullptr, nullptr, FeedText("Manage.kestmeshscan ")},
        {"Scan", data(&H::SetScanCallback), nullptr, nullptr, FeedText("Manage.kestmeshnewscan ")},
        {"WPSProbe", nullptr, signal(&H::SetWPSProbeCallback), nullptr, FeedText("Manage.prob_req_wps ")},
        {"BhWPSSeen", data(&H::SetBhWPSSeenCallback), nullptr, nullptr, FeedText("Manage.bh_wps_seen ")},
        {"BridgeChange", nullptr, signal(&H::SetBridgeChangeCallback), nullptr,
         FeedName(&H::HandleBridgeChangeEvent, "br0")},
        {"BestAPScanResult", data(&H::SetBestAPScanResultCallback), nullptr, nullptr,
         FeedText("Manage.kestscantable ")},
        {"NewLinkLocalIPv6Addr", nullptr, nullptr,
         [](H& helper, std::shared_ptr<H::IPv6AddrCallback> callback) {
             helper.SetNewLinkLocalIPv6AddrCallback(std::move(callback));
         },
         [](H& helper) {
             helper.HandleNewIPv6AddrEvent(
                 std::make_shared<const std::vector<char>>(AddressMessage(RT_SCOPE_LINK, true)));
         }},
        {"NewLinkEvent", data(&H::SetNewLinkEventCallback), nullptr, nullptr,
         FeedName(&H::HandleNewLinkEvent, std::string("eth0", 5))},
        {"NewNeighEvent", data(&H::SetNewNeighEventCallback), nullptr, nullptr,
         FeedName(&H::HandleNewNeighEvent, "neigh")},
    };
}

// Fills the slot with a callback that counts its calls.
void Fill(const SlotCase& slot, NetlinkHelper& helper, int& calls)
{
    // Captures a pointer to the caller's counter, so each callback adds to that caller's int and a
    // later Fill can count separately.
    int* counter = &calls;
    if (slot.setData) {
        slot.setData(helper, std::make_shared<NetlinkHelper::DataCallback>([counter](Payload) { ++*counter; }));
    } else if (slot.setSignal) {
        slot.setSignal(helper, std::make_shared<NetlinkHelper::SignalCallback>([counter] { ++*counter; }));
    } else {
        slot.setAddress(helper, std::make_shared<NetlinkHelper::IPv6AddrCallback>(
                                    [counter](const ifaddrmsg&, const in6_addr&, const ifa_cacheinfo&) {
                                        ++*counter;
                                    }));
    }
}

template <typename F>
std::shared_ptr<F> Nothing(bool nullPointer)
{
    // Returns either a null shared_ptr or one holding a default-constructed F, so both ways of
    // setting "nothing" are exercised.
    return nullPointer ? nullptr : std::make_shared<F>();
}

// Gives the setter a null pointer, or a pointer to an empty function.
void SetNothing(const SlotCase& slot, NetlinkHelper& helper, bool nullPointer)
{
    if (slot.setData) {
        slot.setData(helper, Nothing<NetlinkHelper::DataCallback>(nullPointer));
    } else if (slot.setSignal) {
        slot.setSignal(helper, Nothing<NetlinkHelper::SignalCallback>(nullPointer));
    } else {
        slot.setAddress(helper, Nothing<NetlinkHelper::IPv6AddrCallback>(nullPointer));
    }
}

}  // namespace

TEST(NetlinkHelperSlots, SettingNothingCallableAfterACallbackStopsItsCalls)
{
    // Each slot runs four steps: fill, feed and confirm one call, set nothing, feed again and
    // expect no new call, then refill with a fresh counter to confirm the slot can be taken again.
    for (const bool nullPointer : {true, false}) {
        for (const SlotCase& slot : AllSlots()) {
            const std::string label = std::string(slot.name) + (nullPointer ? " null" : " empty function");
            NetlinkHelper helper;
            int calls = 0;
            Fill(slot, helper, calls);
            slot.feed(helper);
            ASSERT_EQ(calls, 1) << label;  // the case really reaches its slot
            SetNothing(slot, helper, nullPointer);
            slot.feed(helper);
            EXPECT_EQ(calls, 1) << label;
            // A new callback takes the slot again.
            int later = 0;
            Fill(slot, helper, later);
            slot.feed(helper);
            EXPECT_EQ(later, 1) << label;
        }
    }
}

TEST(NetlinkHelperBridge, OnlyTheThreeMeshBridgesCount)
{
    NetlinkHelper helper;
    Calls calls;
    FillSlots(helper, calls);
    // Only the first three names should fire. "br0\0" is four bytes and "gbr00" has an extra
    // character, so a name must match in exact length as well as content; br1 and the empty name
    // must not fire either.
    for (const std::string& name :
         {std::string("br0"), std::string("lbr0"), std::string("gbr0"), std::string("br1"), std::string(),
          std::string("br0\0", 4), std::string("gbr00")}) {
        helper.HandleBridgeChangeEvent(std::make_shared<const std::vector<char>>(name.begin(), name.end()));
    }
    EXPECT_EQ(calls.Get(), (std::vector<std::string>{"bridge", "bridge", "bridge"}));
}

namespace {

nl::Bytes AddressMessage(unsigned char scope, bool withCacheInfo, std::size_t addressSize)
{
    // The ifaddrmsg is written over the fixed-header area with Fixed at offset 0: interface index
    // 7, prefix length 64, and the caller's scope.
    ifaddrmsg header{};
    header.ifa_family = AF_INET6;
    header.ifa_prefixlen = 64;
    header.ifa_scope = scope;
    header.ifa_index = 7;
    in6_addr address{};
    inet_pton(AF_INET6, "fe80::1234", &address);
    nl::Message message(RTM_NEWADDR, sizeof(ifaddrmsg));
    // An addressSize below 16 copies only the first bytes of the address, giving the short
    // IFA_ADDRESS that the helper must reject.
    message.Fixed(0, &header, sizeof(header)).Attr(IFA_ADDRESS, &address, addressSize);
    if (withCacheInfo) {
        ifa_cacheinfo info{};
        info.ifa_prefered = 11;
        info.ifa_valid = 22;
        message.Attr(IFA_CACHEINFO, &info, sizeof(info));
    }
    return message.Build();
}

}  // namespace

TEST(NetlinkHelperAddress, LinkScopeAddressesReachTheSlotWithTheirParts)
{
    SyslogCapture log;
    NetlinkHelper helper;
    std::vector<std::string> seen;
    helper.SetNewLinkLocalIPv6AddrCallback(std::make_shared<NetlinkHelper::IPv6AddrCallback>(
        [&seen](const ifaddrmsg& message, const in6_addr& address, const ifa_cacheinfo& info) {
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &address, text, sizeof(text));
            seen.push_back(std::to_string(message.ifa_index) + " " + text + " " + std::to_string(info.ifa_prefered) +
                           "/" + std::to_string(info.ifa_valid));
        }));
    const auto feed = [&helper](const nl::Bytes& bytes) {
        helper.HandleNewIPv6AddrEvent(std::make_shared<const std::vector<char>>(bytes));
    };
    // Expected results: link scope with cache info gives "7 fe80::1234 11/22"; without cache info
    // the lifetimes are 0/0; universe scope is skipped; and the 8-byte address is only logged.
    feed(AddressMessage(RT_SCOPE_LINK, true));
    feed(AddressMessage(RT_SCOPE_LINK, false));  // cache information all zero
    feed(AddressMessage(RT_SCOPE_UNIVERSE, true));
    feed(AddressMessage(RT_SCOPE_LINK, true, 8));  // short address: logged, ignored
    EXPECT_EQ(seen, (std::vector<std::string>{"7 fe80::1234 11/22", "7 fe80::1234 0/0"}));
    // The log text must match character for character, including its spelling.
    EXPECT_TRUE(log.WaitFor("Receive malformed IFA_ADDRESS with size [8] < [16] throught Netlink, ignored"));
}

TEST(NetlinkHelperLive, KernelLinksAndLinkLocalAddressesReachTheDaemonCallbacks)
{
    // Turns off duplicate address detection for interfaces created from now on, together with
    // nodad, so the link-local address is reported without delay.
    kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    NetlinkHelper helper;
    Calls calls;
    helper.SetNewLinkEventCallback(std::make_shared<NetlinkHelper::DataCallback>(
        [&calls](Payload payload) { calls.Add("link:" + std::string(payload->data())); }));
    helper.SetNewLinkLocalIPv6AddrCallback(std::make_shared<NetlinkHelper::IPv6AddrCallback>(
        [&calls](const ifaddrmsg& message, const in6_addr& address, const ifa_cacheinfo&) {
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &address, text, sizeof(text));
            char name[IF_NAMESIZE] = {};
            if_indextoname(message.ifa_index, name);
            calls.Add(std::string("ll:") + name + " " + text);
        }));
    // On the helper, StartLoop and StopLoop report success as true.
    ASSERT_TRUE(helper.StartLoop());
    Ip({"link", "add", "kh0", "type", "veth", "peer", "name", "kh1"});
    Ip({"-6", "addr", "add", "fe80::55/64", "dev", "kh0", "nodad"});
    Ip({"-6", "addr", "add", "2001:db8::55/64", "dev", "kh0", "nodad"});
    Ip({"link", "set", "kh0", "up"});
    const auto has = [&calls](const std::string& event) {
        const auto events = calls.Get();
        return std::find(events.begin(), events.end(), event) != events.end();
    };
    EXPECT_TRUE(WaitUntil([&] { return has("link:kh0") && has("ll:kh0 fe80::55"); }));
    // The global address arrives as well, but only link-scope addresses should reach this
    // callback.
    EXPECT_FALSE(has("ll:kh0 2001:db8::55"));
    EXPECT_TRUE(helper.StopLoop());
}

TEST(NetlinkHelperLive, ANullCallbackSetWhileRunningGetsNoFurtherEvents)
{
    NetlinkHelper helper;
    Calls calls;
    helper.SetNewLinkEventCallback(std::make_shared<NetlinkHelper::DataCallback>(
        [&calls](Payload payload) { calls.Add(std::string(payload->data())); }));
    ASSERT_TRUE(helper.StartLoop());
    const auto has = [&calls](const std::string& event) {
        const auto events = calls.Get();
        return std::find(events.begin(), events.end(), event) != events.end();
    };
    Ip({"link", "add", "kn0", "type", "veth", "peer", "name", "kn1"});
    ASSERT_TRUE(WaitUntil([&] { return has("kn0"); }));

    // After this call, the kn2 notification must not reach the old callback.
    helper.SetNewLinkEventCallback(nullptr);
    const auto before = calls.Get().size();
    Ip({"link", "add", "kn2", "type", "veth", "peer", "name", "kn3"});
    // A handler of our own, registered after the null, tells when the
    // notification has gone past the helper's.
    std::atomic<bool> passed{false};
    // Notifications are handled in order on the one receive thread. Once kn4 reaches this later
    // handler, kn2 has already passed the helper's own handler, so the count can be checked
    // without a timed sleep. The "passed ||" keeps the flag set once it turns true.
    ASSERT_EQ(helper.RegisterNewLinkHandler(NetlinkHelper::Handler(std::make_shared<NetlinkHelper::Handler::Function>(
                  [&passed](Payload payload) { passed = passed || std::string(payload->data()) == "kn4"; }))),
              0);
    Ip({"link", "add", "kn4", "type", "veth", "peer", "name", "kn5"});
    ASSERT_TRUE(WaitUntil([&] { return passed.load(); }));
    EXPECT_EQ(calls.Get().size(), before) << testing::PrintToString(calls.Get());
    EXPECT_TRUE(helper.StopLoop());
}

TEST(NetlinkHelperLive, DestroyingARunningHelperWaitsForTheCallbackAndLeavesNoThread)
{
    // Short select() waits, so a thread left behind would spin within the test.
    KEST::MESH::SDK::ScopedTimeSeam seam(std::make_shared<KEST::MESH::SDK::AcceleratedTimeSeam>(30));
    namespace threads = kest::test::threads;
    const int baseline = threads::Baseline();
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto helper = std::make_unique<NetlinkHelper>();
    helper->SetNewLinkEventCallback(std::make_shared<NetlinkHelper::DataCallback>([&](Payload) {
        // exchange ensures only the first call sleeps; later link notifications return at once.
        if (entered.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    }));
    ASSERT_TRUE(helper->StartLoop());
    EXPECT_EQ(threads::Count(), baseline + 1);
    Ip({"link", "add", "kx0", "type", "veth", "peer", "name", "kx1"});
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));

    // The owner forgets to stop the loop; the callback is still running.
    helper.reset();
    // finished can only be true here if destruction waited for the running callback to return.
    EXPECT_TRUE(finished.load()) << "the helper was destroyed under a running callback";
    EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
    // Less than 150 ms of CPU over a 900 ms window shows that no left-over thread is spinning
    // through its shortened waits.
    EXPECT_LT(threads::CpuUsedOver(std::chrono::milliseconds(900)), std::chrono::milliseconds(150));
}
