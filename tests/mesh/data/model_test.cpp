/*
 * Checks the model table conversions. Each known model enum value must map to its display name,
 * unique string, Wi-Fi model enum value and dual-band flag, and back from the unique string.
 * Unknown inputs must give an empty string or false, except in the two conversions to the Wi-Fi
 * enum, which throw.
 */
#include "kestmesh/data/model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace KEST::MESH::SDK;
using KEST::MESH::SDK::Model::ModelNotRecognizedException;

namespace {

// One row per known model: enum value, display name, unique string and dual-band flag. The Wi-Fi
// enum value is expected to equal the model enum value.
struct Row {
    int value;
    const char* name;
    const char* unique;
    bool dualBand;
};

const Row kRows[] = {
    {0, "HX1410bn", "kestrova_ipq806x_hx1410bn", true},
    {1, "HX3520bn", "kestrova_dakota_hx3520bn", false},
    {2, "HX5730bq", "kestrova_cypress_hx5730bq", false},
    {3, "HX7840", "kestrova_hawkeye_hx7840", true},
};

TEST(ModelTable, EveryModelConvertsEveryWay)
{
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.unique);
        // The enum is built from the row's integer, so the row order must follow the enum's
        // values.
        const auto model = static_cast<ModelName>(r.value);
        EXPECT_EQ(Model::ModelNameEnumToModelName(model), r.name);
        EXPECT_EQ(Model::ModelNameEnumToModelUnique(model), r.unique);
        EXPECT_EQ(Model::ModelUniqueToModelName(r.unique), r.name);
        EXPECT_EQ(static_cast<int>(Model::ModelNameEnumToWifiModelEnum(model)), r.value);
        EXPECT_EQ(static_cast<int>(Model::ModelUniqueToWifiModelEnum(r.unique)), r.value);
        EXPECT_EQ(Model::IsDualBandModel(model), r.dualBand);
        EXPECT_EQ(Model::IsDualBandModel(std::string(r.unique)), r.dualBand);
    }
}

// Enum values outside 0 to 3 give empty text and false rather than an exception. So do uniques
// that differ only by case or a trailing space, a display name given in place of a unique, and the
// empty string.
TEST(ModelTable, UnknownValuesAndTextsGiveEmptyOrFalse)
{
    for (int v : {-1, 4, 1000}) {
        const auto model = static_cast<ModelName>(v);
        EXPECT_EQ(Model::ModelNameEnumToModelName(model), "") << v;
        EXPECT_EQ(Model::ModelNameEnumToModelUnique(model), "") << v;
        EXPECT_FALSE(Model::IsDualBandModel(model)) << v;
    }
    for (const char* text : {"KESTROVA_HAWKEYE_HX7840", "kestrova_hawkeye_hx7840 ", "HX7840", ""}) {
        EXPECT_EQ(Model::ModelUniqueToModelName(text), "") << text;
        EXPECT_FALSE(Model::IsDualBandModel(std::string(text))) << text;
    }
}

// Out-of-range enums throw ModelNotRecognizedException. Its message starts with the source and
// function tags and ends with the bad integer in brackets. The unknown unique is caught as
// RuntimeException, and its message ends with the unique in brackets.
TEST(ModelTable, ConversionsToTheWifiEnumThrowOnUnknownInput)
{
    for (int v : {4, -1}) {
        try {
            Model::ModelNameEnumToWifiModelEnum(static_cast<ModelName>(v));
            FAIL() << v;
        } catch (const ModelNotRecognizedException& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("data/model:ModelNameEnumToWifiModelEnum:"));
            EXPECT_THAT(e.what(), testing::EndsWith(": Failed to convert model name enum to wifi model enum: [" +
                                                    std::to_string(v) + "]"));
        }
    }
    try {
        Model::ModelUniqueToWifiModelEnum("kestrova_unknown");
        FAIL();
    } catch (const KEST::MESH::SDK::Exception::RuntimeException& e) {
        EXPECT_THAT(e.what(), testing::EndsWith(": Failed to convert model unique to wifi model enum: [kestrova_unknown]"));
    }
}

}  // namespace
