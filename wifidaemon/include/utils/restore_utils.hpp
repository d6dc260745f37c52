#pragma once
// Load-with-restore of the configuration files under /usr/kest/etc/wifi/.
//
// LoadFile(P) reads P + ".restore" in preference to P and consumes it; a file
// that cannot be read or decoded is moved aside to its name + ".bad" (so it
// is reported once and never read again); with no usable file it throws
// RuntimeError "file is empty or corrupted.". It never writes P: callers write
// their files back after loading, which is how restored content reaches P.
//
// LoadFile exists for the eight record types of the configuration files and
// is instantiated inside the library only (global/restore_utils.cpp), so its
// log lines name this header whoever calls it.
#include <exception>
#include <string>
#include <vector>

#include "global/global_data.hpp"
#include "records/records.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class RestoreUtils {
public:
    // T: GlobalData, MiscSetting, WPSSetting, BackhaulSetting,
    // BackhaulSTASetting, or a std::vector of NetworkSetting, StationSetting
    // or RadioSetting. Throws RuntimeError "file is empty or corrupted." when
    // no usable file is there; a failing existence test or rename comes out as
    // std::filesystem::filesystem_error.
    template <typename T>
    static T LoadFile(const std::string& path);

    // The band that stands for `band` on the other radio layout (dual-band:
    // one 5 GHz radio; tri-band: two 5 GHz halves). Throws RuntimeError
    // "Failed to convert rf: %d" for a band that is not a radio.
    static Util::RadioFrequency GetSubstitute(Util::RadioFrequency band, bool isBackhaulSwapped);

private:
    template <typename T>
    static T LoadMain(const std::string& path);
    template <typename T>
    static T Decode(const std::string& path);
    static void MoveToBad(const std::string& path, const std::exception& cause);
};

#define KEST_RESTORE_UTILS_EXTERN(T) extern template T RestoreUtils::LoadFile<T>(const std::string&);
KEST_RESTORE_UTILS_EXTERN(GlobalData)
KEST_RESTORE_UTILS_EXTERN(MiscSetting)
KEST_RESTORE_UTILS_EXTERN(WPSSetting)
KEST_RESTORE_UTILS_EXTERN(BackhaulSetting)
KEST_RESTORE_UTILS_EXTERN(BackhaulSTASetting)
KEST_RESTORE_UTILS_EXTERN(std::vector<NetworkSetting>)
KEST_RESTORE_UTILS_EXTERN(std::vector<StationSetting>)
KEST_RESTORE_UTILS_EXTERN(std::vector<RadioSetting>)
#undef KEST_RESTORE_UTILS_EXTERN

}  // namespace KEST::Wifi::Daemon

#ifdef KEST_RESTORE_UTILS_DEFINE
// The definitions, compiled once by the library.
#include <syslog.h>

#include <filesystem>
#include <type_traits>

#include "kest/src_path.hpp"
#include "kestwifi/json_util.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

template <typename T>
T RestoreUtils::LoadFile(const std::string& path) {
    const std::string restorePath = path + ".restore";
    if (std::filesystem::exists(restorePath)) {
        T value{};
        bool decoded = false;
        try {
            value = Decode<T>(restorePath);
            decoded = true;
        } catch (const std::exception& e) {
            MoveToBad(restorePath, e);
        }
        if (decoded) {
            try {
                std::filesystem::remove(restorePath);
            } catch (const std::exception& e) {
                MoveToBad(restorePath, e);
            }
            return value;  // the main file is neither read nor changed
        }
    }
    return LoadMain<T>(path);
}

template <typename T>
T RestoreUtils::LoadMain(const std::string& path) {
    if (!std::filesystem::exists(path)) {
        throw RuntimeError("file is empty or corrupted.");
    }
    try {
        return Decode<T>(path);
    } catch (const std::exception& e) {
        MoveToBad(path, e);
    }
    throw RuntimeError("file is empty or corrupted.");
}

template <typename T>
T RestoreUtils::Decode(const std::string& path) {
    const Json::Value document = Util::JsonUtil::LoadJsonFromFile(path);
    if constexpr (std::is_same_v<T, std::vector<RadioSetting>>) {
        if (!document.isArray()) {
            throw RuntimeError("Invalid Json value in Deserialize: %s", IMPL::DescribeValue(document).c_str());
        }
        std::vector<RadioSetting> radios;
        for (const auto& element : document) {
            radios.push_back(JsonSerializer::Deserialize<RadioSetting>(element));
        }
        return radios;
    } else {
        return JsonSerializer::Deserialize<T>(document);
    }
}

// Logs the cause and renames the file to its ".bad" name, replacing an older
// bad file. A failing rename reaches the caller.
inline void RestoreUtils::MoveToBad(const std::string& path, const std::exception& cause) {
    syslog(LOG_ERR, "%s:%d Move %s to bad, error: %s", KEST_SRC, __LINE__, path.c_str(), cause.what());
    std::filesystem::rename(path, path + ".bad");
}

}  // namespace KEST::Wifi::Daemon
#endif
