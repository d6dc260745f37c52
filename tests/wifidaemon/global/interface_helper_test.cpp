/*
 * Tests how InterfaceHelper maps bands, radio names (wifiN), VAP numbers and interface names for
 * each model and mesh state. Install builds a GlobalData from a model, the mesh's connected models
 * and the backhaul-swap flag, then passes it to InterfaceHelper::Initialize. Each table row
 * installs fresh data, so every answer follows the last Install. Tables cover radio and VAP names
 * per band, the band of an interface name, of a radio index and of a VAP number. They also check
 * the InvalidArgument messages for bad input and how the helper reacts to later changes of the
 * shared data.
 */
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "utils/wifi_exception.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::InterfaceHelper;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SupportedModel;
using RF = RadioFrequency;
using SM = SupportedModel;

// One unit setup for a table row, turned into GlobalData by Install.
struct UnitState {
    SM model;
    std::set<SM> mesh;  // connected models; empty: not in a mesh
    // Passed to SetBackhaulSwapped. In the rows below it only changes answers for a dual-band unit
    // in a mesh, where it turns Band5GHz_1 into Band5GHz_2.
    bool swapped;
};

// Returns the shared data so a test can change the mesh or swap flag after Initialize, as
// FollowsTheSharedGlobalData does.
std::shared_ptr<GlobalData> Install(const UnitState& unit)
{
    auto data = std::make_shared<GlobalData>();
    data->SetDefaultModel(unit.model);
    // Value-initialised so that connected_models is the only field the test sets.
    KEST::Wifi::MeshInfo mesh{};
    mesh.connected_models = unit.mesh;
    data->SetMeshInfo(mesh);
    data->SetBackhaulSwapped(unit.swapped);
    InterfaceHelper::Initialize(data);
    return data;
}

// Radio name per model and band. On HX3520BN, 2.4 GHz is wifi0, Band5GHz and Band5GHz_1 are wifi2,
// and Band5GHz_2 is wifi1. The dual-band HX1410BN and HX7840 put every 5 GHz band on wifi0.
TEST(InterfaceHelperNames, RadioNamePerModelAndBand)
{
    struct Case {
        SM model;
        const char* b24;
        const char* b5;
        const char* b51;
        const char* b52;
    };
    const Case cases[] = {
        {SM::HX1410BN, "wifi1", "wifi0", "wifi0", "wifi0"},
        {SM::HX3520BN, "wifi0", "wifi2", "wifi2", "wifi1"},
        {SM::HX5730BQ, "wifi1", "wifi2", "wifi2", "wifi0"},
        {SM::HX7840, "wifi1", "wifi0", "wifi0", "wifi0"},
    };
    for (const auto& c : cases) {
        Install({c.model, {}, false});
        SCOPED_TRACE(static_cast<int>(c.model));
        EXPECT_EQ(InterfaceHelper::GetRadio(RF::Band2_4GHz), c.b24);
        EXPECT_EQ(InterfaceHelper::GetRadio(RF::Band5GHz), c.b5);
        EXPECT_EQ(InterfaceHelper::GetRadio(RF::Band5GHz_1), c.b51);
        EXPECT_EQ(InterfaceHelper::GetRadio(RF::Band5GHz_2), c.b52);
    }
}

