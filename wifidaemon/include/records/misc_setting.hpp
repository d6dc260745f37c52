/*
 * Gathers one network context's global MAC-filter list and its profiles for misc.json. With only
 * kFormJson it has no archive serialize, so it never crosses D-Bus whole, though its nested
 * records have archive forms of their own.
 */
#pragma once
// The MAC-filter settings of one network context (misc.json).
#include <string>
#include <vector>

#include "records/mac_filter.hpp"
#include "records/record_fields.hpp"

namespace KEST::Wifi::Daemon {

struct MiscSetting {
    std::string context;  // suffix of network.json.<context>
    MACFilterGlobal mac_filter_global;
    std::vector<MACFilterProfile> mac_filter_profiles;
};

constexpr auto Describe(RecordTag<MiscSetting>) {
    using R = MiscSetting;
    return RecordFields("misc setting", kFormJson,
                        Row("context", &R::context),
                        Row("mac_filter_global", &R::mac_filter_global),
                        Row("mac_filter_profiles", &R::mac_filter_profiles));
}

}  // namespace KEST::Wifi::Daemon
