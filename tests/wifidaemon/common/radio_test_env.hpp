/*
 * Tests register per-interface answers on a FakeQcaDriver: channel lists, the current channel,
 * power tables, or a handler per request code. The radio code reaches the driver through the ioctl
 * seam, where Ioctl logs each call and dispatches on the request code. Shell stubs replace the
 * vendor tools. The cfg80211tool stub reads its answers from files that SetQueryAnswer writes
 * under kAnswers, so InstallVendorToolStubs must run first. MakeGlobalData builds the shared
 * configuration, and InitializeHelpers hands that one object to the static helpers before the code
 * under test uses them.
 */
#pragma once
// Test environment of the radio-side code: a scripted QCA driver behind the
// ioctl seam (channel lists, current channel, transmit power table, station
// requests), stubs for the vendor tools that answer queries from files, and a
// writable /sys/class/net for the drivers' capability files.

// net/if.h must come before linux/wireless.h.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/ioctl_seam.hpp"
#include "misc/log_handler.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "utils/qca_ioctl.hpp"
#include "utils/wifi_enums.hpp"

namespace kest::test::radio {

using KEST::Wifi::Util::ChannelWidth;
using KEST::Wifi::Util::RadioFrequency;

// One channel the fake driver offers on a radio.
struct FakeChannel {
    // Written as a single byte into the channel record and turned into a frequency by FrequencyOf.
    int channel = 0;
    // FillChannels turns each width into flag bits; the generic request looks only at the
    // 20/40/80/160 MHz entry.
    std::set<ChannelWidth> widths;
    // Copied as one byte into the record; Channels always leaves it 0.
    int segCentre = 0;  // second-segment centre, for 80+80
};

// Centre frequency in MHz from the channel number. Channels up to 14 use 2407 + 5n, so 6 gives
// 2437; higher channels use 5000 + 5n, so 36 gives 5180 and 165 gives 5825.
inline int FrequencyOf(int channel)
{
    return channel <= 14 ? 2407 + 5 * channel : 5000 + 5 * channel;
}

// Channel sets used throughout the tests.
inline std::vector<FakeChannel> Channels(const std::vector<int>& numbers, std::set<ChannelWidth> widths)
{
    // Every channel gets the same width set and segment centre 0. A test that needs different
    // widths per channel builds the FakeChannel entries by hand.
    std::vector<FakeChannel> out;
    for (int n : numbers) {
        out.push_back({n, widths, 0});
    }
    return out;
}

// Band lists that tests join with Concat to describe a radio's full channel set.
inline const std::vector<int> k24GChannels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
inline const std::vector<int> k5GLow{36, 40, 44, 48};
inline const std::vector<int> k5GDFS{52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144};
inline const std::vector<int> k5GHigh{149, 153, 157, 161, 165};
inline const std::vector<int> k5_9G{169, 173, 177};

// Appends the parts in the order given and keeps duplicates, so the channel order reaches the
// driver unchanged.
inline std::vector<int> Concat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Answers the QCA driver's requests per interface, as often as asked.
class FakeQcaDriver : public kest::sys::IoctlBackend {
public:
    using Handler = std::function<int(struct iwreq* request)>;

