#pragma once
// Traffic rates of the radios: frames from the QCA statistics tool apstats,
// bytes from the kernel's 64-bit link statistics (an rtnetlink link dump),
// turned into per-second rates between two samples.

#include <linux/netlink.h>
#include <sys/time.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "kestwifi/socket.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class TrafficHelper {
public:
    // One sample of one interface.
    struct Current {
        std::uint64_t tx_frames{};
        std::uint64_t rx_frames{};
        std::uint64_t tx_bytes{};
        std::uint64_t rx_bytes{};
    };

    // Per-second rates of one interface, in the order of Current.
    struct Rate {
        double frame_rate_tx{};
        double frame_rate_rx{};
        double rate_tx{};
        double rate_rx{};
    };

    // (interface name, transmitted, received)
    using Counters = std::tuple<std::string, std::uint64_t, std::uint64_t>;

    static constexpr int kSendBufferSize = 32768;
    static constexpr int kReceiveBufferSize = 65536;
    static constexpr const char* kApstatsCommand = "/usr/sbin/apstats -r -i %s";

    // Samples the radio interface of every band (duplicates allowed) once.
    // A failed sample is logged, not thrown: the helper then starts without
    // a baseline.
    explicit TrafficHelper(const std::vector<Util::RadioFrequency>& bands);
    TrafficHelper(const TrafficHelper&) = delete;
    TrafficHelper& operator=(const TrafficHelper&) = delete;

    // Rates since the previous call (or construction), one per interface,
    // in the order of the bands; moves the baseline forward. Without a
    // baseline (every sample so far failed) the rates are 0 and this call
    // tries to take one; with one, a failed sample throws and keeps it.
    std::vector<Rate> GetRates();

    const std::vector<std::string>& GetInterfaces() const { return interfaces_; }

    // Name, transmitted and received bytes of one RTM_NEWLINK message.
    static Counters ParseLinkInfo(const struct nlmsghdr* message);
    // Walks one received block of a link dump: appends the links of the
    // messages that answer request `sequence` and tells whether the dump's
    // end was among them. Throws RuntimeError on an error message.
    static bool ParseLinkReply(const std::uint8_t* data, std::size_t size, std::uint32_t sequence,
                               std::vector<Counters>& links);
    // Transmitted and received frames of one interface, from apstats.
    static Counters ParseApstats(const std::string& ifname, const std::string& output);

private:
    void InitInterfaces(const std::vector<Util::RadioFrequency>& bands);
    void InitSocket();
    // Takes a sample as the new baseline; logs a failure and says whether
    // there is a baseline now.
    bool TakeBaseline();
    void SendLinkRequest();
    std::vector<Counters> GetCurrentBytes();
    std::vector<Counters> GetCurrentFrame() const;
    std::vector<Current> GetCurrents();
    std::vector<Rate> CalculateRates();

    std::mutex mutex_;
    std::vector<std::string> interfaces_;
    Util::Socket socket_;
    std::vector<Current> previous_;
    struct timeval previousTime_ {};
    bool hasBaseline_ = false;
    std::uint32_t lastSequence_ = 0;
};

}  // namespace KEST::Wifi::Daemon
