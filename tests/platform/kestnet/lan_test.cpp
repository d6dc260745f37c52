/*
 * Checks that Lan::GetIfName throws std::runtime_error while no br0 bridge exists and returns
 * "br0" once the ip tool has created that bridge, using a Lan made with null Ip and FileIO
 * pointers.
 */
#include "kestnet/lan.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/process.hpp"

TEST(PlatformKestnetLan, NamesTheLanBridgeOnlyWhenItExists)
{
    auto lan = kest::net::DI<kest::net::Lan>::Make(std::shared_ptr<kest::net::Ip>(),
                                                   std::shared_ptr<kest::net::internal::FileIO>());
    EXPECT_THROW(lan->GetIfName(), std::runtime_error);
    const auto made = kest::test::RunProgram({"/usr/sbin/ip", "link", "add", "br0", "type", "bridge"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_EQ(lan->GetIfName(), "br0");
}
