/*
 * Maps mesh model enums and model unique strings to display names, Wi-Fi model enums and dual-band
 * flags, all from one table of four rows. Lookups by enum use the enum's numeric value as the
 * table index. Lookups by unique scan the table for an exact match. Unknown models give an empty
 * string or false from the name and dual-band helpers, while the two Wi-Fi conversions throw
 * ModelNotRecognizedException.
 */
#include "kestmesh/data/model.hpp"

#include <array>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Model {

namespace {

struct ModelRow {
    const char* name;
    const char* unique;
    bool dualBand;
};

constexpr std::array<ModelRow, 4> kModels = {{
    {"HX1410bn", "kestrova_ipq806x_hx1410bn", true},
    {"HX3520bn", "kestrova_dakota_hx3520bn", false},
    {"HX5730bq", "kestrova_cypress_hx5730bq", false},
    {"HX7840", "kestrova_hawkeye_hx7840", true},
}};

const ModelRow* RowOf(ModelName model) {
    // For example, enum value 2 selects the HX5730bq row. A value of 4 or more gives nullptr.
    const auto index = static_cast<std::uint32_t>(model);
    return index < kModels.size() ? &kModels[index] : nullptr;
}

// Index of an exact model unique, or -1.
int IndexOfUnique(const std::string& unique) {
    for (std::size_t i = 0; i < kModels.size(); ++i) {
        // The match is exact and case-sensitive. A display name such as "HX1410bn" is not a unique
        // and gives -1.
        if (unique == kModels[i].unique) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::string ModelNameEnumToModelName(ModelName model) {
    const ModelRow* row = RowOf(model);
    return row != nullptr ? row->name : "";
}

std::string ModelNameEnumToModelUnique(ModelName model) {
    const ModelRow* row = RowOf(model);
    return row != nullptr ? row->unique : "";
}

std::string ModelUniqueToModelName(const std::string& unique) {
    const int index = IndexOfUnique(unique);
    return index >= 0 ? kModels[static_cast<std::size_t>(index)].name : "";
}

KEST::Wifi::Util::SupportedModel ModelNameEnumToWifiModelEnum(ModelName model) {
    if (RowOf(model) == nullptr) {
        throw ModelNotRecognizedException(
            KEST_MESH_LOCATION,
            "Failed to convert model name enum to wifi model enum: [" + std::to_string(static_cast<int>(model)) + "]");
    }
    // The mesh enum's number passes through unchanged. The unique-based conversion below returns
    // the table position, so both give the same Wi-Fi value for the same row.
    return static_cast<KEST::Wifi::Util::SupportedModel>(static_cast<int>(model));
}

KEST::Wifi::Util::SupportedModel ModelUniqueToWifiModelEnum(const std::string& unique) {
    const int index = IndexOfUnique(unique);
    if (index < 0) {
        throw ModelNotRecognizedException(KEST_MESH_LOCATION,
                                          "Failed to convert model unique to wifi model enum: [" + unique + "]");
    }
    // The row position doubles as the Wi-Fi enum value. For example, the HX7840 unique gives 3.
    return static_cast<KEST::Wifi::Util::SupportedModel>(index);
}

bool IsDualBandModel(ModelName model) {
    const ModelRow* row = RowOf(model);
    return row != nullptr && row->dualBand;
}

bool IsDualBandModel(const std::string& unique) {
    const int index = IndexOfUnique(unique);
    return index >= 0 && kModels[static_cast<std::size_t>(index)].dualBand;
}

}  // namespace KEST::MESH::SDK::Model