    // Replaces the whole list for that interface. An interface never given a list makes both
    // channel requests fail with ENODEV.
    void SetChannels(const std::string& ifname, std::vector<FakeChannel> channels)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels_[ifname] = std::move(channels);
    }
    // Stored as a channel number; SIOCGIWFREQ reports it as a frequency through FrequencyOf.
    void SetCurrentChannel(const std::string& ifname, int channel)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_[ifname] = channel;
    }
    // (channel, maximum power in dBm) of the radio's power table.
    void SetPowerTable(const std::string& radio, std::vector<std::pair<int, int>> table)
    {
        // Keyed by the name found at the start of the request, so tests pass the radio's interface
        // name here.
        std::lock_guard<std::mutex> lock(mutex_);
        power_[radio] = std::move(table);
    }
    // Any other request (station list, station statistics): the handler
    // gets the iwreq and returns the ioctl's result.
    void SetHandler(unsigned long request, Handler handler)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_[request] = std::move(handler);
    }

    // Returns a copy under the lock, so a test can inspect the log while other threads still call
    // Ioctl. Failing calls are logged too, in arrival order.
    std::vector<std::pair<unsigned long, std::string>> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // Ioctl ignores the descriptor, so any fixed value serves.
    int Socket(int, int, int) override { return 900; }
    int Close(int) override { return 0; }

    // Both iwreq and ifreq begin with the interface name, so the name is read from the first
    // IFNAMSIZ bytes whatever the request. The fixed requests are answered from the maps, and any
    // other code goes to its registered handler or fails with EOPNOTSUPP.
    int Ioctl(int, unsigned long request, void* arg) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::string ifname(static_cast<const char*>(arg), strnlen(static_cast<const char*>(arg), IFNAMSIZ));
        // The call is logged before dispatch, so requests that then fail with ENODEV or EOPNOTSUPP
        // still appear in Calls.
        calls_.emplace_back(request, ifname);
        namespace Qca = KEST::Wifi::Daemon::Qca;
        auto* iw = static_cast<struct iwreq*>(arg);
        if (request == Qca::kIEEE80211_IOCTL_GETCHANINFO || request == Qca::kIEEE80211_IOCTL_CONFIG_GENERIC) {
            const auto it = channels_.find(ifname);
            if (it == channels_.end()) {
                return Fail(ENODEV);
            }
            // The generic variant fills only flags; the other writes the count and every field.
            FillChannels(request == Qca::kIEEE80211_IOCTL_CONFIG_GENERIC, it->second, iw);
            return 0;
        }
        if (request == Qca::kSIOCGIWFREQ) {
            const auto it = current_.find(ifname);
            if (it == current_.end()) {
                return Fail(ENODEV);
            }
            // The value means m × 10^e Hz. Channel 36 gives m = 5180 and e = 6, which is 5180 MHz.
            iw->u.freq.m = FrequencyOf(it->second);
            iw->u.freq.e = 6;
            return 0;
        }
        if (request == Qca::kSIOCGATHEXTENDED) {
            const auto it = power_.find(ifname);
            if (it == power_.end()) {
                return Fail(ENODEV);
            }
            auto* ifr = static_cast<struct ifreq*>(arg);
            // This request carries an ifreq whose ifr_data points at the request block. The answer
            // goes into the block's data buffer: a 4-byte count, then entries starting at the head
            // size.
            auto* block = reinterpret_cast<Qca::AthExtendedRequest*>(ifr->ifr_data);
            auto* out = static_cast<std::uint8_t*>(block->data);
            const auto count = static_cast<std::uint32_t>(it->second.size());
            std::memcpy(out, &count, sizeof(count));
            for (std::size_t i = 0; i < it->second.size(); ++i) {
                // A table {(36, 23)} gives count 1, then entry 0 at kAthExtendedHeadSize with
                // frequency 5180 and maximum power 23.
                std::uint8_t* entry = out + Qca::kAthExtendedHeadSize + i * Qca::kAthExtendedEntrySize;
                const auto freq = static_cast<std::uint16_t>(FrequencyOf(it->second[i].first));
                std::memcpy(entry + Qca::kAthExtendedFreqOffset, &freq, sizeof(freq));
                // Power is cut to one byte, so only values 0–255 come through unchanged.
                entry[Qca::kAthExtendedMaxPowerOffset] = static_cast<std::uint8_t>(it->second[i].second);
            }
            return 0;
        }
        const auto handler = handlers_.find(request);
        if (handler == handlers_.end()) {
            return Fail(EOPNOTSUPP);
        }
        // The handler is copied and the lock released before the call. A handler can then call
        // Set* or Calls, which take mutex_, without deadlocking, and a SetHandler during the call
        // does not destroy the function that is running.
        Handler h = handler->second;
        lock.unlock();
        return h(iw);
    }

private:
    // Imitates a failing ioctl: errno carries the reason and the result is -1.
    static int Fail(int err)
    {
        errno = err;
        return -1;
    }

    // Writes into the caller's buffer at u.data.pointer, record i at kChanInfoHeadSize + i ×
    // kChanInfoRecordSize. Only the non-generic form writes the leading count. Both forms write
    // the 8-byte flags field of every record.
    static void FillChannels(bool generic, const std::vector<FakeChannel>& channels, struct iwreq* iw)
    {
        namespace Qca = KEST::Wifi::Daemon::Qca;
        auto* out = static_cast<std::uint8_t*>(iw->u.data.pointer);
        const auto count = static_cast<std::uint32_t>(channels.size());
        if (!generic) {
            std::memcpy(out, &count, sizeof(count));
        }
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const FakeChannel& c = channels[i];
            std::uint8_t* rec = out + Qca::kChanInfoHeadSize + i * Qca::kChanInfoRecordSize;
            std::uint64_t flags = 0;
            if (generic) {
                if (c.widths.count(ChannelWidth::BandWidth20_40_80_160MHz)) flags |= 0x04000000u;
            } else {
                rec[Qca::kChanInfoChannelOffset] = static_cast<std::uint8_t>(c.channel);
                const auto freq = static_cast<std::uint16_t>(FrequencyOf(c.channel));
                std::memcpy(rec + Qca::kChanInfoFreqOffset, &freq, sizeof(freq));
                rec[Qca::kChanInfoSegCentreOffset] = static_cast<std::uint8_t>(c.segCentre);
                if (c.widths.count(ChannelWidth::BandWidth20MHz)) flags |= 0x00010000u;
                if (c.widths.count(ChannelWidth::BandWidth20_40MHz)) flags |= 0x00020000u;
                if (c.widths.count(ChannelWidth::BandWidth40MHz)) flags |= 0x00020080u;
                if (c.widths.count(ChannelWidth::BandWidth20_40_80MHz)) flags |= 0x00800000u;
                if (c.widths.count(ChannelWidth::BandWidth80_80MHz)) flags |= 0x08000000u;
            }
            std::memcpy(rec + Qca::kChanInfoFlagsOffset, &flags, sizeof(flags));
        }
    }

    // Mutable so the const Calls can lock it; every public member locks it.
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<FakeChannel>> channels_;
    std::map<std::string, int> current_;
    std::map<std::string, std::vector<std::pair<int, int>>> power_;
    std::map<unsigned long, Handler> handlers_;
    // One entry per Ioctl call: request code and interface name.
    std::vector<std::pair<unsigned long, std::string>> calls_;
};

