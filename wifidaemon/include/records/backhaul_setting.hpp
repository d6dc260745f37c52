#pragma once
// The mesh backhaul access point (backhaul.json) and station
// (backhaul_sta.json), and the arguments of their modify methods.
#include <set>
#include <string>

#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct BackhaulSetting {
    bool enable{};
    std::string ssid;
    std::string password;
    std::set<Util::RadioFrequency> radio_frequencies;
};

constexpr auto Describe(RecordTag<BackhaulSetting>) {
    using R = BackhaulSetting;
    return RecordFields("backhaul setting", kFormJson | kFormArchive,
                        Row("enable", &R::enable),
                        Row("ssid", &R::ssid),
                        Row("password", &R::password),
                        // Read before the other keys: of a file wrong in several
                        // places, the bands are what its failure reports.
                        Row<kReadFirst>("radio_frequencies", &R::radio_frequencies));
}

struct BackhaulSTASetting {
    bool enable{};
    std::string ssid;
    std::string password;
    std::set<Util::RadioFrequency> radio_frequencies;
};

constexpr auto Describe(RecordTag<BackhaulSTASetting>) {
    using R = BackhaulSTASetting;
    return RecordFields("backhaul sta setting", kFormJson | kFormArchive,
                        Row("enable", &R::enable),
                        Row("ssid", &R::ssid),
                        Row("password", &R::password),
                        // Read before the other keys: of a file wrong in several
                        // places, the bands are what its failure reports.
                        Row<kReadFirst>("radio_frequencies", &R::radio_frequencies));
}

struct BackhaulInput {
    bool enable{};
    std::string ssid;
    std::string password;
};

constexpr auto Describe(RecordTag<BackhaulInput>) {
    using R = BackhaulInput;
    return RecordFields("backhaul input", kFormArchive,
                        Row("enable", &R::enable),
                        Row("ssid", &R::ssid),
                        Row("password", &R::password));
}

struct BackhaulSTAInput {
    bool enable{};
    std::string ssid;
    std::string password;
};

constexpr auto Describe(RecordTag<BackhaulSTAInput>) {
    using R = BackhaulSTAInput;
    return RecordFields("backhaul sta input", kFormArchive,
                        Row("enable", &R::enable),
                        Row("ssid", &R::ssid),
                        Row("password", &R::password));
}

}  // namespace KEST::Wifi
