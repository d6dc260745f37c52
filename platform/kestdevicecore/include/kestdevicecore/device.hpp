#pragma once
// One device connected to the unit, as the device records know it: ten texts,
// a kind, a set of tags and three optional parts, present only when the
// device was seen that way (over Wi-Fi, by SSDP, or named by the user).
#include <boost/optional/optional.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace kest::device {

enum DEVICE_CODE : std::int32_t {
    DEVICE_CODE_UNKNOWN = 0,
    DEVICE_CODE_WIRED = 1,
    DEVICE_CODE_WIRELESS = 2,
};

struct WirelessData {
    std::uint64_t long1 = 0;
    std::uint64_t long2 = 0;
    std::uint64_t long3 = 0;
    std::uint64_t long4 = 0;
    std::uint64_t long5 = 0;
    std::uint64_t long6 = 0;
    std::uint64_t long7 = 0;
    std::string text1;
    unsigned char byte1 = 0;
    std::string text2;
    std::int32_t number1 = 0;
};

struct SsdpData {
    std::string text1;
    std::string text2;
    std::string text3;
};

struct UserDefineData {
    std::string text1;
    std::string text2;
};

struct Device {
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    std::string text5;
    std::string text6;
    std::string text7;
    std::string text8;
    std::string text9;
    std::string text10;
    DEVICE_CODE code = DEVICE_CODE_UNKNOWN;
    std::set<std::string> strings;
    boost::optional<WirelessData> wireless_data;
    boost::optional<SsdpData> ssdp_data;
    boost::optional<UserDefineData> user_define_data;
};

}  // namespace kest::device