// The cfg80211tool script below repeats the kAnswers path as a literal, so the two must change
// together.
constexpr const char* kCfg80211Tool = "/usr/sbin/cfg80211tool";
constexpr const char* kWifitool = "/usr/sbin/wifitool";
constexpr const char* kIwconfig = "/sbin/iwconfig";
constexpr const char* kAnswers = "/run/kest-test/cfg80211";

// cfg80211tool: setters succeed; a query "<if> <getter>" answers
// "<if>  <getter>:<n>" with n from /run/kest-test/cfg80211/<if>.<getter>
// (0 when absent, 2 for get_max_chwidth).
inline void InstallVendorToolStubs()
{
    // Created first so SetQueryAnswer can write answer files at any time after this call.
    MakeDirs(kAnswers);
    // Only second arguments starting with get_ print anything. A file ath0.get_foo holding 5 makes
    // "ath0 get_foo" print "ath0  get_foo:5", with two spaces after the name.
    StubPrograms::Install(kCfg80211Tool, "", 0,
                          "case \"$2\" in get_*) f=/run/kest-test/cfg80211/$1.$2; "
                          "if [ -f \"$f\" ]; then read -r v < \"$f\"; "
                          "elif [ \"$2\" = get_max_chwidth ]; then v=2; else v=0; fi; "
                          "echo \"$1  $2:$v\";; esac");
    // These two get the default stub behaviour and no scripted output.
    StubPrograms::Install(kWifitool);
    StubPrograms::Install(kIwconfig);
}

inline void SetQueryAnswer(const std::string& ifname, const std::string& getter, int value)
{
    // Writes the number as decimal text. For example, ("ath0", "get_max_chwidth", 3) makes the
    // stub answer 3 instead of its default 2.
    WriteFile(std::string(kAnswers) + "/" + ifname + "." + getter, std::to_string(value));
}

// Makes /sys/class/net writable (a tmpfs inside the sandbox) for the drivers'
// capability files.
inline void MountFakeSysClassNet()
{
    ::mount("kest-sysnet", "/sys/class/net", "tmpfs", 0, "mode=0755");
}

inline std::shared_ptr<KEST::Wifi::Daemon::GlobalData> MakeGlobalData(
    KEST::Wifi::Util::SupportedModel model, bool mesh = false, KEST::Wifi::CountryCode country = KEST::Wifi::CountryCode::US,
    bool swapped = false)
{
    // A fresh object per call, so tests never share configuration unless they pass the same
    // pointer around.
    auto data = std::make_shared<KEST::Wifi::Daemon::GlobalData>();
    data->SetDefaultModel(model);
    KEST::Wifi::MeshInfo info;
    // In mesh mode the default model is also the only connected model; otherwise an empty MeshInfo
    // is still stored.
    if (mesh) {
        info.connected_models.insert(model);
    }
    data->SetMeshInfo(info);
    data->SetCountryCodeSetting(KEST::Wifi::CountryCodeSetting{country});
    data->SetBackhaulSwapped(swapped);
    return data;
}

// Hands the global data to the static helpers, as the global subject does.
inline void InitializeHelpers(const std::shared_ptr<KEST::Wifi::Daemon::GlobalData>& data)
{
    // Each template instantiation of ChannelHelperTemplate gets its own Initialize call with the
    // same object.
    KEST::Wifi::Daemon::InterfaceHelper::Initialize(data);
    KEST::Wifi::Daemon::ChannelHelperTemplate<false>::Initialize(data);
    KEST::Wifi::Daemon::ChannelHelperTemplate<true>::Initialize(data);
    KEST::Wifi::Daemon::LogHandler::Initialize(data);
}

}  // namespace kest::test::radio
