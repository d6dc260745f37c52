// The recorded topology number and what counts as none.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestwirelesscore/topology.hpp"
#include "support/files.hpp"

using kestwireless::wifi::utils::kTopologyFile;
using kestwireless::wifi::utils::ReadTopology;

namespace {

TEST(PlatformKestwirelesscoreTopology, ReadsTheRecordedNumberElseUnknown)
{
    EXPECT_EQ(ReadTopology(), 0);  // no file
    const std::vector<std::pair<std::string, int>> cases{
        {"2\n", 2}, {" 1 \n", 1}, {"-3", -3}, {"", 0}, {"2x\n", 0}, {"two", 0}, {"99999999999", 0}};
    for (const auto& [text, expected] : cases) {
        kest::test::WriteFile(kTopologyFile, text);
        EXPECT_EQ(ReadTopology(), expected) << text;
    }
}

}  // namespace
