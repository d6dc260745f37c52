/*
 * Checks GlobalData, the daemon's record of log level, unit model, mesh membership, country
 * setting and backhaul swap, and the predicates derived from them. Make builds a value only
 * through the setters. The table tests then check model capabilities, mesh roles and band or
 * channel-width rules row by row. Each row's inputs are traced, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "global/global_data.hpp"

namespace {

using KEST::Wifi::CountryCode;
using KEST::Wifi::CountryCodeSetting;
using KEST::Wifi::MeshInfo;
using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Util::LogLevel;
using KEST::Wifi::Util::SupportedModel;
using M = SupportedModel;

// An empty mesh set means not in a mesh. The US default alone does not turn 160 MHz off on
// HX1410BN, as the Disable160 table shows.
GlobalData Make(SupportedModel model, std::set<SupportedModel> mesh = {}, bool repeater = false,
                CountryCode country = CountryCode::US) {
    GlobalData data;
    data.SetDefaultModel(model);
    data.SetMeshInfo(MeshInfo{std::move(mesh), repeater});
    data.SetCountryCodeSetting(CountryCodeSetting{country});
    return data;
}

// These are the values a default-constructed GlobalData reports before any setter runs.
TEST(WifiGlobalData, FreshValueIsZero) {
    const GlobalData data;
    EXPECT_EQ(data.GetLogLevel(), LogLevel::Error);
    EXPECT_EQ(data.GetDefaultModel(), M::HX1410BN);
    EXPECT_TRUE(data.GetMeshInfo().connected_models.empty());
    EXPECT_FALSE(data.GetMeshInfo().is_role_repeater);
    EXPECT_EQ(data.GetCountryCodeSetting().country_code, CountryCode::AD);
    EXPECT_FALSE(data.IsBackhaulSwapped());
}

// Out-of-range values such as log level 9 and the Error and MaxCountryCode enumerators are stored
// and read back as given. A second SetMeshInfo replaces the whole mesh info rather than merging
// with it.
TEST(WifiGlobalData, SettersStoreWithoutValidation) {
    GlobalData data;
    data.SetLogLevel(static_cast<LogLevel>(9));
    data.SetDefaultModel(M::Error);
    data.SetCountryCodeSetting(CountryCodeSetting{CountryCode::MaxCountryCode});
    data.SetBackhaulSwapped(true);
    data.SetMeshInfo(MeshInfo{{M::HX7840, M::HX3520BN}, true});
    EXPECT_EQ(static_cast<int>(data.GetLogLevel()), 9);
    EXPECT_EQ(data.GetDefaultModel(), M::Error);
    EXPECT_EQ(data.GetCountryCodeSetting().country_code, CountryCode::MaxCountryCode);
    EXPECT_TRUE(data.IsBackhaulSwapped());
    // connected_models is a std::set, so the order in which models were listed does not matter.
    EXPECT_EQ(data.GetMeshInfo().connected_models, (std::set<M>{M::HX3520BN, M::HX7840}));
    EXPECT_TRUE(data.GetMeshInfo().is_role_repeater);

    data.SetMeshInfo(MeshInfo{{M::HX1410BN}, false});
    EXPECT_EQ(data.GetMeshInfo().connected_models, (std::set<M>{M::HX1410BN}));
    EXPECT_FALSE(data.GetMeshInfo().is_role_repeater);
}

struct ModelCase {
    SupportedModel model;
    bool triBand, modelAC, modelAX, extendedNSS, disable80P80;
};

TEST(WifiGlobalData, ModelPredicatesOutsideMesh) {
    // Outside a mesh, IsTriBandCombination follows IsTriBand. For every model here, IsPure160Model
    // is the opposite of IsSupportExtendedNSS, and no mesh predicate holds.
    const std::vector<ModelCase> cases = {
        // model      tri    AC     AX     extNSS disable80+80
        {M::HX1410BN, false, true, false, true, false},
        {M::HX3520BN, true, true, false, false, false},
        {M::HX5730BQ, true, false, true, false, true},
        {M::HX7840, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        const GlobalData data = Make(c.model);
        EXPECT_EQ(data.IsTriBand(), c.triBand);
        EXPECT_EQ(data.IsTriBandCombination(), c.triBand);
        EXPECT_EQ(data.IsModelAC(), c.modelAC);
        EXPECT_EQ(data.IsModelAX(), c.modelAX);
        EXPECT_EQ(data.IsSupportExtendedNSS(), c.extendedNSS);
        EXPECT_EQ(data.IsPure160Model(), !c.extendedNSS);
        EXPECT_EQ(data.IsDisable80P80(), c.disable80P80);
        EXPECT_FALSE(data.IsMeshNetwork());
        EXPECT_FALSE(data.IsMeshNetworkCAP());
        EXPECT_FALSE(data.IsMeshNetworkRE());
        EXPECT_FALSE(data.IsPureDualBandCombination());
    }
}

TEST(WifiGlobalData, MeshRoles) {
    struct Case {
        std::set<M> models;
        bool repeater, mesh, cap, re;
    };
    // A mesh needs at least one connected model. The repeater flag then chooses the role: false
    // gives CAP, true gives RE.
    const std::vector<Case> cases = {
        {{}, false, false, false, false},
        {{}, true, false, false, false},  // a repeater flag alone is not a mesh
        {{M::HX7840}, false, true, true, false},
        {{M::HX7840}, true, true, false, true},
    };
    for (const auto& c : cases) {
        const GlobalData data = Make(M::HX1410BN, c.models, c.repeater);
        EXPECT_EQ(data.IsMeshNetwork(), c.mesh);
        EXPECT_EQ(data.IsMeshNetworkCAP(), c.cap);
        EXPECT_EQ(data.IsMeshNetworkRE(), c.re);
        EXPECT_EQ(data.IsDisable80P80(), c.mesh);  // HX1410BN: only a mesh turns 80+80 off
        EXPECT_EQ(data.IsTriBandCombination(), c.mesh);
    }
}

TEST(WifiGlobalData, PureDualBandCombination) {
    struct Case {
        SupportedModel self;
        std::set<M> models;
        bool expected;
    };
    // True only when the unit is in a mesh and neither it nor any connected model is tri-band in
    // the earlier table, where HX1410BN and HX7840 are dual-band.
    const std::vector<Case> cases = {
        {M::HX1410BN, {M::HX1410BN}, true},
        {M::HX1410BN, {M::HX7840}, true},
        {M::HX7840, {M::HX1410BN, M::HX7840}, true},
        {M::HX1410BN, {M::HX7840, M::HX3520BN}, false},  // one tri-band node
        {M::HX1410BN, {M::HX5730BQ}, false},
        {M::HX3520BN, {M::HX1410BN}, false},  // the unit itself is tri-band
        {M::HX1410BN, {}, false},            // not in a mesh
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.self) << " with " << c.models.size() << " models");
        EXPECT_EQ(Make(c.self, c.models).IsPureDualBandCombination(), c.expected);
    }
}

TEST(WifiGlobalData, Disable160) {
    struct Case {
        SupportedModel model;
        std::set<M> mesh;
        CountryCode country;
        bool expected;
    };
    // On HX1410BN, 160 MHz is off in JP or in any mesh. HX7840 keeps it alone in JP but loses it
    // in a mesh with an HX1410BN. The tri-band HX3520BN and HX5730BQ keep it in JP even inside a
    // mesh.
    const std::vector<Case> cases = {
        {M::HX1410BN, {}, CountryCode::JP, true},
        {M::HX1410BN, {M::HX7840}, CountryCode::US, true},
        {M::HX1410BN, {}, CountryCode::US, false},
        {M::HX3520BN, {M::HX7840}, CountryCode::JP, false},
        {M::HX5730BQ, {M::HX7840}, CountryCode::JP, false},
        {M::HX7840, {}, CountryCode::JP, false},
        {M::HX7840, {M::HX1410BN}, CountryCode::US, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.model) << " mesh " << c.mesh.size() << " country "
                                        << static_cast<int>(c.country));
        EXPECT_EQ(Make(c.model, c.mesh, false, c.country).IsDisable160(), c.expected);
    }
}

}  // namespace