// The VAP number is the digit after the prefix in the wlan, bwlan and sta names. A fronthaul name
// is "wlan", then the VAP number, then the two-digit slot. For example, Band5GHz_2 on HX3520BN
// gives VAP 2, and slot 3 gives "wlan203".
TEST(InterfaceHelperNames, VapNamesFollowTriBand)
{
    struct Case {
        SM model;
        RF band;
        int vap;
        const char* fronthaul3;
        const char* backhaul;
        const char* station;
    };
    const Case cases[] = {
        // tri-band units: each 5 GHz half has its own VAP number
        {SM::HX3520BN, RF::Band2_4GHz, 0, "wlan003", "bwlan0", "sta0"},
        {SM::HX3520BN, RF::Band5GHz_1, 1, "wlan103", "bwlan1", "sta1"},
        {SM::HX3520BN, RF::Band5GHz_2, 2, "wlan203", "bwlan2", "sta2"},
        {SM::HX5730BQ, RF::Band5GHz_2, 2, "wlan203", "bwlan2", "sta2"},
        // dual-band units: both halves share number 1
        {SM::HX1410BN, RF::Band5GHz, 1, "wlan103", "bwlan1", "sta1"},
        {SM::HX1410BN, RF::Band5GHz_2, 1, "wlan103", "bwlan1", "sta1"},
        {SM::HX7840, RF::Band5GHz_1, 1, "wlan103", "bwlan1", "sta1"},
        // the rest of every model and band
        {SM::HX3520BN, RF::Band5GHz, 1, "wlan103", "bwlan1", "sta1"},
        {SM::HX5730BQ, RF::Band2_4GHz, 0, "wlan003", "bwlan0", "sta0"},
        {SM::HX5730BQ, RF::Band5GHz, 1, "wlan103", "bwlan1", "sta1"},
        {SM::HX5730BQ, RF::Band5GHz_1, 1, "wlan103", "bwlan1", "sta1"},
        {SM::HX1410BN, RF::Band2_4GHz, 0, "wlan003", "bwlan0", "sta0"},
        {SM::HX1410BN, RF::Band5GHz_1, 1, "wlan103", "bwlan1", "sta1"},
        {SM::HX7840, RF::Band2_4GHz, 0, "wlan003", "bwlan0", "sta0"},
        {SM::HX7840, RF::Band5GHz, 1, "wlan103", "bwlan1", "sta1"},
        {SM::HX7840, RF::Band5GHz_2, 1, "wlan103", "bwlan1", "sta1"},
    };
    for (const auto& c : cases) {
        Install({c.model, {}, false});
        SCOPED_TRACE(std::string(c.fronthaul3) + " model " + std::to_string(static_cast<int>(c.model)));
        EXPECT_EQ(InterfaceHelper::GetVAPIndex(c.band), c.vap);
        EXPECT_EQ(InterfaceHelper::GetFronthaul(c.band, 3), c.fronthaul3);
        EXPECT_EQ(InterfaceHelper::GetBackhaul(c.band), c.backhaul);
        EXPECT_EQ(InterfaceHelper::GetStation(c.band), c.station);
    }
    // The slot is zero-padded to two digits: 0 gives "wlan000" and 12 gives "wlan012".
    Install({SM::HX3520BN, {}, false});
    EXPECT_EQ(InterfaceHelper::GetFronthaul(RF::Band2_4GHz, 0), "wlan000");
    EXPECT_EQ(InterfaceHelper::GetFronthaul(RF::Band2_4GHz, 12), "wlan012");
}

// The band of an interface name depends on the unit's state. On a lone HX1410BN, bwlan1 is
// Band5GHz. In a mesh, VAP 1 is Band5GHz_1, and with the backhaul swapped sta1 is Band5GHz_2.
// wlan200 still reads as Band5GHz_2 on a dual-band unit.
TEST(InterfaceHelperBands, BandOfInterfaceName)
{
    struct Case {
        UnitState unit;
        const char* ifname;
        RF band;
    };
    const Case cases[] = {
        {{SM::HX3520BN, {}, false}, "sta2", RF::Band5GHz_2},
        {{SM::HX3520BN, {}, false}, "wlan103", RF::Band5GHz_1},
        {{SM::HX3520BN, {}, false}, "bwlan0", RF::Band2_4GHz},
        {{SM::HX1410BN, {}, false}, "bwlan1", RF::Band5GHz},
        {{SM::HX1410BN, {SM::HX7840}, false}, "wlan101", RF::Band5GHz_1},
        {{SM::HX1410BN, {SM::HX7840}, true}, "sta1", RF::Band5GHz_2},
        {{SM::HX1410BN, {}, false}, "wlan200", RF::Band5GHz_2},
    };
    for (const auto& c : cases) {
        Install(c.unit);
        SCOPED_TRACE(c.ifname);
        EXPECT_EQ(InterfaceHelper::GetRadioFrequency(c.ifname), c.band);
    }
}

