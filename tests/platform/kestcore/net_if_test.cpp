// Bringing an interface up, on a real veth pair of the test's own namespace.
#include <gtest/gtest.h>
#include <net/if.h>

#include <string>

#include "kestcore/net_if.h"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

// sysfs gives the flags as hex text. stoul with base 16 also accepts its 0x prefix, and the result
// is tested for the IFF_UP bit.
bool IsUp(const std::string& ifname)
{
    const std::string flags = kest::test::ReadFile("/sys/class/net/" + ifname + "/flags");
    return (std::stoul(flags, nullptr, 16) & IFF_UP) != 0;
}

TEST(PlatformKestcoreNetIf, BringsADownInterfaceUpAndLeavesAnUpOneUp)
{
    // A new veth pair starts down. Bringing one end up must leave its peer down, and repeating the
    // call on an up interface still gives 0.
    ASSERT_EQ(kest::test::RunProgram({"/usr/sbin/ip", "link", "add", "bwlan0.1", "type", "veth", "peer", "name", "pv0"})
                  .exit_code,
              0);
    ASSERT_FALSE(IsUp("bwlan0.1"));
    EXPECT_EQ(KLIBNetIfUp("bwlan0.1"), 0);
    EXPECT_TRUE(IsUp("bwlan0.1"));
    EXPECT_FALSE(IsUp("pv0"));
    EXPECT_EQ(KLIBNetIfUp("bwlan0.1"), 0);
    EXPECT_TRUE(IsUp("bwlan0.1"));
}

TEST(PlatformKestcoreNetIf, RefusesMissingAndInvalidNames)
{
    // "sixteen-chars-xx" has 16 characters, one more than an interface name can hold within
    // IFNAMSIZ with its terminator.
    for (const char* name : {"nosuch0", "", "a/b", "wlan 0", "sixteen-chars-xx"}) {
        EXPECT_EQ(KLIBNetIfUp(name), -1) << name;
    }
    EXPECT_EQ(KLIBNetIfUp(nullptr), -1);
}

}  // namespace
