#pragma once

// Request numbers and request blocks of the wireless-extensions and QCA
// driver ioctls the daemon sends. Request blocks are declared as structs so
// pointers get their natural size and alignment on any host; reply buffers
// are byte layouts defined by the driver and are read at fixed offsets.

#include <cstddef>
#include <cstdint>

namespace KEST::Wifi::Daemon::Qca {

inline constexpr unsigned long kSIOCGIWFREQ = 0x8B05;
inline constexpr unsigned long kIEEE80211_IOCTL_GETCHANINFO = 0x8BE7;
inline constexpr unsigned long kIEEE80211_IOCTL_CONFIG_GENERIC = 0x89FC;
inline constexpr unsigned long kSIOCGATHEXTENDED = 0x89F8;
inline constexpr unsigned long kIEEE80211_IOCTL_STA_INFO = 0x89F6;

// Channel list (GETCHANINFO) and generic configuration replies:
// u32 count at 0, then 24-byte records from byte 8.
inline constexpr std::size_t kChanInfoBufferSize = 16360;
inline constexpr std::size_t kChanInfoHeadSize = 8;
inline constexpr std::size_t kChanInfoRecordSize = 24;
inline constexpr std::size_t kChanInfoChannelOffset = 0;   // u8
inline constexpr std::size_t kChanInfoFreqOffset = 2;      // u16
inline constexpr std::size_t kChanInfoFlagsOffset = 8;     // u64
inline constexpr std::size_t kChanInfoSegCentreOffset = 20;  // u8

// Generic configuration command asking for the extended channel flags.
inline constexpr std::uint32_t kConfigGenericChanFlagsCmd = 29;
inline constexpr std::size_t kConfigGenericCmdSize = 968;

// SIOCGATHEXTENDED: u32 count at 0, then 32-byte entries from byte 8.
inline constexpr std::uint32_t kAthExtendedChanPowerCmd = 19;
inline constexpr std::size_t kAthExtendedBufferSize = 16480;
inline constexpr std::size_t kAthExtendedHeadSize = 8;
inline constexpr std::size_t kAthExtendedEntrySize = 32;
inline constexpr std::size_t kAthExtendedFreqOffset = 0;      // u16
inline constexpr std::size_t kAthExtendedMaxPowerOffset = 19;  // s8

// Request block of SIOCGATHEXTENDED, pointed to by ifreq.ifr_data.
struct AthExtendedRequest {
    std::uint32_t cmd;
    std::uint8_t reserved[156];
    void* data;
    std::uint32_t data_len;
};

}  // namespace KEST::Wifi::Daemon::Qca
