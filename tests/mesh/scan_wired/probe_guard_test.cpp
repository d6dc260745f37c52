// The node's flood guard, on a clock the test sets: exact allowances per
// source address, whatever other senders do.
#include "kestmesh/scan_wired/probe_guard.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KEST::MESH::SDK::ScanWired::ProbeGuard;

in6_addr Address(const std::string& text)
{
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a), 1) << text;
    return a;
}

constexpr std::int64_t kMs = 1'000'000;
// An arbitrary monotonic origin, far from zero.
constexpr std::int64_t kT0 = 5'000'000 * kMs;

struct Probe {
    std::int64_t atMs;  // after kT0
    const char* source;
    unsigned scope;
    int count;          // probes sent at that instant
    int answered;       // how many of them are answered
};

TEST(ProbeGuard, EachSourceHasItsOwnBurstAndRate)
{
    const std::vector<Probe> table = {
        // A flood of 25 from a: the burst of 10 only.
        {0, "fe80::a", 2, 25, 10},
        // The controller's single probe at the same instant is answered.
        {0, "fe80::c", 2, 1, 1},
        // The same address on another link is another sender.
        {0, "fe80::a", 3, 1, 1},
        // a gets one more answer per 100 ms, not a moment earlier.
        {99, "fe80::a", 2, 1, 0},
        {100, "fe80::a", 2, 3, 1},
        {199, "fe80::a", 2, 1, 0},
        // 250 ms later two more intervals have passed (and half of one).
        {350, "fe80::a", 2, 3, 2},
        // The half interval left over completes at 400.
        {400, "fe80::a", 2, 1, 1},
        // The controller's allowance was whole again 100 ms after its probe:
        // 10 more at once, then none.
        {400, "fe80::c", 2, 10, 10},
        {400, "fe80::c", 2, 1, 0},
        // Quiet since its allowance was whole again (at 1400): a has its whole
        // burst, and no more.
        {1500, "fe80::a", 2, 11, 10},
        // Long after, the controller's burst is whole again too.
        {10000, "fe80::c", 2, 11, 10},
    };
    ProbeGuard guard;
    for (const Probe& p : table) {
        const in6_addr source = Address(p.source);
        int answered = 0;
        for (int i = 0; i < p.count; ++i) answered += guard.Admit(source, p.scope, kT0 + p.atMs * kMs) ? 1 : 0;
        EXPECT_EQ(answered, p.answered) << p.source << "%" << p.scope << " at " << p.atMs << " ms";
    }
}

TEST(ProbeGuard, ExactlyTheRateOverALongRun)
{
    // One probe every 10 ms for 3 s from one sender: the burst of 10 plus one
    // per 100 ms of the 2.99 s that follow the first probe.
    ProbeGuard guard;
    const in6_addr a = Address("fe80::a");
    int answered = 0;
    for (int i = 0; i < 300; ++i) answered += guard.Admit(a, 1, kT0 + i * 10 * kMs) ? 1 : 0;
    EXPECT_EQ(answered, 10 + 29);
}

TEST(ProbeGuard, ManySendersNeverCrowdOutANewOne)
{
    ProbeGuard guard;
    // More flooding senders than the table holds, all within one instant.
    for (unsigned n = 0; n < ProbeGuard::kMaxSources + 50; ++n) {
        in6_addr a = Address("fe80::1:0");
        a.s6_addr[14] = static_cast<unsigned char>(n >> 8);
        a.s6_addr[15] = static_cast<unsigned char>(n);
        for (int i = 0; i < 12; ++i) guard.Admit(a, 1, kT0);
    }
    EXPECT_LE(guard.Tracked(), ProbeGuard::kMaxSources);
    EXPECT_TRUE(guard.Admit(Address("fe80::c"), 1, kT0));
    // Senders whose allowance is whole again are forgotten as room is needed.
    EXPECT_TRUE(guard.Admit(Address("fe80::d"), 1, kT0 + 2000 * kMs));
    EXPECT_LE(guard.Tracked(), 2u);
}

}  // namespace
