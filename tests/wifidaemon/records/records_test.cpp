// The records are plain values whose member order and types are the D-Bus
// archive layout: these checks fail to compile (or fail) when a member is
// added, dropped, retyped or moved.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/records.hpp"

namespace {

using namespace KEST::Wifi;
using namespace KEST::Wifi::Util;
using KEST::Wifi::Daemon::MiscSetting;

// The declared types of R's members, in order (a wrong member count does not
// compile). Only used unevaluated.
template <std::size_t N, typename R>
auto MemberTypes(R& r) {
    // Binds r by reference with exactly N structured-binding names; decltype of a binding name
    // yields the member's declared type, not a reference, so the tuple lists the member types in
    // declaration order. If R has a different member count than N, the binding is ill-formed and
    // the build stops. Counts 8 and 12 have no branch, so a record of that size needs a new one
    // before it can be checked.
    if constexpr (N == 1) {
        auto& [a] = r;
        return std::tuple<decltype(a)>{};
    } else if constexpr (N == 2) {
        auto& [a, b] = r;
        return std::tuple<decltype(a), decltype(b)>{};
    } else if constexpr (N == 3) {
        auto& [a, b, c] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c)>{};
    } else if constexpr (N == 4) {
        auto& [a, b, c, d] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c), decltype(d)>{};
    } else if constexpr (N == 5) {
        auto& [a, b, c, d, e] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e)>{};
    } else if constexpr (N == 6) {
        auto& [a, b, c, d, e, f] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f)>{};
    } else if constexpr (N == 7) {
        auto& [a, b, c, d, e, f, g] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f), decltype(g)>{};
    } else if constexpr (N == 9) {
        auto& [a, b, c, d, e, f, g, h, i] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f), decltype(g), decltype(h), decltype(i)>{};
    } else if constexpr (N == 10) {
        auto& [a, b, c, d, e, f, g, h, i, j] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f), decltype(g), decltype(h), decltype(i), decltype(j)>{};
    } else if constexpr (N == 11) {
        auto& [a, b, c, d, e, f, g, h, i, j, k] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f), decltype(g), decltype(h), decltype(i), decltype(j), decltype(k)>{};
    } else if constexpr (N == 13) {
        auto& [a, b, c, d, e, f, g, h, i, j, k, l, m] = r;
        return std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f), decltype(g), decltype(h), decltype(i), decltype(j), decltype(k), decltype(l), decltype(m)>{};
    } else {
        // N is a template parameter, so this assertion is evaluated only when a count without a
        // branch is instantiated; counts that no check uses cost nothing.
        static_assert(N == 0, "add a case for this member count");
    }
}

// True when R has exactly the members Expected..., in that order and of
// those types.
template <typename R, typename... Expected>
constexpr bool FieldsAre() {
    using Got = decltype(MemberTypes<sizeof...(Expected)>(std::declval<R&>()));
    // One comparison covers count, order and exact type. Example: FieldsAre<MACFilter, int32_t>
    // sets N to 1, binds a single name, gets std::tuple<int32_t> and compares it with
    // std::tuple<int32_t>.
    return std::is_same_v<Got, std::tuple<Expected...>>;
}

using Str = std::string;

// Network records.
static_assert(FieldsAre<NetworkSetting, int32_t, Str, NetworkType, bool, FeatureSetting, std::vector<FeatureSetting>>());
// FeatureSetting's 11 members are nested in NetworkSetting both as one value and as vector
// elements, so a change here also changes the layout of NetworkSetting.
static_assert(FieldsAre<FeatureSetting, bool, RadioFrequency, Str, bool, int32_t, bool, Security, Schedule, MACFilter,
                        PasswordRotation, AdvancedOption>());
static_assert(FieldsAre<Security, SecurityMode, Str, Str, int32_t>());
static_assert(FieldsAre<Schedule, bool, ScheduleMode, Str, int32_t, bool>());
static_assert(FieldsAre<MACFilter, int32_t>());
static_assert(FieldsAre<PasswordRotation, bool, PasswordRotationMode, PasswordRotationStrength, Str, Str, bool,
                        std::vector<Str>>());
// 13 members, ten of them bool in a row. Swapping two members of the same type still passes,
// because only count, type order and types are compared.
static_assert(FieldsAre<AdvancedOption, PMFMode, bool, bool, bool, bool, bool, bool, bool, bool, bool, bool, int32_t,
                        int32_t>());
// The input records are checked like the settings; NetworkCreateInput is three strings, so only
// its member count can fail here.
static_assert(FieldsAre<NetworkCreateInput, Str, Str, Str>());
static_assert(FieldsAre<NetworkActivateInput, int32_t, Str>());
static_assert(FieldsAre<RotatePwdInput, int32_t, RadioFrequency>());

// Radio, station, backhaul, WPS, MAC filter, mesh and country records.
static_assert(FieldsAre<RadioSetting, RadioFrequency, int32_t, int32_t, ChannelWidth, WirelessMode, TransmitPower, bool,
                        bool, bool, bool>());
