// Interface addresses read, added and removed through rtnetlink, against the
// kernel of the test's own network namespace (a veth pair).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <memory>
#include <string>
#include <vector>

#include "kestmesh/utils/address.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Address;
using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::ManualTimeSeam;
using KEST::MESH::SDK::ScopedTimeSeam;
using kest::test::RunProgram;
using kest::test::SyslogCapture;
using testing::HasSubstr;
using AddressList = Address::AddressList;
using AddressPair = Address::AddressPair;

namespace {

void Ip(const std::vector<std::string>& args)
{
    // Fatal assertions inside a void helper only return from the helper: the test is marked
    // failed, but its caller keeps running.
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(args) << ": " << result.output;
}

// Linear scan over every message captured so far. It returns false when nothing has been captured.
bool AnyMessageHas(SyslogCapture& log, const std::string& needle)
{
    for (const auto& m : log.Messages()) {
        if (m.find(needle) != std::string::npos) return true;
    }
    return false;
}

// kv0 <-> kv1, both up, without the kernel's own link-local addresses and
// without duplicate-address detection unless a test turns it on.
class MeshAddress : public testing::Test {
protected:
    void SetUp() override
    {
        // These defaults are written before the veth pair is created, so both new devices inherit
        // them: no duplicate-address detection, and with addr_gen_mode 1 no kernel-made link-local
        // address, so every listed address is one the test added.
        kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
        kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1");
        Ip({"link", "add", "kv0", "type", "veth", "peer", "name", "kv1"});
        Ip({"link", "set", "kv0", "up"});
        Ip({"link", "set", "kv1", "up"});
        // if_nametoindex returns 0 when it fails, and 0 is also what the query functions refuse,
        // so a failed lookup stops the test here.
        index_ = if_nametoindex("kv0");
        ASSERT_NE(index_, 0u);
    }

    // Duplicate-address detection on kv0, quick: one probe after 300 ms.
    static void EnableDad()
    {
        // Written per device after kv0 exists, so only kv0 runs detection; kv1 keeps the default
        // set in SetUp.
        kest::test::WriteFile("/proc/sys/net/ipv6/conf/kv0/accept_dad", "1");
        kest::test::WriteFile("/proc/sys/net/ipv6/conf/kv0/dad_transmits", "1");
        kest::test::WriteFile("/proc/sys/net/ipv6/conf/kv0/router_solicitation_delay", "0");
        kest::test::WriteFile("/proc/sys/net/ipv6/neigh/kv0/retrans_time_ms", "300");
    }

