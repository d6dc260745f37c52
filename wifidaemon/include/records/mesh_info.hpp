#pragma once
// Mesh membership of this unit and its country-code setting (both parts of
// the global data, global.json).
#include <set>

#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

// In a mesh exactly when connected_models is not empty.
struct MeshInfo {
    std::set<Util::SupportedModel> connected_models;
    bool is_role_repeater{};
};

// No JSON object of its own: global.json holds the code's name under
// "country_code".
struct CountryCodeSetting {
    CountryCode country_code{};
};

}  // namespace KEST::Wifi