// MACAddress and the enums are compared as whole types, so their own layouts are checked
// elsewhere, if at all.
static_assert(FieldsAre<StationSetting, bool, Str, Str, Str, MACAddress, SecurityMode, RadioFrequency>());
// BackhaulSetting and BackhaulSTASetting have identical layouts; the two input records below keep
// the first three members and drop the band set.
static_assert(FieldsAre<BackhaulSetting, bool, Str, Str, std::set<RadioFrequency>>());
static_assert(FieldsAre<BackhaulSTASetting, bool, Str, Str, std::set<RadioFrequency>>());
static_assert(FieldsAre<BackhaulInput, bool, Str, Str>());
static_assert(FieldsAre<BackhaulSTAInput, bool, Str, Str>());
// The two nested records are pinned on the next two lines, so a change inside them fails there
// rather than here.
static_assert(FieldsAre<WPSSetting, bool, WPSInfo, WPS_AP_PINInfo>());
static_assert(FieldsAre<WPSInfo, int32_t, RadioFrequency>());
static_assert(FieldsAre<WPS_AP_PINInfo, bool, Str>());
static_assert(FieldsAre<WPS_ERConfigInput, Str, Str, Str, Str>());
static_assert(FieldsAre<MACFilterDevice, Str, MACAddress>());
static_assert(FieldsAre<MACFilterProfile, int32_t, Str, MACFilterAction, std::vector<MACFilterDevice>>());
static_assert(FieldsAre<MACFilterGlobal, std::vector<MACFilterDevice>, bool, int32_t>());
// MiscSetting comes from the Daemon namespace but nests the MAC filter records checked just above.
static_assert(FieldsAre<MiscSetting, Str, MACFilterGlobal, std::vector<MACFilterProfile>>());
static_assert(FieldsAre<MeshInfo, std::set<SupportedModel>, bool>());
static_assert(FieldsAre<CountryCodeSetting, CountryCode>());
// Beyond member layout, the enum's storage width is fixed at two bytes, so changing its underlying
// type fails here.
static_assert(sizeof(CountryCode) == 2);

// Status records.
static_assert(FieldsAre<RadioStatusSimple, RadioFrequency, MACAddress, std::vector<Str>, int32_t, int32_t>());
// Starts with the same five members, in the same order, as RadioStatusSimple, then adds four
// doubles.
static_assert(FieldsAre<RadioStatus, RadioFrequency, MACAddress, std::vector<Str>, int32_t, int32_t, double, double,
                        double, double>());
static_assert(FieldsAre<RadioIfStatus, RadioFrequency, Str, std::vector<Str>>());
static_assert(FieldsAre<StationStatus, bool, bool, uint16_t, Encryption, RadioFrequency>());
static_assert(FieldsAre<BackhaulSTAStatus, RadioFrequency, RadioFrequency, bool, Str, uint16_t, Str>());
static_assert(FieldsAre<ScanResult, uint16_t, int32_t, Str, Str, Encryption, SecurityMode>());
// The unsigned widths fixed here (32, 64, 64, 32, 32, 16 bits after the string) bound the values
// the JSON tests read back without truncation.
static_assert(FieldsAre<DeviceInfo, int32_t, RadioFrequency, MACAddress, Str, uint32_t, uint64_t, uint64_t, uint32_t,
                        uint32_t, uint16_t>());
static_assert(FieldsAre<WPSStatus, int32_t, RadioFrequency, int32_t, bool, Str>());
static_assert(FieldsAre<ScheduleStatus, RadioFrequency, bool, int32_t>());
// Both the map's key and its value are RadioFrequency.
static_assert(FieldsAre<RadioConversionInfo, bool, std::map<RadioFrequency, RadioFrequency>>());

// Capability records.
static_assert(FieldsAre<NetworkCapability, RadioFrequency, std::set<NetworkCapability::FixedOption>,
                        std::set<NetworkCapability::DisabledOption>, std::set<SecurityMode>>());
// Besides the three option sets, the map of ChannelWidth to Channel vectors ties RadioCapability
// to Channel's layout, which is checked on its own a few lines down.
static_assert(FieldsAre<RadioCapability, RadioFrequency, std::set<RadioCapability::FixedOption>,
                        std::set<RadioCapability::DisabledOption>, std::set<RadioCapability::Flag>,
                        std::set<WirelessMode>, std::map<ChannelWidth, std::vector<Channel>>>());
static_assert(FieldsAre<GlobalCapability, bool, bool, bool>());
static_assert(FieldsAre<CountryCodeCapability, bool, std::map<CountryCode, Str>>());
// Channel is also the element type of RadioCapability's map values, so a change to it fails two
// checks.
static_assert(FieldsAre<Channel, int32_t, int32_t, std::set<ChannelWidth>, std::set<int>>());

