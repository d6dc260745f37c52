#pragma once
// Mesh membership of this unit and its country-code setting (both parts of
// the global data, global.json).
#include <set>

#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

// In a mesh exactly when connected_models is not empty.
struct MeshInfo {
    std::set<Util::SupportedModel> connected_models;
    bool is_role_repeater{};
};

constexpr auto Describe(RecordTag<MeshInfo>) {
    using R = MeshInfo;
    return RecordFields("mesh info", kFormJson | kFormArchive,
                        Row("connected_models", &R::connected_models),
                        Row("is_role_repeater", &R::is_role_repeater));
}

// No JSON object of its own: global.json holds the code's name under
// "country_code". 16 bits in memory, 4 bytes in the archive like every
// enumeration; reading keeps the low 16 bits.
struct CountryCodeSetting {
    CountryCode country_code{};
};

constexpr auto Describe(RecordTag<CountryCodeSetting>) {
    using R = CountryCodeSetting;
    return RecordFields("country code setting", kFormArchive,
                        Row("country_code", &R::country_code));
}

}  // namespace KEST::Wifi