// Reverse of GetRadio: the index N of wifiN gives a band. On HX3520BN, wifi2 serves both Band5GHz
// and Band5GHz_1, and the answer is Band5GHz_1. A dual-band unit's radio 0 answers Band5GHz alone,
// Band5GHz_1 in a mesh and Band5GHz_2 when swapped.
TEST(InterfaceHelperBands, BandOfRadioIndex)
{
    struct Case {
        UnitState unit;
        int index;
        RF band;
    };
    const Case cases[] = {
        {{SM::HX1410BN, {SM::HX7840}, true}, 0, RF::Band5GHz_2},
        {{SM::HX1410BN, {SM::HX7840}, false}, 0, RF::Band5GHz_1},
        {{SM::HX1410BN, {}, false}, 0, RF::Band5GHz},
        {{SM::HX1410BN, {SM::HX7840}, true}, 1, RF::Band2_4GHz},
        {{SM::HX3520BN, {}, false}, 0, RF::Band2_4GHz},
        {{SM::HX3520BN, {}, false}, 1, RF::Band5GHz_2},
        {{SM::HX3520BN, {}, false}, 2, RF::Band5GHz_1},  // first row: Band5GHz, given as Band5GHz_1
        {{SM::HX5730BQ, {}, false}, 0, RF::Band5GHz_2},
        {{SM::HX7840, {}, false}, 1, RF::Band2_4GHz},
        // the rest of every model's radios
        {{SM::HX5730BQ, {}, false}, 1, RF::Band2_4GHz},
        {{SM::HX5730BQ, {}, false}, 2, RF::Band5GHz_1},
        {{SM::HX7840, {}, false}, 0, RF::Band5GHz},
        {{SM::HX7840, {SM::HX1410BN}, true}, 0, RF::Band5GHz_2},
        {{SM::HX7840, {SM::HX1410BN}, false}, 0, RF::Band5GHz_1},
        // a tri-band unit keeps its own radios in a mesh, swapped or not
        {{SM::HX3520BN, {SM::HX1410BN}, true}, 1, RF::Band5GHz_2},
        {{SM::HX3520BN, {SM::HX1410BN}, true}, 2, RF::Band5GHz_1},
        {{SM::HX5730BQ, {SM::HX7840}, true}, 0, RF::Band5GHz_2},
        {{SM::HX5730BQ, {SM::HX7840}, false}, 2, RF::Band5GHz_1},
    };
    for (const auto& c : cases) {
        Install(c.unit);
        SCOPED_TRACE(c.index);
        EXPECT_EQ(InterfaceHelper::GetRadioRadioFrequency(c.index), c.band);
    }
}

// VAP 1 is Band5GHz_1 on tri-band models and Band5GHz on dual-band ones, regardless of mesh or
// swap.
TEST(InterfaceHelperBands, VapIndexToBand)
{
    Install({SM::HX3520BN, {}, false});
    EXPECT_EQ(InterfaceHelper::GetVAPRadioFrequency(0), RF::Band2_4GHz);
    EXPECT_EQ(InterfaceHelper::GetVAPRadioFrequency(1), RF::Band5GHz_1);
    EXPECT_EQ(InterfaceHelper::GetVAPRadioFrequency(2), RF::Band5GHz_2);
    Install({SM::HX7840, {}, false});
    EXPECT_EQ(InterfaceHelper::GetVAPRadioFrequency(1), RF::Band5GHz);
    // a tri-band unit's VAP 1 is its first 5 GHz radio, also in a swapped mesh
    Install({SM::HX5730BQ, {SM::HX1410BN}, true});
    EXPECT_EQ(InterfaceHelper::GetVAPRadioFrequency(1), RF::Band5GHz_1);
}

// Without data, only the model-independent mappings answer. These are VAP 0 and 2 and their bands,
// Band5GHz as VAP 1, and backhaul names. Anything that needs the model or the tri-band flag throws
// LogicError.
TEST(InterfaceHelperState, WithoutGlobalDataOnlyTheFixedNumbersAnswer)
{
    // Nothing installed in this process yet.
    EXPECT_EQ(InterfaceHelper::GetVAPIndex(RF::Band2_4GHz), 0);
    EXPECT_EQ(InterfaceHelper::GetVAPIndex(RF::Band5GHz), 1);
    EXPECT_EQ(InterfaceHelper::GetBackhaul(RF::Band5GHz_1), "bwlan1");
    EXPECT_EQ(InterfaceHelper::GetVAPRadioFrequency(0), RF::Band2_4GHz);
    EXPECT_EQ(InterfaceHelper::GetVAPRadioFrequency(2), RF::Band5GHz_2);
    EXPECT_THROW(InterfaceHelper::GetVAPIndex(RF::Band5GHz_2), KEST::Wifi::LogicError);
    EXPECT_THROW(InterfaceHelper::GetRadio(RF::Band2_4GHz), KEST::Wifi::LogicError);
    EXPECT_THROW(InterfaceHelper::GetVAPRadioFrequency(1), KEST::Wifi::LogicError);
}

