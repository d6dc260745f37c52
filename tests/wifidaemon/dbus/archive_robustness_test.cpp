// Replays the fuzz seeds with deterministic damage (every truncation, byte
// overwrites, every type selector) through the fuzz body in the normal build:
// decoding hostile bytes ends in the archive's own error or in a value that
// writes back consistently, never in a crash or another exception.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "support/files.hpp"
#include "wifi_archive_fuzz_body.hpp"

namespace {

std::vector<std::string> Seeds() {
    const std::string dir = kest::test::SourceDir() + "/tests/fuzz/seeds/fuzz_wifi_archive";
    std::vector<std::string> seeds;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') seeds.push_back(kest::test::ReadFile(dir + "/" + e->d_name));
        }
        closedir(d);
    }
    return seeds;
}

void Feed(const std::string& input) {
    kest::fuzz::wifi_archive::Run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

TEST(ArchiveRobustness, DamagedSeedsNeverEscapeTheArchiveError) {
    const auto seeds = Seeds();
    ASSERT_GE(seeds.size(), 5u);
    for (const auto& seed : seeds) {
        ASSERT_FALSE(seed.empty());
        for (std::size_t n = 0; n <= seed.size(); ++n) ASSERT_NO_THROW(Feed(seed.substr(0, n)));
        for (std::size_t i = 1; i < seed.size(); ++i) {
            for (unsigned char b : {0x00, 0x01, 0x07, 0x7f, 0x80, 0xff}) {
                std::string damaged = seed;
                damaged[i] = static_cast<char>(b);
                ASSERT_NO_THROW(Feed(damaged)) << "byte " << i << " = " << int(b);
            }
        }
        for (int type = 0; type < 256; ++type) {
            std::string other = seed;
            other[0] = static_cast<char>(type);
            ASSERT_NO_THROW(Feed(other)) << "type " << type;
        }
    }
}
