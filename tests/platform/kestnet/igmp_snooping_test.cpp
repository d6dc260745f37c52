// IGMP snooping settings read from a real bridge of the test's namespace.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestnet/igmp_snooping.hpp"
#include "support/process.hpp"

namespace {

// Runs ip with the given arguments. A nonzero exit fails the test, but the assertion returns only
// from this helper, so the caller carries on.
void Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = kest::test::RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

// Builds the snooping reader through DI with null controller and file-access pointers, so the
// tests see what it reads from the bridge itself.
std::unique_ptr<kest::net::IgmpSnooping> Make()
{
    return kest::net::DI<kest::net::IgmpSnooping>::Make(std::shared_ptr<kest::net::BridgeController>(),
                                                         std::shared_ptr<kest::net::FileAccess>());
}

TEST(PlatformKestnetIgmpSnooping, ReadsStateAndAgingInSecondsFromTheBridge)
{
    // ip takes mcast_membership_interval in hundredths of a second, so 26000 reads back as 260
    // seconds and 1250 as 12, with the fraction dropped.
    Ip({"link", "add", "br0", "type", "bridge", "mcast_snooping", "1", "mcast_membership_interval", "26000"});
    const auto snooping = Make();
    ASSERT_NE(snooping, nullptr);
    EXPECT_TRUE(snooping->GetState("br0"));
    EXPECT_EQ(snooping->GetAgingTime("br0"), 260);
    Ip({"link", "set", "br0", "type", "bridge", "mcast_snooping", "0", "mcast_membership_interval", "1250"});
    EXPECT_FALSE(snooping->GetState("br0"));
    EXPECT_EQ(snooping->GetAgingTime("br0"), 12);
    EXPECT_TRUE(snooping->IsSupported());
}

TEST(PlatformKestnetIgmpSnooping, MissingOrInvalidBridgeReadsAsOffAndZero)
{
    const auto snooping = Make();
    // A bridge that does not exist, an empty name, and names with path parts all read as off, with
    // an aging time of 0.
    for (const char* bridge : {"gbr0", "", "../lo", "br0/x"}) {
        EXPECT_FALSE(snooping->GetState(bridge)) << bridge;
        EXPECT_EQ(snooping->GetAgingTime(bridge), 0) << bridge;
    }
}

}  // namespace