// Runs call and expects InvalidArgument with code 1, returning its message. Any other exception,
// or none, records a failure and returns an empty string, which then fails the caller's prefix
// check.
template <typename F>
std::string InvalidArgumentMessage(F&& call)
{
    try {
        call();
    } catch (const KEST::Wifi::InvalidArgument& e) {
        EXPECT_EQ(e.code().value(), 1);
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// Only message prefixes are compared, since the text after the last ": " is not fixed here.
// GetRadio and GetRadioIndex name the model, while GetBackhaul's message does not.
TEST(InterfaceHelperErrors, InvalidArgumentsNameTheCause)
{
    Install({SM::HX5730BQ, {}, false});
    const auto startsWith = [](const std::string& text, const std::string& prefix) {
        return text.compare(0, prefix.size(), prefix) == 0;
    };
    EXPECT_PRED2(startsWith, InvalidArgumentMessage([] { InterfaceHelper::GetRadioIndex(RF::SmartConnect); }),
                 "Failed to get radio index: SmartConnect, model: HX5730BQ: ");
    EXPECT_PRED2(startsWith, InvalidArgumentMessage([] { InterfaceHelper::GetRadio(RF::Error); }),
                 "Failed to get radio index: Error, model: HX5730BQ: ");
    EXPECT_PRED2(startsWith, InvalidArgumentMessage([] { InterfaceHelper::GetBackhaul(RF::SmartConnect); }),
                 "Failed to get radio index: SmartConnect: ");
    EXPECT_PRED2(startsWith, InvalidArgumentMessage([] { InterfaceHelper::GetVAPRadioFrequency(3); }),
                 "Failed to get radio frequency: 3: ");
    EXPECT_PRED2(startsWith, InvalidArgumentMessage([] { InterfaceHelper::GetRadioRadioFrequency(3); }),
                 "Failed to get radio index: 3: ");
    // dual-band units have no radio 2
    Install({SM::HX1410BN, {}, false});
    EXPECT_PRED2(startsWith, InvalidArgumentMessage([] { InterfaceHelper::GetRadioRadioFrequency(2); }),
                 "Failed to get radio index: 2: ");
    Install({SM::HX5730BQ, {}, false});
    // Rejected names: a wrong prefix, empty, a digit before the letters, no digit at all, and a
    // long name that still ends in a digit.
    const std::string badNames[] = {"eth", "", "0wlan", "wlan", std::string(100, 'x') + "1"};
    for (const std::string& bad : badNames) {
        SCOPED_TRACE(bad);
        EXPECT_PRED2(startsWith, InvalidArgumentMessage([&bad] { InterfaceHelper::GetRadioFrequency(bad); }),
                     "Failed to get radio index from ifname: " + bad + ": ");
    }
    // a VAP digit with no band
    EXPECT_PRED2(startsWith, InvalidArgumentMessage([] { InterfaceHelper::GetRadioFrequency("wlan901"); }),
                 "Failed to get radio frequency: 9: ");

    // With model Error, even 2.4 GHz has no radio.
    Install({SM::Error, {}, false});
    EXPECT_PRED2(startsWith, InvalidArgumentMessage([] { InterfaceHelper::GetRadio(RF::Band2_4GHz); }),
                 "Failed to get radio index: Band2_4GHz, model: Error: ");
}

// Changes made through the returned pointer after Install are seen without calling Initialize
// again. sta1 goes from Band5GHz to Band5GHz_1 on joining a mesh, then to Band5GHz_2 when swapped.
TEST(InterfaceHelperState, FollowsTheSharedGlobalData)
{
    auto data = Install({SM::HX1410BN, {}, false});
    EXPECT_EQ(InterfaceHelper::GetRadioFrequency("sta1"), RF::Band5GHz);
    KEST::Wifi::MeshInfo mesh{};
    mesh.connected_models = {SM::HX1410BN};
    data->SetMeshInfo(mesh);
    EXPECT_EQ(InterfaceHelper::GetRadioFrequency("sta1"), RF::Band5GHz_1);
    data->SetBackhaulSwapped(true);
    EXPECT_EQ(InterfaceHelper::GetRadioFrequency("sta1"), RF::Band5GHz_2);
}

}  // namespace
