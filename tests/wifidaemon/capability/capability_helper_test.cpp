/*
 * These tests drive three capability helpers over GlobalData built by MakeGlobalData for a given
 * model, mesh state and country. NetworkCapabilityHelper works from GlobalData alone, and its Get
 * returns what was built at Subscribed or the last Notify. RadioCapabilityHelper reads channel
 * lists from a fake driver installed as the ioctl backend, wireless modes from hwcaps files under
 * a faked /sys/class/net, and the DFS domain from a query answer. ConvertSettings then adapts
 * requested radio settings to those capabilities. GlobalCapabilityHelper reflects later GlobalData
 * changes in Get with no notification.
 */
#include "capability/capability_helper.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "../common/radio_test_env.hpp"
#include "support/syslog_capture.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::radio;
using KEST::Wifi::CountryCode;
using KEST::Wifi::NetworkCapability;
using KEST::Wifi::RadioCapability;
using KEST::Wifi::RadioSetting;
using KEST::Wifi::Daemon::GlobalCapabilityHelper;
using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::InterfaceHelper;
using KEST::Wifi::Daemon::NetworkCapabilityHelper;
using KEST::Wifi::Daemon::RadioCapabilityHelper;
using kest::sys::ScopedIoctlBackend;
using KEST::Wifi::Util::SecurityMode;
using KEST::Wifi::Util::SupportedModel;
using KEST::Wifi::Util::WirelessMode;
using CW = KEST::Wifi::Util::ChannelWidth;
using RF = KEST::Wifi::Util::RadioFrequency;

// The bands are returned in the helper's order, so comparing these vectors also checks the order
// of the entries.
std::vector<RF> BandsOf(const std::vector<NetworkCapability>& caps)
{
    std::vector<RF> out;
    for (const auto& c : caps) out.push_back(c.radio_frequency);
    return out;
}

std::vector<RF> BandsOf(const std::vector<RadioCapability>& caps)
{
    std::vector<RF> out;
    for (const auto& c : caps) out.push_back(c.radio_frequency);
    return out;
}

// The enum sets are turned into int sets so the expected values can be written as number literals.
// Because std::set is ordered, the comparison ignores insertion order.
std::set<int> Numbers(const std::set<NetworkCapability::DisabledOption>& options)
{
    std::set<int> out;
    for (auto o : options) out.insert(static_cast<int>(o));
    return out;
}

std::set<int> Numbers(const std::set<RadioCapability::DisabledOption>& options)
{
    std::set<int> out;
    for (auto o : options) out.insert(static_cast<int>(o));
    return out;
}

// ---------------------------------------------------------------------------
// Network capabilities: no driver involved.

struct NetworkCase {
    SupportedModel model;
    bool mesh;
    // bands is the expected band order, SmartConnect first and 2.4 GHz second; the indexing
    // caps[0] and caps[1] below relies on that.
    std::vector<RF> bands;
    std::set<int> smartConnect;  // disabled options of SmartConnect
    std::set<int> band5;         // disabled options of the 5 GHz entries
};