// The nested option enumerations keep their fixed numbers.
static_assert(static_cast<int32_t>(NetworkCapability::DisabledOption::Option3) == 3);
static_assert(static_cast<int32_t>(RadioCapability::FixedOption::TransmitPower) == 0);
static_assert(static_cast<int32_t>(RadioCapability::DisabledOption::AutoSwitchDFS) == 0);
static_assert(static_cast<int32_t>(RadioCapability::DisabledOption::ReduceUSBInterference) == 1);
static_assert(static_cast<int32_t>(RadioCapability::DisabledOption::AutoSwitch5_9G) == 2);
static_assert(static_cast<int32_t>(RadioCapability::DisabledOption::Compatibility5_9G) == 3);
static_assert(static_cast<int32_t>(RadioCapability::Flag::DFSDomainETSI) == 0);

// Builds a network with three feature entries, each holding a two-address mail vector, so a copy
// has vectors nested two levels deep.
NetworkSetting ThreeBandNetwork() {
    NetworkSetting network;
    network.id = 7;
    network.name = "office";
    // Only the band and the mail list are set per entry; every other member keeps its default,
    // including the empty password.
    for (auto band : {RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz_1, RadioFrequency::Band5GHz_2}) {
        FeatureSetting feature;
        feature.radio_frequency = band;
        feature.password_rotation.notify_mails = {"a@example.com", "b@example.com"};
        network.feature_settings.push_back(feature);
    }
    return network;
}

// Changes the copy deep inside nested vectors and checks that the original keeps its values, which
// holds only if every level is copied by value.
TEST(WifiRecords, CopyIsDeep) {
    const NetworkSetting original = ThreeBandNetwork();
    NetworkSetting copy = original;
    copy.feature_settings[2].password_rotation.notify_mails[1] = "changed@example.com";
    copy.feature_settings[0].security.password = "changed";
    EXPECT_EQ(original.feature_settings[2].password_rotation.notify_mails[1], "b@example.com");
    // ThreeBandNetwork never sets a password, so the original must still hold the default empty
    // string.
    EXPECT_EQ(original.feature_settings[0].security.password, "");
    EXPECT_EQ(copy.feature_settings[2].password_rotation.notify_mails[1], "changed@example.com");

    // resize adds two default profiles, and a device goes into the second one only, so the copy
    // must deep-copy a vector inside a vector element.
    MiscSetting misc;
    misc.mac_filter_profiles.resize(2);
    misc.mac_filter_profiles[1].devices.push_back({"tv", MACAddress("00:11:22:33:44:55")});
    MiscSetting miscCopy = misc;
    miscCopy.mac_filter_profiles[1].devices[0].name = "radio";
    // Growing the copy's device list must leave the original at one device, which the ASSERT below
    // checks before indexing.
    miscCopy.mac_filter_profiles[1].devices.push_back({"phone", MACAddress()});
    ASSERT_EQ(misc.mac_filter_profiles[1].devices.size(), 1u);
    EXPECT_EQ(misc.mac_filter_profiles[1].devices[0].name, "tv");
    // The MAC was not changed in the copy, so both still print the same text; the addresses are
    // compared through ToString.
    EXPECT_EQ(miscCopy.mac_filter_profiles[1].devices[0].mac_address.ToString(),
              misc.mac_filter_profiles[1].devices[0].mac_address.ToString());
}

// Value-initialization with {} must give zero numbers, empty containers and each enum's default
// enumerator.
TEST(WifiRecords, DefaultsAreZeroAndEmpty) {
    const NetworkSetting network{};
    EXPECT_EQ(network.id, 0);
    EXPECT_TRUE(network.feature_settings.empty());
    // feature_setting_sc is a separate member from the feature_settings vector, and it defaults
    // its band to SmartConnect, not to the enum's first value.
    EXPECT_FALSE(network.feature_setting_sc.schedule.reset_valid_for);
    EXPECT_EQ(network.feature_setting_sc.radio_frequency, RadioFrequency::SmartConnect);
    const StationSetting station{};
    // A default bssid must print the same as a default-constructed MACAddress.
    EXPECT_EQ(station.bssid.ToString(), MACAddress().ToString());
    const CountryCodeSetting country{};
    EXPECT_EQ(country.country_code, CountryCode::AD);
}

// std::set removes repeats and orders by the enum's value. With Band5GHz_2 listed twice the set
// holds two elements, and Band2_4GHz must come first, so it has the smaller value.
TEST(WifiRecords, BandSetsAreOrderedWithoutRepeats) {
    BackhaulSetting backhaul;
    backhaul.radio_frequencies = {RadioFrequency::Band5GHz_2, RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz_2};
    ASSERT_EQ(backhaul.radio_frequencies.size(), 2u);
    EXPECT_EQ(*backhaul.radio_frequencies.begin(), RadioFrequency::Band2_4GHz);

    MeshInfo mesh;
    // The same holds for models: HX7840 listed twice leaves two elements, HX1410BN first.
    mesh.connected_models = {SupportedModel::HX7840, SupportedModel::HX1410BN, SupportedModel::HX7840};
    EXPECT_EQ(std::vector<SupportedModel>(mesh.connected_models.begin(), mesh.connected_models.end()),
              (std::vector<SupportedModel>{SupportedModel::HX1410BN, SupportedModel::HX7840}));
}

}  // namespace
