// libkestfakeqca.so: preloaded (LD_PRELOAD) into the Wi-Fi service on the
// simulated router, it answers the QCA driver's private ioctls that this
// machine's kernel has no driver for: the channel list
// (IEEE80211_IOCTL_GETCHANINFO, and the 160 MHz flags through
// IEEE80211_IOCTL_CONFIG_GENERIC) and the current channel (SIOCGIWFREQ).
//
// The radios and access-point interfaces it knows are the lines of
// /run/simrouter/driver.conf, "<ifname> <band: 2g or 5g> <current channel>",
// read at each request. Every other request, and any request for an interface
// not listed there, goes to the real ioctl.
#include <dlfcn.h>
#include <net/if.h>
#include <linux/wireless.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/qca_ioctl.hpp"

namespace {

namespace Qca = KEST::Wifi::Daemon::Qca;

constexpr const char* kConfig = "/run/simrouter/driver.conf";

struct Interface {
    bool band24 = false;
    int channel = 0;
};

bool Lookup(const std::string& ifname, Interface* out) {
    std::ifstream in(kConfig);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, band;
        int channel = 0;
        if (fields >> name >> band >> channel && name == ifname) {
            out->band24 = band == "2g";
            out->channel = channel;
            return true;
        }
    }
    return false;
}

struct Channel {
    int number;
    bool width40;
    bool width80;
};

std::vector<Channel> ChannelsOf(const Interface& i) {
    std::vector<Channel> out;
    if (i.band24) {
        for (int n = 1; n <= 11; ++n) out.push_back({n, true, false});
    } else {
        for (int n : {36, 40, 44, 48, 149, 153, 157, 161}) out.push_back({n, true, true});
        out.push_back({165, false, false});
    }
    return out;
}

int FrequencyOf(int channel) { return channel <= 14 ? 2407 + 5 * channel : 5000 + 5 * channel; }

// The driver's channel records: the count first (GETCHANINFO only), then one
// record per channel with its number, frequency and width flags (20, 20/40
// and 20/40/80 MHz); CONFIG_GENERIC asks only for the 160 MHz flag, which no
// channel here has.
void FillChannels(bool generic, const Interface& i, iwreq* request) {
    auto* out = static_cast<std::uint8_t*>(request->u.data.pointer);
    const std::vector<Channel> channels = ChannelsOf(i);
    if (!generic) {
        const auto count = static_cast<std::uint32_t>(channels.size());
        std::memcpy(out, &count, sizeof count);
    }
    for (std::size_t n = 0; n < channels.size(); ++n) {
        std::uint8_t* record = out + Qca::kChanInfoHeadSize + n * Qca::kChanInfoRecordSize;
        std::uint64_t flags = 0;
        if (!generic) {
            const Channel& c = channels[n];
            record[Qca::kChanInfoChannelOffset] = static_cast<std::uint8_t>(c.number);
            const auto freq = static_cast<std::uint16_t>(FrequencyOf(c.number));
            std::memcpy(record + Qca::kChanInfoFreqOffset, &freq, sizeof freq);
            flags |= 0x00010000u;
            if (c.width40) flags |= 0x00020000u;
            if (c.width80) flags |= 0x00800000u;
        }
        std::memcpy(record + Qca::kChanInfoFlagsOffset, &flags, sizeof flags);
    }
}

using IoctlFunction = int (*)(int, unsigned long, ...);

int RealIoctl(int fd, unsigned long request, void* arg) {
    static const auto next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, arg);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const bool channels = request == Qca::kIEEE80211_IOCTL_GETCHANINFO ||
                          request == Qca::kIEEE80211_IOCTL_CONFIG_GENERIC;
    if (arg != nullptr && (channels || request == Qca::kSIOCGIWFREQ)) {
        auto* iw = static_cast<iwreq*>(arg);
        Interface i;
        if (Lookup(std::string(iw->ifr_name, strnlen(iw->ifr_name, IFNAMSIZ)), &i)) {
            if (channels) {
                FillChannels(request == Qca::kIEEE80211_IOCTL_CONFIG_GENERIC, i, iw);
            } else {
                iw->u.freq.m = FrequencyOf(i.channel);
                iw->u.freq.e = 6;
            }
            return 0;
        }
    }
    return RealIoctl(fd, request, arg);
}
