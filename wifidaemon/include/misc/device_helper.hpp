#pragma once
// The client devices associated with the fronthaul access points, with their
// link data, from the QCA driver's station-list and station-statistics
// requests (through the daemon's ioctl seam). One helper serves one query.

// net/if.h must come before linux/wireless.h (it guards the uapi copies).
#include <net/if.h>
#include <linux/wireless.h>

#include <memory>
#include <string>
#include <vector>

#include "kest/ioctl_seam.hpp"
#include "records/status.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class DeviceHelper {
public:
    // Station list of an access point.
    static constexpr unsigned long kIoctlStaInfo = 0x89F6;
    // Statistics of one station.
    static constexpr unsigned long kIoctlStaStats = 0x89F5;

    static constexpr std::size_t kInitialListSize = 24576;
    static constexpr std::size_t kGrowSlack = 8;
    static constexpr std::size_t kStaStatsSize = 1224;

    // Layout of one station-list record.
    static constexpr std::size_t kRecordMinSize = 360;
    static constexpr std::size_t kRecordLengthOffset = 0;     // u16
    static constexpr std::size_t kNoiseFloorOffset = 4;       // s32
    static constexpr std::size_t kStateOffset = 32;           // u16, bit 0: reported
    static constexpr std::size_t kRssiOffset = 35;            // s8
    static constexpr std::size_t kMacOffset = 45;             // 6 bytes
    static constexpr std::size_t kTxRateOffset = 100;         // u32, kbit/s
    static constexpr std::size_t kUpTimeOffset = 188;         // u32, seconds
    static constexpr std::size_t kMaxRateOffset = 356;        // u32, kbit/s
    // Layout of the station-statistics reply.
    static constexpr std::size_t kStatsRxBytesOffset = 96;    // u64
    static constexpr std::size_t kStatsTxBytesOffset = 256;   // u64

    DeviceHelper(std::vector<int> networkIds, std::vector<Util::RadioFrequency> bands);

    // Every device of every given network on every given band, networks in
    // the given order and bands within each network.
    std::vector<DeviceInfo> GetOnlineDevices();
    std::vector<DeviceInfo> GetDevices(int networkId, Util::RadioFrequency band);
    std::vector<DeviceInfo> ParseDevices(int networkId, Util::RadioFrequency band, const struct iwreq& request,
                                         unsigned int length);
    std::vector<DeviceInfo> LoadBytesToDevices(const std::string& ifname, std::vector<DeviceInfo>& devices);

private:
    int Ioctl(unsigned long request, struct iwreq& data) const;

    std::unique_ptr<kest::sys::SeamSocket> socket_;
    std::vector<int> networkIds_;
    std::vector<Util::RadioFrequency> bands_;
};

}  // namespace KEST::Wifi::Daemon
