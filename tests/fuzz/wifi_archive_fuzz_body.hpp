#pragma once
// Fuzz body for the decoders of the Wi-Fi service's D-Bus archives, with every
// type that crosses the bus. The first input byte picks the type, the rest is
// the archive. Any exception but the archive's own is a finding (so is a
// crash, a hang or an allocation the input cannot account for), and whatever
// decodes must write back to bytes that decode to the same bytes again.
// Shared by the libFuzzer target and the replay test of the normal build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbus/binary_archive.hpp"
#include "records/record_serialization.hpp"

namespace kest::fuzz::wifi_archive {

using namespace KEST::Wifi;
using KEST::Wifi::Daemon::BinaryIArchive;
using KEST::Wifi::Daemon::FromArchiveBytes;
using KEST::Wifi::Daemon::ToArchiveBytes;

template <class T>
void Check(std::string_view bytes) {
    T value{};
    try {
        value = FromArchiveBytes<T>(bytes);
    } catch (const boost::archive::archive_exception&) {
        return;
    }
    const std::string once = ToArchiveBytes(value);
    const std::string twice = ToArchiveBytes(FromArchiveBytes<T>(once));
    if (once != twice) std::abort();
}

inline void CheckBareEnum(std::string_view bytes) {
    try {
        BinaryIArchive ar(bytes);
        (void)ar.LoadU32();
    } catch (const boost::archive::archive_exception&) {
    }
}

template <class... T>
struct Types {
    static constexpr std::size_t kCount = sizeof...(T);
    static void Dispatch(std::size_t index, std::string_view bytes) {
        std::size_t i = 0;
        ((i++ == index ? Check<T>(bytes) : void()), ...);
    }
};

// Arguments first (what outside callers send), then results and nested types.
// The seed files begin with an index into this list: append, never reorder.
using AllTypes = Types<
    std::vector<NetworkSetting>, std::vector<RadioSetting>, std::vector<MACFilterProfile>, MACFilterProfile,
    MACFilterGlobal, WPSSetting, WPSInfo, CountryCodeSetting, MeshInfo, StationSetting, NetworkCreateInput,
    NetworkActivateInput, RotatePwdInput, BackhaulInput, BackhaulSTAInput, WPS_ERConfigInput, Util::MACAddress,
    std::set<int>, std::map<int, std::string>,
    std::vector<NetworkCapability>, std::map<int, std::set<std::string>>,
    std::map<int, std::vector<ScheduleStatus>>, std::vector<RadioCapability>, std::vector<RadioStatus>,
    std::vector<RadioStatusSimple>, std::vector<RadioIfStatus>, std::map<std::string, Util::RadioFrequency>,
    RadioConversionInfo, std::vector<ScanResult>, std::vector<StationSetting>, std::vector<StationStatus>,
    std::map<Util::RadioFrequency, std::string>, std::vector<WPSStatus>, std::vector<DeviceInfo>, GlobalCapability,
    CountryCodeCapability, BackhaulSetting, BackhaulSTASetting, std::vector<BackhaulSTAStatus>, WPS_AP_PINInfo>;

// One fuzz input: the first byte picks the type, the rest is the archive.
inline void Run(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t pick = data[0] % (AllTypes::kCount + 1);
    if (pick == AllTypes::kCount) {
        CheckBareEnum(bytes);
    } else {
        AllTypes::Dispatch(pick, bytes);
    }
}

}  // namespace kest::fuzz::wifi_archive

