#pragma once

// The Wi-Fi enumerations that this library's operations take. They are
// defined, with their enumerators and names, in the daemon's enumeration
// header ("utils/wifi_enums.hpp"); this library only needs them declared.
// A mismatch of the underlying types is a compile error wherever both
// headers meet.

#include <cstdint>

namespace KEST::Wifi::Util {
enum class RadioFrequency : std::int32_t;
enum class SecurityMode : std::int32_t;
enum class ChannelWidth : std::int32_t;
enum class WirelessMode : std::int32_t;
}  // namespace KEST::Wifi::Util

namespace KEST::Wifi {
enum class CountryCode : std::uint16_t;
}  // namespace KEST::Wifi
