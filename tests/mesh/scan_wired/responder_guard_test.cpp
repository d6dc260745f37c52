// The node's flood guard inside the responder, on the kit's clock set by the
// test: answers really leave, per source address, exactly as many as allowed.
#include <gtest/gtest.h>

#include <net/if.h>

#include <string>

#include "kestmesh/scan_wired/probe_guard.hpp"
#include "kestmesh/scan_wired/re_scan_responder.hpp"
#include "kestmesh/utils/time.hpp"
#include "net_fixture.hpp"

using namespace kest::test::wired;
using namespace KEST::MESH::SDK::ScanWired;
using KEST::MESH::SDK::ManualTimeSeam;
using KEST::MESH::SDK::ScopedTimeSeam;

namespace {

sockaddr_storage Source(const std::string& address, const std::string& ifname)
{
    sockaddr_storage storage{};
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(7783);
    inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    a.sin6_scope_id = if_nametoindex(ifname.c_str());
    return storage;
}

// Answers waiting at a socket; the node has sent them all by the time the
// callback returns, so a short wait finds every one.
int Drain(Udp& socket)
{
    Bytes datagram;
    int count = 0;
    while (socket.Receive(datagram, nullptr, count == 0 ? 500 : 100)) ++count;
    return count;
}

TEST(REScanResponder, FloodGuardCountsEachSourceOnTheKitClock)
{
    MakePair();
    // Two probing hosts beyond the node's link kp0: a and c on kp1.
    Ip({"addr", "add", "fe80::a/64", "dev", "kp1", "nodad"});
    Ip({"addr", "add", "fe80::c/64", "dev", "kp1", "nodad"});
    Udp answersA("fe80::a", "kp1", 7784);
    Udp answersC("fe80::c", "kp1", 7784);
    auto clock = std::make_shared<ManualTimeSeam>(timespec{2000, 0});
    ScopedTimeSeam seam(clock);

    ScanResponderInitData data;
    data.serial = "SN-GUARD";
    REScanResponder node(data, "kp0");
    const ProbePacket probe(std::vector<uint8_t>(32, 0x22));
    const auto fromA = Source("fe80::a", "kp0");
    const auto fromC = Source("fe80::c", "kp0");

    struct Step {
        long advanceMs;  // before the probes
        const sockaddr_storage* from;
        int probes;
        int answers;
    } steps[] = {
        {0, &fromA, ProbeGuard::kBurst + 5, ProbeGuard::kBurst},
        {0, &fromC, 1, 1},
        {99, &fromA, 1, 0},
        {1, &fromA, 2, 1},
        {250, &fromA, 3, 2},
        {2000, &fromA, ProbeGuard::kBurst + 1, ProbeGuard::kBurst},
    };
    for (const Step& step : steps) {
        clock->Advance(timespec{step.advanceMs / 1000, (step.advanceMs % 1000) * 1'000'000});
        for (int i = 0; i < step.probes; ++i) node.ProbeCallback(probe, *step.from);
        Udp& answers = step.from == &fromA ? answersA : answersC;
        EXPECT_EQ(Drain(answers), step.answers) << "after +" << step.advanceMs << " ms";
    }
}

}  // namespace
