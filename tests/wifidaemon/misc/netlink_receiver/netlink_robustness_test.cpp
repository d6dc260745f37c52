// Replays the netlink fuzz seeds with deterministic damage (every cut, every
// byte overwritten with a few telling values) through the fuzz body in the
// normal build, where the sanitizer builds check every read.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "netlink_event_fuzz_body.hpp"
#include "support/files.hpp"

namespace {

std::vector<std::string> Seeds()
{
    const std::string dir = kest::test::SourceDir() + "/tests/fuzz/seeds/fuzz_netlink_event";
    std::vector<std::string> seeds;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') seeds.push_back(kest::test::ReadFile(dir + "/" + e->d_name));
        }
        closedir(d);
    }
    return seeds;
}

// From a heap block of exactly the input's size.
void Feed(const std::string& input)
{
    std::vector<std::uint8_t> exact(input.begin(), input.end());
    exact.shrink_to_fit();
    kest::fuzz::netlink_event::Run(exact.data(), exact.size());
}

TEST(NetlinkRobustness, DamagedSeedsAreWalkedSafely)
{
    const auto seeds = Seeds();
    ASSERT_GE(seeds.size(), 3u);
    for (const auto& seed : seeds) {
        for (std::size_t n = 0; n <= seed.size(); ++n) ASSERT_NO_THROW(Feed(seed.substr(0, n))) << n;
        for (std::size_t i = 0; i < seed.size(); ++i) {
            for (unsigned char b : {0x00, 0x01, 0x04, 0x05, 0x0b, 0x0c, 0x7f, 0x80, 0xff}) {
                std::string damaged = seed;
                damaged[i] = static_cast<char>(b);
                ASSERT_NO_THROW(Feed(damaged)) << "byte " << i << " = " << int(b);
            }
        }
    }
}

}  // namespace
