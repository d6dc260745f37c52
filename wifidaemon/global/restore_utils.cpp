/*
 * Substitutes bands between the layout with one 5 GHz band and the layout with two. It also
 * instantiates LoadFile for the records and record lists named below.
 */
#define KEST_RESTORE_UTILS_DEFINE
#include "utils/restore_utils.hpp"

#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

// 2.4 GHz is kept. Plain 5 GHz becomes Band5GHz_2 when swapped and Band5GHz_1 otherwise. Either
// numbered band goes back to Band5GHz.
Util::RadioFrequency RestoreUtils::GetSubstitute(Util::RadioFrequency band, bool isBackhaulSwapped) {
    switch (band) {
        case Util::RadioFrequency::Band2_4GHz:
            return Util::RadioFrequency::Band2_4GHz;
        case Util::RadioFrequency::Band5GHz:
            return isBackhaulSwapped ? Util::RadioFrequency::Band5GHz_2 : Util::RadioFrequency::Band5GHz_1;
        case Util::RadioFrequency::Band5GHz_1:
        case Util::RadioFrequency::Band5GHz_2:
            return Util::RadioFrequency::Band5GHz;
        default:
            throw RuntimeError("Failed to convert rf: %d", static_cast<int>(band));
    }
}

// Only these types of LoadFile are defined for callers in other files.
template GlobalData RestoreUtils::LoadFile<GlobalData>(const std::string&);
template MiscSetting RestoreUtils::LoadFile<MiscSetting>(const std::string&);
template WPSSetting RestoreUtils::LoadFile<WPSSetting>(const std::string&);
template BackhaulSetting RestoreUtils::LoadFile<BackhaulSetting>(const std::string&);
template BackhaulSTASetting RestoreUtils::LoadFile<BackhaulSTASetting>(const std::string&);
template std::vector<NetworkSetting> RestoreUtils::LoadFile<std::vector<NetworkSetting>>(const std::string&);
template std::vector<StationSetting> RestoreUtils::LoadFile<std::vector<StationSetting>>(const std::string&);
template std::vector<RadioSetting> RestoreUtils::LoadFile<std::vector<RadioSetting>>(const std::string&);

}  // namespace KEST::Wifi::Daemon