    unsigned int index_ = 0;
};

TEST(MeshAddressTables, SupportFamily)
{
    // 2 and 10 are AF_INET and AF_INET6. AF_PACKET (17) and AF_UNSPEC (0) are among the refused
    // values.
    for (unsigned short family : {2, 10}) EXPECT_TRUE(Address::SupportFamily(family)) << family;
    for (unsigned short family : {0, 1, 17, 3, 65535}) EXPECT_FALSE(Address::SupportFamily(family)) << family;
}

TEST(MeshAddressTables, LinkLocalFromMacIsModifiedEui64)
{
    const struct {
        const char* mac;
        const char* address;
    } cases[] = {
        {"02:00:00:00:00:01", "fe80::ff:fe00:1"},
        {"00:4b:9e:01:02:03", "fe80::24b:9eff:fe01:203"},
        {"60:3C:D5:AA:BB:CC", "fe80::623c:d5ff:feaa:bbcc"},
        {"ff:ff:ff:ff:ff:ff", "fe80::fdff:ffff:feff:ffff"},
    };
    // Modified EUI-64: flip bit 0x02 of the first octet and insert ff:fe in the middle. For
    // 02:00:00:00:00:01, the first octet becomes 00, giving 0000:00ff:fe00:0001, printed as
    // fe80::ff:fe00:1. The third case shows upper-case MAC text is accepted.
    for (const auto& c : cases) {
        kest::net::utils::IPAddress out;
        EXPECT_EQ(Address::GenIpv6LinkLocalAddressFromMAC(Mac(c.mac), out), 0) << c.mac;
        EXPECT_EQ(out.ToString(), c.address) << c.mac;
    }
}

TEST(MeshAddressTables, LinkLocalFromBadMacFailsAndKeepsOutput)
{
    SyslogCapture log;
    kest::net::utils::IPAddress out("keep");
    // Only five octets, so the MAC is invalid, and `out` must keep its earlier text.
    EXPECT_EQ(Address::GenIpv6LinkLocalAddressFromMAC(Mac("00:4b:9e:01:02"), out), -1);
    EXPECT_EQ(out.ToString(), "keep");
    EXPECT_TRUE(log.WaitFor("utils/address:"));
    EXPECT_TRUE(AnyMessageHas(log, "Mac address is invalid"));
}

TEST_F(MeshAddress, AllFamiliesAndScopesComeInTableOrder)
{
    // Added in the reverse of the expected order, so the kernel's own order
    // cannot pass for the query's.
    Ip({"addr", "add", "fe80::5/64", "dev", "kv0"});
    Ip({"addr", "add", "2001:db8::1/64", "dev", "kv0"});
    Ip({"addr", "add", "10.0.4.4/32", "dev", "kv0", "scope", "host"});
    Ip({"addr", "add", "10.0.3.3/30", "dev", "kv0", "scope", "link"});
    Ip({"addr", "add", "10.0.2.2/16", "dev", "kv0", "scope", "site"});
    Ip({"addr", "add", "10.0.1.1/24", "dev", "kv0"});
    // Query order is IPv4 before IPv6, and within IPv4 the scopes run universe, site, link, host.
    // Every address is added in the opposite order.
    const AddressList expected{{"10.0.1.1", 24},       {"10.0.2.2", 16}, {"10.0.3.3", 30},
                               {"10.0.4.4", 32},       {"2001:db8::1", 64}, {"fe80::5", 64}};

    AddressList out{{"stale", 1}};
    // Family 0 with RT_SCOPE_NOWHERE selects every family and scope. The stale entry must be gone,
    // so the list is replaced rather than appended to.
    EXPECT_EQ(Address::GetInterfaceIP(index_, out, 0, RT_SCOPE_NOWHERE, 0, 0), 0);
    EXPECT_EQ(out, expected);

    out.assign({{"stale", 1}});
    EXPECT_EQ(Address::GetInterfaceIP("kv0", out, 0, RT_SCOPE_NOWHERE, 0, 0), 0);
    EXPECT_EQ(out, expected);

    // The list form keeps the caller's order: IPv6 before IPv4, link before universe.
    EXPECT_EQ(Address::GetInterfaceIP(index_, out, {AF_INET6, AF_INET}, {RT_SCOPE_LINK, RT_SCOPE_UNIVERSE}, 0, 0), 0);
    // Family is the outer loop and scope the inner one. The site and host addresses match no
    // listed scope and are left out.
    EXPECT_EQ(out, (AddressList{{"fe80::5", 64}, {"2001:db8::1", 64}, {"10.0.3.3", 30}, {"10.0.1.1", 24}}));

    EXPECT_EQ(Address::GetInterfaceIP(index_, out, AF_INET, RT_SCOPE_SITE, 0, 0), 0);
    EXPECT_EQ(out, (AddressList{{"10.0.2.2", 16}}));

    // Another interface's addresses never show.
    EXPECT_EQ(Address::GetInterfaceIP("kv1", out, 0, RT_SCOPE_NOWHERE, 0, 0), 0);
    // kv1 has no addresses of its own, so the result is empty, not an error.
    EXPECT_TRUE(out.empty());
}

TEST_F(MeshAddress, FlagFiltersSelectAddresses)
{
    Ip({"addr", "add", "2001:db8::1/64", "dev", "kv0", "nodad"});
    Ip({"addr", "add", "2001:db8::2/64", "dev", "kv0"});
    AddressList out;
    // The fifth argument keeps only addresses carrying the flag, and the sixth drops them. Only
    // ::1 was added with nodad, so the two calls split the pair.
    EXPECT_EQ(Address::GetInterfaceIP(index_, out, AF_INET6, RT_SCOPE_UNIVERSE, Address::kFlagNoDad, 0), 0);
    EXPECT_EQ(out, (AddressList{{"2001:db8::1", 64}}));
    EXPECT_EQ(Address::GetInterfaceIP(index_, out, AF_INET6, RT_SCOPE_UNIVERSE, 0, Address::kFlagNoDad), 0);
    EXPECT_EQ(out, (AddressList{{"2001:db8::2", 64}}));
}

TEST_F(MeshAddress, QueryRefusals)
{
    SyslogCapture log;
    AddressList out{{"stale", 1}};
    // An index of 0 clears the output before failing.
    EXPECT_EQ(Address::GetInterfaceIP(0u, out, 0, RT_SCOPE_NOWHERE, 0, 0), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.WaitFor("Invalid interface index [0]"));

    out.assign({{"stale", 1}});
    // A name that cannot be resolved fails before the output is touched, so the stale entry
    // survives.
    EXPECT_EQ(Address::GetInterfaceIP("kestnosuch0", out, 0, RT_SCOPE_NOWHERE, 0, 0), -1);
    EXPECT_EQ(out, (AddressList{{"stale", 1}}));
    EXPECT_TRUE(log.WaitFor("Failed to get ifindex of [kestnosuch0]: [19]"));

    EXPECT_EQ(Address::GetInterfaceIP(index_, out, AF_PACKET, RT_SCOPE_NOWHERE, 0, 0), -1);
    EXPECT_TRUE(log.WaitFor("Unimplemented family [17]"));

    // A failing later combination keeps what the earlier ones found.
    Ip({"addr", "add", "10.0.1.1/24", "dev", "kv0"});
    // AF_INET runs first and finds 10.0.1.1. AF_PACKET then fails, giving -1, but the earlier
    // result is kept.
    EXPECT_EQ(Address::GetInterfaceIP(index_, out, {AF_INET, AF_PACKET}, {RT_SCOPE_UNIVERSE}, 0, 0), -1);
    EXPECT_EQ(out, (AddressList{{"10.0.1.1", 24}}));
}

TEST_F(MeshAddress, LinkLocalQueryGivesOnlyReadyAddresses)
{
    Ip({"addr", "add", "fe80::1/64", "dev", "kv0", "nodad"});
    Ip({"addr", "add", "fe80::2/64", "dev", "kv0", "nodad"});
    // A global address is added too, so the link-local query must filter by scope, not just by
    // family.
    Ip({"addr", "add", "2001:db8::1/64", "dev", "kv0", "nodad"});
    AddressList list;
    EXPECT_EQ(Address::GetInterfaceIPv6LinkLocal("kv0", list), 0);
    // In the kernel's own order (newest first for IPv6).
    EXPECT_EQ(list, (AddressList{{"fe80::2", 64}, {"fe80::1", 64}}));
    AddressPair pair;
    // The single-pair form gives the first entry of the list form.
    EXPECT_EQ(Address::GetInterfaceIPv6LinkLocal("kv0", pair), 0);
    EXPECT_EQ(pair, list.front());
}

TEST_F(MeshAddress, TentativeOrFailedLinkLocalIsNotReady)
{
    // kv1 owns fe80::7, so kv0's detection of the same address fails; fe80::8
    // stays tentative while its detection runs.
    Ip({"addr", "add", "fe80::7/64", "dev", "kv1", "nodad"});
    // Detection is enabled only after kv1 has its nodad copy. kv0's probe for fe80::7 then meets
    // an owner on the peer and fails.
    EnableDad();
    Ip({"addr", "add", "fe80::7/64", "dev", "kv0"});
    Ip({"addr", "add", "fe80::8/64", "dev", "kv0"});
    AddressPair pair{"stale", 9};
    EXPECT_EQ(Address::GetInterfaceIPv6LinkLocal("kv0", pair), -1);
    // With no ready link-local address, the pair is reset to empty text and 0 prefix rather than
    // left stale.
    EXPECT_EQ(pair, AddressPair("", 0));

    // Once detection ends, only the address that passed it is ready.
    ASSERT_TRUE(kest::test::WaitUntil([] {
        const auto r = RunProgram({"/usr/sbin/ip", "-6", "addr", "show", "dev", "kv0"});
        // Done when nothing is tentative, or when some address has failed and fe80::8 is no longer
        // tentative.
        return r.output.find("tentative") == std::string::npos ||
               (r.output.find("dadfailed") != std::string::npos &&
                r.output.find("fe80::8/64 scope link tentative") == std::string::npos);
    }));
    AddressList list;
    EXPECT_EQ(Address::GetInterfaceIPv6LinkLocal("kv0", list), 0);
    EXPECT_EQ(list, (AddressList{{"fe80::8", 64}}));
    // The failed address stays on the device, and only a query that requires the dad-failed flag
    // finds it.
    EXPECT_EQ(Address::GetInterfaceIP("kv0", list, AF_INET6, RT_SCOPE_LINK, Address::kFlagDadFailed, 0), 0);
    EXPECT_EQ(list, (AddressList{{"fe80::7", 64}}));
}

TEST_F(MeshAddress, LinkLocalAddIsReadyAtOnceAndReplaces)
{
    EnableDad();
    const AddressPair address{"fe80::24b:9eff:fe01:203", 64};
    // Detection is on, yet the next query finds the address ready at once, so the add must skip
    // detection.
    EXPECT_EQ(Address::AddInterfaceIPv6LinkLocal("kv0", address), 0);
    AddressPair pair;
    EXPECT_EQ(Address::GetInterfaceIPv6LinkLocal("kv0", pair), 0);  // no detection: ready now
    EXPECT_EQ(pair, address);
    // Adding the same address again succeeds because this call replaces.
    EXPECT_EQ(Address::AddInterfaceIPv6LinkLocal("kv0", address), 0);  // replaces

    // Without replace, the same address is refused the second time.
    const AddressPair v4{"10.0.9.9", 24};
    // Third argument false: no wait for readiness. Fourth false: no replace, so the second
    // identical add is refused.
    EXPECT_EQ(Address::AddInterfaceIP("kv0", v4, false, false, 0), 0);
    SyslogCapture log;
    EXPECT_EQ(Address::AddInterfaceIP("kv0", v4, false, false, 0), -1);
    EXPECT_TRUE(log.WaitFor("Failed to add address [10.0.9.9/24]: ["));
    // The index form with replace succeeds over the existing address.
    EXPECT_EQ(Address::AddInterfaceIP(index_, v4, false, true, 0), 0);

    EXPECT_EQ(Address::DelInterfaceIPv6LinkLocal("kv0", address), 0);
    EXPECT_EQ(Address::DelInterfaceIP(index_, v4), 0);
    AddressList list;
    EXPECT_EQ(Address::GetInterfaceIP(index_, list, 0, RT_SCOPE_NOWHERE, 0, 0), 0);
    EXPECT_TRUE(list.empty());
    // Deleting an address that is already gone fails and logs.
    EXPECT_EQ(Address::DelInterfaceIP("kv0", v4), -1);
    EXPECT_TRUE(log.WaitFor("Failed to del address [10.0.9.9/24]: ["));
}

TEST_F(MeshAddress, AddWithWaitReturnsOnceDetectionPassed)
{
    EnableDad();
    const AddressPair address{"2001:db8::42", 64};
    // Third argument true: the call waits until detection has passed, so `ip` shows the address
    // without "tentative" right after it returns.
    EXPECT_EQ(Address::AddInterfaceIP("kv0", address, true, false, 0), 0);
    const auto r = RunProgram({"/usr/sbin/ip", "-6", "addr", "show", "dev", "kv0"});
    EXPECT_THAT(r.output, HasSubstr("2001:db8::42/64"));
    EXPECT_THAT(r.output, testing::Not(HasSubstr("tentative")));
}

TEST_F(MeshAddress, WaitForNonCanonicalTextTimesOut)
{
    ScopedTimeSeam seam(std::make_shared<ManualTimeSeam>());
    SyslogCapture log;
    const AddressPair upper{"2001:DB8::42", 64};
    // The kernel lists addresses in lower case, and the wait looks for this upper-case text, so
    // readiness is never confirmed. The wait runs under the manual time seam installed above.
    EXPECT_EQ(Address::AddInterfaceIP(index_, upper, true, true, 0), -1);
    EXPECT_TRUE(log.WaitFor("Failed to confirm address ready"));
    AddressList list;
    EXPECT_EQ(Address::GetInterfaceIP(index_, list, AF_INET6, RT_SCOPE_UNIVERSE, 0, 0), 0);
    EXPECT_EQ(list, (AddressList{{"2001:db8::42", 64}}));  // the kernel took it all the same
}

TEST_F(MeshAddress, ModifyRefusals)
{
    SyslogCapture log;
    // 19 is neither the add nor the delete action, so the call is refused before any address
    // parsing.
    EXPECT_EQ(Address::ModifyInterfaceIP(index_, {"10.0.0.1", 24}, 19, 0, false, 0), -1);
    EXPECT_TRUE(log.WaitFor("Unsupported action [19]"));
    EXPECT_EQ(Address::ModifyInterfaceIP(0, {"10.0.0.1", 24}, RTM_NEWADDR, 0, false, 0), -1);
    EXPECT_TRUE(log.WaitFor("Invalid interface index [0]"));
    // Replace is true here, so the refusal comes from parsing, not from a duplicate.
    EXPECT_EQ(Address::AddInterfaceIP(index_, {"not-an-address", 24}, false, true, 0), -1);
    EXPECT_TRUE(log.WaitFor("Fail to parse address [not-an-address/24]: ["));
    EXPECT_EQ(Address::AddInterfaceIP("kestnosuch0", {"10.0.0.1", 24}, false, true, 0), -1);
    EXPECT_EQ(Address::DelInterfaceIP("kestnosuch0", {"10.0.0.1", 24}), -1);
    EXPECT_TRUE(log.WaitFor("Failed to get ifindex of [kestnosuch0]"));
    AddressList list;
    // None of the refused calls left an address on kv0.
    EXPECT_EQ(Address::GetInterfaceIP(index_, list, 0, RT_SCOPE_NOWHERE, 0, 0), 0);
    EXPECT_TRUE(list.empty());
}

}  // namespace