// In every row, entry 1 (2.4 GHz) has all four options disabled. Every entry from index 2 on is a
// 5 GHz entry and must match band5. In mesh, the dual-band model reports the tri-band list.
TEST(NetworkCapabilityHelper, BandsAndDisabledOptionsPerModelAndMesh)
{
    const std::vector<RF> dual{RF::SmartConnect, RF::Band2_4GHz, RF::Band5GHz};
    const std::vector<RF> tri{RF::SmartConnect, RF::Band2_4GHz, RF::Band5GHz_1, RF::Band5GHz_2};
    const NetworkCase cases[] = {
        {SupportedModel::HX7840, false, dual, {}, {0}},
        {SupportedModel::HX1410BN, false, dual, {2}, {0, 2}},
        {SupportedModel::HX1410BN, true, tri, {2}, {0, 2}},
        {SupportedModel::HX3520BN, false, tri, {2, 3}, {0, 2, 3}},
        {SupportedModel::HX5730BQ, false, tri, {3}, {0, 3}},
    };
    for (const auto& c : cases) {
        // The traces name the failing row, because one loop runs every case.
        SCOPED_TRACE(static_cast<int>(c.model));
        SCOPED_TRACE(c.mesh);
        NetworkCapabilityHelper helper;
        helper.Subscribed(MakeGlobalData(c.model, c.mesh));
        const auto caps = helper.Get();
        // This is an ASSERT so that an unexpected entry count stops the row before caps[0] and
        // caps[1] are indexed.
        ASSERT_EQ(BandsOf(caps), c.bands);
        EXPECT_EQ(Numbers(caps[0].disabled_options), c.smartConnect);
        EXPECT_EQ(Numbers(caps[1].disabled_options), (std::set<int>{0, 1, 2, 3}));
        for (std::size_t i = 2; i < caps.size(); ++i) {
            EXPECT_EQ(Numbers(caps[i].disabled_options), c.band5);
        }
        for (const auto& cap : caps) {
            EXPECT_TRUE(cap.fixed_options.empty());
            EXPECT_EQ(cap.security_modes.size(), 12u);
            // Checking the first and last elements works because security_modes is ordered:
            // Disabled must be the lowest mode and EnterpriseWPAMixed the highest of the 12.
            EXPECT_EQ(*cap.security_modes.begin(), SecurityMode::Disabled);
            EXPECT_EQ(*cap.security_modes.rbegin(), SecurityMode::EnterpriseWPAMixed);
        }
    }
}

TEST(NetworkCapabilityHelper, NotifyRebuildsAfterMeshChange)
{
    auto data = MakeGlobalData(SupportedModel::HX1410BN);
    NetworkCapabilityHelper helper;
    helper.Subscribed(data);
    ASSERT_EQ(helper.Get().size(), 3u);

    KEST::Wifi::MeshInfo mesh;
    mesh.connected_models.insert(SupportedModel::HX1410BN);
    data->SetMeshInfo(mesh);
    // Get still returns the list built at Subscribed; only Notify rebuilds it, which grows it here
    // from 3 to 4 entries.
    EXPECT_EQ(helper.Get().size(), 3u);  // not before the notification
    helper.Notify(data);
    EXPECT_EQ(BandsOf(helper.Get()), (std::vector<RF>{RF::SmartConnect, RF::Band2_4GHz, RF::Band5GHz_1, RF::Band5GHz_2}));
}

// ---------------------------------------------------------------------------
// Radio capabilities: driver channel lists, hwcaps files, DFS domain.

class RadioCapabilityTest : public ::testing::Test {
protected:
    // The vendor tool stubs and the fake sysfs are installed before the driver. backend_ routes
    // ioctls to driver_ until the fixture is destroyed; it is declared after driver_, so it is
    // torn down first.
    void SetUp() override
    {
        InstallVendorToolStubs();
        MountFakeSysClassNet();
        driver_ = std::make_shared<FakeQcaDriver>();
        backend_ = std::make_unique<ScopedIoctlBackend>(driver_);
    }

    // Dual-band HX1410BN (or another model): 2.4 GHz radio and the 5 GHz
    // radio with the given channel list.
    std::shared_ptr<GlobalData> Unit(SupportedModel model, bool mesh, std::vector<FakeChannel> fiveG,
                                     CountryCode country = CountryCode::US)
    {
        // Helpers are initialized before any GetBackhaul or GetRadio lookup, because those names
        // come from the initialized data. The same 5 GHz list goes to all three 5 GHz bands, so
        // one Unit call serves both dual-band and tri-band models.
        auto data = MakeGlobalData(model, mesh, country);
        InitializeHelpers(data);
        const std::set<CW> w24{CW::BandWidth20MHz, CW::BandWidth20_40MHz};
        driver_->SetChannels(InterfaceHelper::GetBackhaul(RF::Band2_4GHz), Channels(k24GChannels, w24));
        for (RF rf : {RF::Band5GHz, RF::Band5GHz_1, RF::Band5GHz_2}) {
            driver_->SetChannels(InterfaceHelper::GetBackhaul(rf), fiveG);
        }
        kest::test::WriteFile("/sys/class/net/" + InterfaceHelper::GetRadio(RF::Band2_4GHz) + "/hwcaps", "802.11bgn\n");
        for (RF rf : {RF::Band5GHz, RF::Band5GHz_1, RF::Band5GHz_2}) {
            kest::test::WriteFile("/sys/class/net/" + InterfaceHelper::GetRadio(rf) + "/hwcaps", "802.11an/ac\n");
        }
        return data;
    }

