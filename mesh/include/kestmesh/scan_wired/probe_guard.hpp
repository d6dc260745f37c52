#pragma once
// A node's guard against probe floods, kept per source address: each sender
// may have answered at most kBurst probes at once and kPerSecond a second
// after that, so a chatty or hostile host uses up only its own allowance and
// a controller's single probe is always answered.
//
// The rule is a token bucket in exact integer time (a probe is admitted while
// the source's next free slot lies at most kBurst - 1 intervals ahead). A
// source whose allowance is whole again is forgotten, so the table holds only
// the senders of the last second or so; when it is full of busier senders, the
// one closest to being forgotten makes room (a flood from more than kMaxSources
// addresses at once can then go beyond the rate, never stop an answer).

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KEST::MESH::SDK::ScanWired {

class ProbeGuard {
public:
    static constexpr unsigned int kPerSecond = 10;
    static constexpr unsigned int kBurst = 10;
    static constexpr std::size_t kMaxSources = 256;
    static constexpr std::int64_t kIntervalNs = 1'000'000'000 / kPerSecond;

    // Whether a probe from address%scope arriving at nowNs (a monotonic time
    // in nanoseconds) is answered; an admitted probe counts against its source.
    bool Admit(const in6_addr& address, std::uint32_t scope, std::int64_t nowNs);
    // Sources currently remembered.
    std::size_t Tracked() const { return sources_.size(); }

private:
    struct Source {
        in6_addr address;
        std::uint32_t scope;
        std::int64_t nextFreeNs;  // when the allowance is whole again
    };

    void Forget(std::int64_t nowNs);

    std::vector<Source> sources_;
};

}  // namespace KEST::MESH::SDK::ScanWired
