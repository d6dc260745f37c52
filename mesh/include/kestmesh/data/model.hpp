#pragma once
// The supported models of the mesh: display names, model uniques (the
// identifiers nodes report about themselves: maker, platform and model in
// lower case) and the conversions to the Wi-Fi library's model enum.
//
//   value  enumerator  display name  model unique                 dual band
//   0      HX1410BN    "HX1410bn"    "kestrova_ipq806x_hx1410bn"  yes
//   1      HX3520BN    "HX3520bn"    "kestrova_dakota_hx3520bn"   no
//   2      HX5730BQ    "HX5730bq"    "kestrova_cypress_hx5730bq"  no
//   3      HX7840      "HX7840"      "kestrova_hawkeye_hx7840"    yes

#include <cstdint>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestwificlient/wifi_client.hpp"

namespace KEST::MESH::SDK {

enum ModelName : std::int32_t {
    HX1410BN = 0,
    HX3520BN = 1,
    HX5730BQ = 2,
    HX7840 = 3,
};

namespace Model {

// Unknown values and texts give the empty string.
std::string ModelNameEnumToModelName(ModelName model);
std::string ModelNameEnumToModelUnique(ModelName model);
std::string ModelUniqueToModelName(const std::string& unique);

// The Wi-Fi enum has the same numbering (0 to 3); anything else throws
// ModelNotRecognizedException.
KEST::Wifi::Util::SupportedModel ModelNameEnumToWifiModelEnum(ModelName model);
KEST::Wifi::Util::SupportedModel ModelUniqueToWifiModelEnum(const std::string& unique);

bool IsDualBandModel(ModelName model);
bool IsDualBandModel(const std::string& unique);

}  // namespace Model
}  // namespace KEST::MESH::SDK