    // Low, DFS and high channels are offered up to 80 MHz, and channel 169 only at 20 MHz.
    // DualBandOutsideMesh counts these as 4 + 16 + 5 + 1.
    static std::vector<FakeChannel> Normal5G()
    {
        auto channels = Channels(Concat({k5GLow, k5GDFS, k5GHigh}),
                                 {CW::BandWidth20MHz, CW::BandWidth20_40MHz, CW::BandWidth20_40_80MHz});
        channels.push_back({169, {CW::BandWidth20MHz}, 0});
        return channels;
    }

    std::shared_ptr<FakeQcaDriver> driver_;
    std::unique_ptr<ScopedIoctlBackend> backend_;
};

TEST_F(RadioCapabilityTest, DualBandOutsideMesh)
{
    auto data = Unit(SupportedModel::HX1410BN, false, Normal5G());
    // The get_dfsdomain answer 2 is what yields the DFSDomainETSI flag on the 5 GHz entry asserted
    // below.
    SetQueryAnswer(InterfaceHelper::GetRadio(RF::Band5GHz), "get_dfsdomain", 2);
    RadioCapabilityHelper helper;
    helper.Subscribed(data);
    const auto caps = helper.Get();
    ASSERT_EQ(BandsOf(caps), (std::vector<RF>{RF::Band2_4GHz, RF::Band5GHz}));

    // 2.4 GHz: no DFS, no 5.9 GHz.
    EXPECT_EQ(Numbers(caps[0].disabled_options), (std::set<int>{0, 2, 3}));
    EXPECT_TRUE(caps[0].flags.empty());
    EXPECT_TRUE(caps[0].fixed_options.empty());
    EXPECT_EQ(caps[0].wireless_modes, (std::set<WirelessMode>{WirelessMode::IEEE802_11N, WirelessMode::IEEE802_11B_G_N}));

    // 5 GHz: USB option off only; 5.9 GHz channel 169 offered; ETSI domain.
    EXPECT_EQ(Numbers(caps[1].disabled_options), (std::set<int>{1}));
    EXPECT_EQ(caps[1].flags, (std::set<RadioCapability::Flag>{RadioCapability::Flag::DFSDomainETSI}));
    EXPECT_EQ(caps[1].wireless_modes, (std::set<WirelessMode>{WirelessMode::IEEE802_11AC, WirelessMode::IEEE802_11A_N_AC}));

    // Channel mapping: widths as keys, the driver's order kept, 169 only at 20 MHz.
    const auto& mapping = caps[1].channels;
    ASSERT_EQ(mapping.size(), 3u);
    // The 20 MHz list holds all 26 channels with 169 last. The 80 MHz list holds 25, because 169
    // lacks that width, so it ends at 165.
    ASSERT_EQ(mapping.at(CW::BandWidth20MHz).size(), 4u + 16u + 5u + 1u);
    EXPECT_EQ(mapping.at(CW::BandWidth20MHz).front().channel, 36);
    EXPECT_EQ(mapping.at(CW::BandWidth20MHz).back().channel, 169);
    EXPECT_EQ(mapping.at(CW::BandWidth20_40_80MHz).size(), 25u);
    EXPECT_EQ(mapping.at(CW::BandWidth20_40_80MHz).back().channel, 165);
}

