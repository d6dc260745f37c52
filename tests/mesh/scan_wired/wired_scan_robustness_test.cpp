// Replays the wired-scan fuzz seeds with deterministic damage (every
// truncation, byte overwrites, both parse paths) through the fuzz body in the
// normal build: hostile bytes end in MalformedPacketException or in a packet
// that writes back consistently, never in another exception.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "support/files.hpp"
#include "wire_bytes.hpp"
#include "wired_scan_fuzz_body.hpp"

namespace {

std::vector<std::string> Seeds()
{
    const std::string dir = kest::test::SourceDir() + "/tests/fuzz/seeds/fuzz_wired_scan";
    std::vector<std::string> seeds;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') seeds.push_back(kest::test::ReadFile(dir + "/" + e->d_name));
        }
        closedir(d);
    }
    return seeds;
}

void Feed(const std::string& input)
{
    kest::fuzz::wired_scan::Run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

TEST(WiredScanRobustness, DamagedSeedsNeverEscapeTheMalformedPacketError)
{
    const auto seeds = Seeds();
    ASSERT_GE(seeds.size(), 3u);
    for (const auto& seed : seeds) {
        ASSERT_FALSE(seed.empty());
        for (std::size_t n = 0; n <= seed.size(); ++n) ASSERT_NO_THROW(Feed(seed.substr(0, n))) << n;
        for (std::size_t i = 1; i < seed.size(); ++i) {
            for (unsigned char b : {0x00, 0x01, 0x7f, 0x80, 0x90, 0xc1, 0xc9, 0xdd, 0xff}) {
                std::string damaged = seed;
                damaged[i] = static_cast<char>(b);
                ASSERT_NO_THROW(Feed(damaged)) << "byte " << i << " = " << int(b);
            }
        }
        std::string other = seed;
        other[0] = static_cast<char>(other[0] ^ 1);
        ASSERT_NO_THROW(Feed(other));
    }
}

TEST(WiredScanRobustness, ContainerHeadersClaimingBillionsAllocateNothing)
{
    // With the address space capped far below what the claimed counts would
    // need, an unpacker that sized a container before reading it would fail
    // with bad_alloc instead of the container refusal checked below.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the cap allows";
#endif
    const rlimit cap = {1ull << 30, 1ull << 30};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
    using kest::test::wired::Hex;
    for (const char* header : {"DD FF FF FF FF", "DF FF FF FF FF", "DC FF FF", "DE FF FF"}) {
        try {
            KEST::MESH::SDK::ScanWired::ProbePacketSerializer().Deserialize(Hex(header), 0);
            ADD_FAILURE() << header << " accepted";
        } catch (const KEST::MESH::SDK::Exception::MalformedPacketException& e) {
            EXPECT_NE(std::string(e.what()).find("size overflow"), std::string::npos) << header << ": " << e.what();
        }
        const auto datagram = kest::test::wired::Cat({Hex("AB CD EF AB 00 01 00 05"), Hex(header)});
        std::string input(1, '\0');
        input.append(datagram.begin(), datagram.end());
        ASSERT_NO_THROW(Feed(input)) << header;
    }
}