// With only DFS channels at 20 MHz, both halves end up with every option, 0 through 3, disabled.
TEST_F(RadioCapabilityTest, AllDfsBandWithout5_9GDisablesEverySwitchButNone)
{
    auto data = Unit(SupportedModel::HX3520BN, false, Channels(k5GDFS, {CW::BandWidth20MHz}));
    RadioCapabilityHelper helper;
    helper.Subscribed(data);
    const auto caps = helper.Get();
    ASSERT_EQ(BandsOf(caps), (std::vector<RF>{RF::Band2_4GHz, RF::Band5GHz_1, RF::Band5GHz_2}));
    EXPECT_EQ(Numbers(caps[1].disabled_options), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(Numbers(caps[2].disabled_options), (std::set<int>{0, 1, 2, 3}));
}

// In mesh, the dual-band model's 5 GHz radio is reported as two halves, and each of the three
// radios has TransmitPower fixed.
TEST_F(RadioCapabilityTest, MeshFixesTransmitPowerAndUsesBothHalves)
{
    auto data = Unit(SupportedModel::HX1410BN, true, Normal5G());
    RadioCapabilityHelper helper;
    helper.Subscribed(data);
    const auto caps = helper.Get();
    ASSERT_EQ(BandsOf(caps), (std::vector<RF>{RF::Band2_4GHz, RF::Band5GHz_1, RF::Band5GHz_2}));
    for (const auto& cap : caps) {
        EXPECT_EQ(cap.fixed_options, (std::set<RadioCapability::FixedOption>{RadioCapability::FixedOption::TransmitPower}));
    }
}

TEST_F(RadioCapabilityTest, HardwareCapabilityTexts)
{
    auto data = Unit(SupportedModel::HX7840, false, Normal5G());
    const std::string path = "/sys/class/net/" + InterfaceHelper::GetRadio(RF::Band5GHz) + "/hwcaps";
    const std::pair<const char*, std::set<WirelessMode>> cases[] = {
        {"802.11an/ac", {WirelessMode::IEEE802_11AC, WirelessMode::IEEE802_11A_N_AC}},
        {"802.11bgn", {WirelessMode::IEEE802_11N, WirelessMode::IEEE802_11B_G_N}},
        {"802.11an/ac/ax",
         {WirelessMode::IEEE802_11AC, WirelessMode::IEEE802_11A_N_AC, WirelessMode::IEEE802_11AC_AX,
          WirelessMode::IEEE802_11A_N_AC_AX}},
        {"802.11bgn/ax",
         {WirelessMode::IEEE802_11N, WirelessMode::IEEE802_11B_G_N, WirelessMode::IEEE802_11N_AXG,
          WirelessMode::IEEE802_11B_G_N_AXG}},
    };
    RadioCapabilityHelper helper;
    // One helper is reused while the file is rewritten between calls. Each expectation therefore
    // requires GetWirelessModes to read hwcaps again on every call, without Subscribed. A "/ax"
    // suffix adds the AX modes to the base pair.
    for (const auto& [text, modes] : cases) {
        kest::test::WriteFile(path, std::string(text) + "\n");
        EXPECT_EQ(helper.GetWirelessModes(RF::Band5GHz), modes) << text;
    }
    kest::test::WriteFile(path, "802.11be\n");
    // An unrecognized text must throw LogicError with the text quoted in the message. FAIL covers
    // the case where nothing throws.
    try {
        helper.GetWirelessModes(RF::Band5GHz);
        FAIL() << "no exception";
    } catch (const KEST::Wifi::LogicError& e) {
        EXPECT_NE(std::string(e.what()).find("Unknown wireless mode [802.11be]"), std::string::npos) << e.what();
    }
}

TEST_F(RadioCapabilityTest, FailureKeepsTheBandsAddedBeforeIt)
{
    auto data = Unit(SupportedModel::HX1410BN, false, Normal5G());
    ::unlink(("/sys/class/net/" + InterfaceHelper::GetRadio(RF::Band5GHz) + "/hwcaps").c_str());
    RadioCapabilityHelper helper;
    EXPECT_ANY_THROW(helper.Subscribed(data));
    EXPECT_EQ(BandsOf(helper.Get()), (std::vector<RF>{RF::Band2_4GHz}));
}

// ---------------------------------------------------------------------------
// Downgrade and ConvertSettings

TEST(RadioCapabilityDowngrade, PrefersCounterpartThenGreatestSupported)
{
    RadioCapabilityHelper helper;
    const std::set<WirelessMode> ac{WirelessMode::IEEE802_11AC, WirelessMode::IEEE802_11A_N_AC};
    const std::set<WirelessMode> n{WirelessMode::IEEE802_11N, WirelessMode::IEEE802_11B_G_N};
    struct Case {
        WirelessMode mode;
        std::set<WirelessMode> supported;
        WirelessMode expected;
    } cases[] = {
        {WirelessMode::IEEE802_11A_N_AC_AX, ac, WirelessMode::IEEE802_11A_N_AC},
        {WirelessMode::IEEE802_11AC_AX, ac, WirelessMode::IEEE802_11AC},
        {WirelessMode::IEEE802_11B_G_N_AXG, n, WirelessMode::IEEE802_11B_G_N},
        {WirelessMode::IEEE802_11N_AXG, n, WirelessMode::IEEE802_11N},
        {WirelessMode::IEEE802_11A_N_AC, n, WirelessMode::IEEE802_11B_G_N},  // no counterpart: greatest
        {WirelessMode::IEEE802_11A_N_AC_AX, n, WirelessMode::IEEE802_11B_G_N},
    };
    // An ax mode maps to its non-ax counterpart when that counterpart is supported. Otherwise the
    // greatest supported mode is taken, so 802.11a/n/ac against the n set gives IEEE802_11B_G_N.
    // An empty supported set throws RuntimeError.
    for (const auto& c : cases) {
        EXPECT_EQ(helper.Downgrade(c.mode, c.supported), c.expected) << static_cast<int>(c.mode);
    }
    EXPECT_THROW(helper.Downgrade(WirelessMode::IEEE802_11AC_AX, {}), KEST::Wifi::RuntimeError);
}

class ConvertSettingsTest : public RadioCapabilityTest {
protected:
    // Radio leaves channel2 at 0. A channel of 0 is treated as automatic by ConvertSettings in the
    // tests below.
    static RadioSetting Radio(RF rf, int channel, CW width, WirelessMode mode)
    {
        RadioSetting r;
        r.radio_frequency = rf;
        r.channel = channel;
        r.channel2 = 0;
        r.channel_width = width;
        r.wireless_mode = mode;
        return r;
    }
};

TEST_F(ConvertSettingsTest, AdaptsModeChannelAndWidth)
{
    // 5 GHz: 36..48 up to 80 MHz, 100 at 20 MHz only.
    auto fiveG = Channels(k5GLow, {CW::BandWidth20MHz, CW::BandWidth20_40MHz, CW::BandWidth20_40_80MHz});
    fiveG.push_back({100, {CW::BandWidth20MHz}, 0});
    auto data = Unit(SupportedModel::HX3520BN, false, fiveG);
    RadioCapabilityHelper helper;
    helper.Subscribed(data);

    // The capture is created before ConvertSettings so the warning it logs can be awaited.
    kest::test::SyslogCapture syslog;
    const auto out = helper.ConvertSettings({
        Radio(RF::Band2_4GHz, 6, CW::BandWidth20_40_80MHz, WirelessMode::IEEE802_11B_G_N_AXG),
        Radio(RF::Band5GHz_1, 149, CW::BandWidth20_40_80MHz, WirelessMode::IEEE802_11A_N_AC),  // not listed
        Radio(RF::Band5GHz_2, 0, CW::BandWidth80_80MHz, WirelessMode::IEEE802_11A_N_AC_AX),
    });
    // Expected results, row by row. The 2.4 GHz list offers 20/40 at most, so a requested 80 falls
    // to 20_40 and the ax mode drops to b/g/n. Channel 149 is listed by no 5 GHz band, so it
    // becomes automatic and keeps its width. Automatic at 80+80 takes the widest listed width, 80.
    ASSERT_EQ(out.size(), 3u);
    // 2.4 GHz: ax mode downgraded, 80 MHz unknown on channel 6: the widest it has.
    EXPECT_EQ(out[0].wireless_mode, WirelessMode::IEEE802_11B_G_N);
    EXPECT_EQ(out[0].channel, 6);
    EXPECT_EQ(out[0].channel_width, CW::BandWidth20_40MHz);
    // Fixed channel nobody lists: automatic, width unchanged, logged.
    EXPECT_EQ(out[1].channel, 0);
    EXPECT_EQ(out[1].channel_width, CW::BandWidth20_40_80MHz);
    EXPECT_TRUE(syslog.WaitFor("There is no supported channel width."));
    // Automatic channel at 80+80: the greatest available width.
    EXPECT_EQ(out[2].channel, 0);
    EXPECT_EQ(out[2].channel_width, CW::BandWidth20_40_80MHz);
    EXPECT_EQ(out[2].wireless_mode, WirelessMode::IEEE802_11A_N_AC);
}

TEST_F(ConvertSettingsTest, FixedChannelKeepsASupportedWidth)
{
    auto fiveG = Channels(k5GLow, {CW::BandWidth20MHz, CW::BandWidth20_40MHz, CW::BandWidth20_40_80MHz});
    fiveG.push_back({100, {CW::BandWidth20MHz}, 0});
    auto data = Unit(SupportedModel::HX3520BN, false, fiveG);
    RadioCapabilityHelper helper;
    helper.Subscribed(data);
    const auto out = helper.ConvertSettings({
        Radio(RF::Band5GHz_1, 100, CW::BandWidth20_40_80MHz, WirelessMode::IEEE802_11A_N_AC),
        Radio(RF::Band5GHz_2, 40, CW::BandWidth20_40MHz, WirelessMode::IEEE802_11A_N_AC),
    });
    // Channel 100 is listed only at 20 MHz, so 80 is narrowed to 20. Channel 40 supports 20_40, so
    // that width is kept.
    EXPECT_EQ(out[0].channel, 100);
    EXPECT_EQ(out[0].channel_width, CW::BandWidth20MHz);
    EXPECT_EQ(out[1].channel, 40);
    EXPECT_EQ(out[1].channel_width, CW::BandWidth20_40MHz);  // supported: kept
}

TEST_F(ConvertSettingsTest, JapanOnHX1410BNLimitsTo80MHz)
{
    // 160 MHz is listed on channel 36, yet with country JP on this model the result is capped at
    // 20_40_80.
    auto fiveG = Channels(k5GLow, {CW::BandWidth20MHz, CW::BandWidth20_40_80MHz, CW::BandWidth20_40_80_160MHz});
    auto data = Unit(SupportedModel::HX1410BN, false, fiveG, CountryCode::JP);
    RadioCapabilityHelper helper;
    helper.Subscribed(data);
    const auto out =
        helper.ConvertSettings({Radio(RF::Band5GHz, 36, CW::BandWidth20_40_80_160MHz, WirelessMode::IEEE802_11A_N_AC)});
    EXPECT_EQ(out[0].channel, 36);
    EXPECT_EQ(out[0].channel_width, CW::BandWidth20_40_80MHz);
}

TEST_F(ConvertSettingsTest, UnknownBandOrEmptyMappingThrows)
{
    // The tri-band unit has no Band5GHz entry, so that request fails with the invalid-frequency
    // message. Band5GHz_1 exists, but its empty channel list gives an empty mapping, which fails
    // separately.
    auto data = Unit(SupportedModel::HX3520BN, false, {});
    RadioCapabilityHelper helper;
    helper.Subscribed(data);
    try {
        helper.ConvertSettings({Radio(RF::Band5GHz, 0, CW::BandWidth20MHz, WirelessMode::IEEE802_11A_N_AC)});
        FAIL() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid radio frequency: 2"), std::string::npos) << e.what();
    }
    try {
        helper.ConvertSettings({Radio(RF::Band5GHz_1, 0, CW::BandWidth20MHz, WirelessMode::IEEE802_11A_N_AC)});
        FAIL() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Channel Mapping's size can't be zero."), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------

TEST(GlobalCapabilityHelper, FollowsGlobalDataWithoutNotification)
{
    // Get reflects SetMeshInfo and SetDefaultModel immediately, with no Notify. A mesh including
    // HX3520BN sets is_tri_band_combination, and switching the default model to HX5730BQ sets
    // is_tri_band.
    auto data = MakeGlobalData(SupportedModel::HX1410BN);
    GlobalCapabilityHelper helper;
    helper.Subscribed(data);
    auto cap = helper.Get();
    EXPECT_FALSE(cap.is_mesh_network);
    EXPECT_FALSE(cap.is_tri_band);
    EXPECT_FALSE(cap.is_tri_band_combination);

    KEST::Wifi::MeshInfo mesh;
    mesh.connected_models.insert(SupportedModel::HX3520BN);
    data->SetMeshInfo(mesh);
    cap = helper.Get();
    EXPECT_TRUE(cap.is_mesh_network);
    EXPECT_FALSE(cap.is_tri_band);
    EXPECT_TRUE(cap.is_tri_band_combination);

    data->SetDefaultModel(SupportedModel::HX5730BQ);
    EXPECT_TRUE(helper.Get().is_tri_band);
}

}  // namespace
