/*
 * Checks JsonSerializer against a golden JSON fixture and against edited copies of it. Golden()
 * parses fixtures/golden.json once. Each GoldenCase pairs a record kind's key in that file with
 * closures that write a default and a fully filled record and, for readable kinds, read a document
 * and write it back. Write and ReadWrite pass results through text so that integer kinds compare
 * equal. ErrorOf runs an action and reduces a RuntimeError to its message text, which the error
 * tests compare exactly: which key fails first, and that rejected input values never appear in the
 * message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include "sample_records.hpp"
#include "support/files.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::records;
using KEST::Wifi::RuntimeError;
using KEST::Wifi::Daemon::JsonSerializer;

// A parse failure is logged as a non-fatal test failure and the value is still returned, so the
// calling test goes on and fails at its own comparisons.
Json::Value Parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        ADD_FAILURE() << "bad JSON in test: " << errors;
    }
    return value;
}

// Through text and back, so that a written unsigned 0 and a parsed 0 compare
// equal (jsoncpp compares value types).
Json::Value Normalize(const Json::Value& value) { return Parse(Json::FastWriter().write(value)); }

// The function-local static parses the fixture on the first call only; every later call in every
// test returns the same parsed document. The path is built from the KEST_TEST_SOURCE_DIR macro.
const Json::Value& Golden() {
    static const Json::Value golden =
        Parse(kest::test::ReadFile(std::string(KEST_TEST_SOURCE_DIR) + "/fixtures/golden.json"));
    return golden;
}

template <typename T>
Json::Value Write(const T& value) {
    // Normalizing after Serialize makes written documents comparable with the fixture, which is
    // also parsed from text.
    return Normalize(JsonSerializer::Serialize(value));
}

template <typename T>
Json::Value ReadWrite(const Json::Value& document) {
    // Deserializes, then writes again, so a reader that loses or moves a value produces a document
    // that differs from its input.
    return Write(JsonSerializer::Deserialize<T>(document));
}

// The "default" and "full" documents of one record kind.
struct GoldenCase {
    std::string kind;
    // Null for WriteOnly cases; WritesGoldenDocuments checks it before calling.
    std::function<Json::Value()> writeDefault;
    std::function<Json::Value()> writeFull;
    // Reads a document and writes it again; empty for the write-only records.
    std::function<Json::Value(const Json::Value&)> readWrite;
};

template <typename T>
GoldenCase Both(const std::string& kind, T full) {
    // The default closure writes a value-initialized T; full is captured by value, so the closure
    // keeps its own copy after Both returns.
    return {kind, [] { return Write(T{}); }, [full] { return Write(full); }, ReadWrite<T>};
}

template <typename T>
GoldenCase WriteOnly(const std::string& kind, T full) {
    // With writeDefault and readWrite both empty, only the fixture's "full" entry is compared for
    // these kinds.
    return {kind, nullptr, [full] { return Write(full); }, nullptr};
}

// "backhaul_setting" appears twice: BackhaulSetting and BackhaulSTASetting must write and read the
// same golden document. The status records and scan results are written only.
std::vector<GoldenCase> GoldenCases() {
    return {
        Both("global_data", FullGlobalData()),
        Both("radio_setting", FullRadioSetting()),
        Both("network_setting", FullNetworkSetting()),
        Both("misc_setting", FullMiscSetting()),
        Both("wps_setting", FullWPSSetting()),
        Both("station_setting", FullStationSetting()),
        Both("backhaul_setting", FullBackhaul<BackhaulSetting>()),
        Both("backhaul_setting", FullBackhaul<BackhaulSTASetting>()),
        Both("device_info", FullDeviceInfo()),
        WriteOnly("radio_status", FullRadioStatus()),
        WriteOnly("radio_status_simple", FullRadioStatusSimple()),
        WriteOnly("station_status", FullStationStatus()),
        WriteOnly("backhaul_sta_status", FullBackhaulSTAStatus()),
        WriteOnly("scan_result", FullScanResult()),
    };
}

// ASSERT_TRUE inside the loop returns from the whole test body, so a kind missing from the fixture
// stops the remaining cases too. The styled dump after << is built only when a comparison fails.
TEST(WifiJsonSerializer, WritesGoldenDocuments) {
    for (const auto& c : GoldenCases()) {
        SCOPED_TRACE(c.kind);
        const Json::Value& golden = Golden()[c.kind];
        ASSERT_TRUE(golden.isObject());
        EXPECT_EQ(c.writeFull(), golden["full"]) << c.writeFull().toStyledString();
        if (c.writeDefault) {
            EXPECT_EQ(c.writeDefault(), golden["default"]) << c.writeDefault().toStyledString();
        }
    }
}

// Write-only kinds are skipped; each readable kind must turn both its variants back into identical
// documents.
TEST(WifiJsonSerializer, ReadsGoldenDocumentsBack) {
    for (const auto& c : GoldenCases()) {
        if (!c.readWrite) continue;
        SCOPED_TRACE(c.kind);
        for (const char* variant : {"default", "full"}) {
            const Json::Value& document = Golden()[c.kind][variant];
            EXPECT_EQ(c.readWrite(document), document) << variant;
        }
    }
}

TEST(WifiJsonSerializer, ReadsFieldsIntoTheirMembers) {
    // Spot checks of values that a symmetric mix-up of two keys would swap.
    const auto network = JsonSerializer::Deserialize<NetworkSetting>(Golden()["network_setting"]["full"]);
    // The indexes below need exactly two feature entries in the full fixture.
    ASSERT_EQ(network.feature_settings.size(), 2u);
    EXPECT_EQ(network.feature_settings[0].security.ip, "10.0.0.2");
    EXPECT_EQ(network.feature_settings[0].security.password, "radius-secret");
    EXPECT_EQ(network.feature_settings[1].password_rotation.notify_mails, std::vector<std::string>{"only@example.com"});
    // pwd_key_rotation and dtim hold different numbers (3600 and 3), so reading one key into the
    // other member would fail one of these checks.
    EXPECT_EQ(network.feature_setting_sc.advanced_option.pwd_key_rotation, 3600);
    EXPECT_EQ(network.feature_setting_sc.advanced_option.dtim, 3);
    EXPECT_TRUE(network.feature_setting_sc.advanced_option.disable_802_11v);
    EXPECT_FALSE(network.feature_setting_sc.advanced_option.enable_extended_nss);

    const auto global = JsonSerializer::Deserialize<GlobalData>(Golden()["global_data"]["full"]);
    EXPECT_EQ(global.GetLogLevel(), LogLevel::Debug);
    EXPECT_EQ(global.GetCountryCodeSetting().country_code, CountryCode::US);
    EXPECT_EQ(global.GetDefaultModel(), SupportedModel::HX7840);
    EXPECT_TRUE(global.IsMeshNetworkRE());
    EXPECT_TRUE(global.IsBackhaulSwapped());

    const auto wps = JsonSerializer::Deserialize<WPSSetting>(Golden()["wps_setting"]["full"]);
    EXPECT_EQ(wps.main_network.network_id, 1);
    EXPECT_EQ(wps.main_network.radio_frequency, RadioFrequency::Band5GHz_1);
    EXPECT_TRUE(wps.ap_pin.enable);
    EXPECT_EQ(wps.ap_pin.pin, "12345670");

    const auto device = JsonSerializer::Deserialize<DeviceInfo>(Golden()["device_info"]["full"]);
    // These are the largest values of 64-, 32- and 16-bit unsigned types, so any narrowing or
    // signed read would change them.
    EXPECT_EQ(device.tx_bytes, 18446744073709551615ull);
    EXPECT_EQ(device.associate_up_time, 4294967295u);
    EXPECT_EQ(device.signal_quality, 65535);
}

// The kinds are checked on Serialize's direct output, before any trip through text, because the
// kind itself is what is under test.
TEST(WifiJsonSerializer, NumberKinds) {
    // DeviceInfo's counters are unsigned in JSON; the other records' numbers
    // and the status records' signal quality are signed integers.
    const Json::Value device = JsonSerializer::Serialize(FullDeviceInfo());
    for (const char* key : {"associate_up_time", "maximum_rate", "current_rate", "signal_quality", "tx_bytes"}) {
        EXPECT_EQ(device[key].type(), Json::uintValue) << key;
    }
    // network_id in the same record is signed, so the unsigned kind applies to the counters only.
    EXPECT_EQ(device["network_id"].type(), Json::intValue);
    EXPECT_EQ(JsonSerializer::Serialize(FullScanResult())["signal_quality"].type(), Json::intValue);
    EXPECT_EQ(JsonSerializer::Serialize(FullStationStatus())["signal_quality"].type(), Json::intValue);
    EXPECT_EQ(JsonSerializer::Serialize(FullRadioSetting())["channel"].type(), Json::intValue);
    // The rates in RadioStatus are doubles and must be written as reals.
    EXPECT_EQ(JsonSerializer::Serialize(FullRadioStatus())["rate_tx"].type(), Json::realValue);
}

// The full record sets reset_valid_for, yet the writer leaves the key out, and reading back gives
// false in the Smart Connect entry and in every per-band entry. valid_for_hours still survives as
// 12.
TEST(WifiJsonSerializer, ScheduleResetRequestIsNeverStored) {
    const NetworkSetting network = FullNetworkSetting();
    ASSERT_TRUE(network.feature_setting_sc.schedule.reset_valid_for);
    const Json::Value json = JsonSerializer::Serialize(network);
    EXPECT_FALSE(json["feature_setting_sc"]["schedule"].isMember("reset_valid_for"));

    const auto back = JsonSerializer::Deserialize<NetworkSetting>(json);
    EXPECT_FALSE(back.feature_setting_sc.schedule.reset_valid_for);
    for (const auto& feature : back.feature_settings) {
        EXPECT_FALSE(feature.schedule.reset_valid_for);
    }
    EXPECT_EQ(back.feature_setting_sc.schedule.valid_for_hours, 12);
}

// An empty vector must be written as an empty array, not left out or null, and must read back
// empty.
TEST(WifiJsonSerializer, EmptyFeatureListRoundTrips) {
    NetworkSetting network = FullNetworkSetting();
    network.feature_settings.clear();
    const Json::Value json = JsonSerializer::Serialize(network);
    ASSERT_TRUE(json["feature_settings"].isArray());
    EXPECT_EQ(json["feature_settings"].size(), 0u);
    EXPECT_TRUE(JsonSerializer::Deserialize<NetworkSetting>(json).feature_settings.empty());
}

// A missing enable_extended_nss reads as true, but a missing dtim throws, so keys are not all
// optional; the first removal stays in place when the second one is tested.
TEST(WifiJsonSerializer, ExtendedNSSDefaultsToOnWhenAbsent) {
    Json::Value option = Golden()["network_setting"]["full"]["feature_setting_sc"]["advanced_option"];
    option.removeMember("enable_extended_nss");
    EXPECT_TRUE(JsonSerializer::Deserialize<AdvancedOption>(option).enable_extended_nss);

    option.removeMember("dtim");
    EXPECT_THROW(JsonSerializer::Deserialize<AdvancedOption>(option), std::exception);
}

// The repeat in the input collapses on reading, and writing follows set order, not input order.
TEST(WifiJsonSerializer, EnumSetsCollapseRepeats) {
    Json::Value backhaul = Golden()["backhaul_setting"]["full"];
    backhaul["radio_frequencies"] = Parse(R"(["Band5GHz_2", "Band2_4GHz", "Band5GHz_2"])");
    const auto read = JsonSerializer::Deserialize<BackhaulSTASetting>(backhaul);
    EXPECT_EQ(read.radio_frequencies, (std::set<RadioFrequency>{RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz_2}));
    EXPECT_EQ(Write(read)["radio_frequencies"], Parse(R"(["Band2_4GHz", "Band5GHz_2"])"));
}

// The extra key must be skipped on reading, so the round trip equals the unmodified golden
// document.
TEST(WifiJsonSerializer, UnknownKeysAreIgnored) {
    Json::Value wps = Golden()["wps_setting"]["full"];
    wps["future_key"] = Parse(R"({"nested": [1, 2]})");
    EXPECT_EQ(ReadWrite<WPSSetting>(wps), Golden()["wps_setting"]["full"]);
}

// A RuntimeError must also carry code value 2. Cutting at the last ": " drops the category text
// while keeping the message's own earlier ": ", so "...: XX: <category>" becomes "...: XX". Other
// exceptions are labelled, so a wrong exception type shows up in the comparison.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code().value(), 2);
        // what() is the message, ": " and the category's text.
        const std::string what = e.what();
        return what.substr(0, what.rfind(": "));
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

// Writing an enum value that has no name fails with a message that ends in the number; a named
// value such as Error is written as its name.
TEST(WifiJsonSerializer, EnumValuesWithoutName) {
    RadioSetting radio = FullRadioSetting();
    radio.transmit_power = static_cast<TransmitPower>(3);
    EXPECT_EQ(ErrorOf([&] { JsonSerializer::Serialize(radio); }),
              "Failed to Convert enum class [N4KEST4Wifi4Util13TransmitPowerE] to string: 3");

    radio.transmit_power = TransmitPower::Error;
    EXPECT_EQ(JsonSerializer::Serialize(radio)["transmit_power"].asString(), "Error");

    GlobalData global = FullGlobalData();
    // The same failure comes from a value nested behind GlobalData's setter.
    global.SetCountryCodeSetting(CountryCodeSetting{static_cast<CountryCode>(198)});
    EXPECT_EQ(ErrorOf([&] { JsonSerializer::Serialize(global); }),
              "Failed to Convert enum class [N4KEST4Wifi11CountryCodeE] to string: 198");
}

// Names must match exactly: case and trailing spaces matter. Any named enumerator reads, including
// MaxCountryCode.
TEST(WifiJsonSerializer, EnumNamesAreExact) {
    struct Case {
        std::string countryCode;
        std::string error;  // empty: reads
    };
    const std::vector<Case> cases = {
        {"MaxCountryCode", ""},  // the country check is not the serializer's
        {"JP", ""},
        {"us", "Failed to convert string to enum class [N4KEST4Wifi11CountryCodeE]: us"},
        {"US ", "Failed to convert string to enum class [N4KEST4Wifi11CountryCodeE]: US "},
    };
    for (const auto& c : cases) {
        Json::Value global = Golden()["global_data"]["full"];
        global["country_code"] = c.countryCode;
        if (c.error.empty()) {
            // For accepted names, converting the value back to text must give the same name.
            EXPECT_EQ(Util::EnumToString(JsonSerializer::Deserialize<GlobalData>(global).GetCountryCodeSetting().country_code),
                      c.countryCode);
        } else {
            EXPECT_EQ(ErrorOf([&] { JsonSerializer::Deserialize<GlobalData>(global); }), c.error);
        }
    }

    Json::Value mesh = Golden()["global_data"]["full"]["mesh_info"];
    // The rejected element appears in the message in its text form.
    mesh["connected_models"] = Parse("[2]");  // elements are taken as text
    EXPECT_EQ(ErrorOf([&] { JsonSerializer::Deserialize<MeshInfo>(mesh); }),
              "Failed to convert string to enum class [N4KEST4Wifi4Util14SupportedModelE]: 2");
}

// Read order: log_level before country_code before default_model. With bad country_code and
// default_model, the country code is reported; a bad log_level then takes precedence.
TEST(WifiJsonSerializer, KeysAreReadInOrder) {
    // With two bad keys, the first one in read order decides the error.
    Json::Value global = Golden()["global_data"]["full"];
    global["default_model"] = "HX0000";
    global["country_code"] = "XX";
    EXPECT_EQ(ErrorOf([&] { JsonSerializer::Deserialize<GlobalData>(global); }),
              "Failed to convert string to enum class [N4KEST4Wifi11CountryCodeE]: XX");
    global["log_level"] = "Verbose";
    EXPECT_EQ(ErrorOf([&] { JsonSerializer::Deserialize<GlobalData>(global); }),
              "Failed to convert string to enum class [N4KEST4Wifi4Util8LogLevelE]: Verbose");

    // Backhaul records read their bands first.
    Json::Value backhaul = Golden()["backhaul_setting"]["full"];
    // enable is removed, yet the error names the band, so the bands are read before enable.
    backhaul.removeMember("enable");
    backhaul["radio_frequencies"] = Parse(R"(["Band6GHz"])");
    EXPECT_EQ(ErrorOf([&] { JsonSerializer::Deserialize<BackhaulSetting>(backhaul); }),
              "Failed to convert string to enum class [N4KEST4Wifi4Util14RadioFrequencyE]: Band6GHz");
}

// A bad value two levels down, in the second feature entry, fails the whole read with that enum's
// message.
TEST(WifiJsonSerializer, NestedFailuresEndTheRead) {
    Json::Value network = Golden()["network_setting"]["full"];
    network["feature_settings"][1]["security"]["mode"] = "WPA9";
    EXPECT_EQ(ErrorOf([&] { JsonSerializer::Deserialize<NetworkSetting>(network); }),
              "Failed to convert string to enum class [N4KEST4Wifi4Util12SecurityModeE]: WPA9");

    Json::Value station = Golden()["station_setting"]["full"];
    station["bssid"] = "not a mac";
    // Only the exception type is checked for a malformed MAC and for an array in place of an
    // object.
    EXPECT_THROW(JsonSerializer::Deserialize<StationSetting>(station), std::exception);

    Json::Value misc = Golden()["misc_setting"]["full"];
    misc["mac_filter_global"] = Json::Value(Json::arrayValue);  // an array where an object belongs
    EXPECT_THROW(JsonSerializer::Deserialize<MiscSetting>(misc), std::exception);
}

// Each record reader rejects a non-object with its own fixed message; GlobalData's message names
// log level.
TEST(WifiJsonSerializer, RecordsRejectNonObjects) {
    const std::vector<std::pair<std::function<void(const Json::Value&)>, std::string>> cases = {
        {[](const Json::Value& v) { JsonSerializer::Deserialize<NetworkSetting>(v); }, "Failed to deserialize to network setting."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<FeatureSetting>(v); }, "Failed to deserialize to feature setting."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<Security>(v); }, "Failed to deserialize to security."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<Schedule>(v); }, "Failed to deserialize to schedule."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<MACFilter>(v); }, "Failed to deserialize to mac filter."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<PasswordRotation>(v); }, "Failed to deserialize to password rotation."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<AdvancedOption>(v); }, "Failed to deserialize to advanced option."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<RadioSetting>(v); }, "Failed to deserialize to radio setting."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<BackhaulSetting>(v); }, "Failed to deserialize to backhaul setting."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<BackhaulSTASetting>(v); }, "Failed to deserialize to backhaul sta setting."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<MACFilterDevice>(v); }, "Failed to deserialize to mac filter device."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<MACFilterProfile>(v); }, "Failed to deserialize to mac filter profile."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<MACFilterGlobal>(v); }, "Failed to deserialize to mac filter global."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<MiscSetting>(v); }, "Failed to deserialize to misc setting."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<GlobalData>(v); }, "Failed to deserialize to log level."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<StationSetting>(v); }, "Failed to deserialize to station setting."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<WPSSetting>(v); }, "Failed to deserialize to wps setting."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<MeshInfo>(v); }, "Failed to deserialize to mesh info."},
        {[](const Json::Value& v) { JsonSerializer::Deserialize<DeviceInfo>(v); }, "Failed to deserialize to device info."},
    };
    // A secret-looking string and an array must not reach the text.
    const std::vector<Json::Value> notObjects = {Json::Value("hunter2-password"), Parse(R"(["hunter2-password"])"),
                                                 Json::Value(), Json::Value(7)};
    // 19 readers times 4 non-object values gives 76 checks, each expecting the exact fixed
    // message, so the input text never appears in it.
    for (const auto& [read, message] : cases) {
        for (const auto& value : notObjects) {
            EXPECT_EQ(ErrorOf([&] { read(value); }), message);
        }
    }
}

// A list reader rejects a non-array by naming the value's type and its size(). For an object,
// size() is its member count (6 here). For a string or bool, jsoncpp's size() is 0, so "s3cret"
// reports 0 and its length is not revealed.
TEST(WifiJsonSerializer, ListsRejectNonArraysWithoutQuotingThem) {
    const Json::Value network = Golden()["network_setting"]["full"];  // an object with 6 members
    const std::string error = ErrorOf([&] { JsonSerializer::Deserialize<std::vector<NetworkSetting>>(network); });
    EXPECT_EQ(error, "Invalid Json value in Deserialize: object value of size 6");

    EXPECT_EQ(ErrorOf([] { JsonSerializer::Deserialize<std::vector<StationSetting>>(Json::Value("s3cret")); }),
              "Invalid Json value in Deserialize: string value of size 0");
    EXPECT_EQ(ErrorOf([] { JsonSerializer::Deserialize<std::vector<std::string>>(Json::Value(true)); }),
              "Invalid Json value in Deserialize: bool value of size 0");
}

// Elements are read in array order, so the full station comes first and the default one, with an
// empty essid, second.
TEST(WifiJsonSerializer, ListsReadEveryElementInOrder) {
    Json::Value list(Json::arrayValue);
    list.append(Golden()["station_setting"]["full"]);
    list.append(Golden()["station_setting"]["default"]);
    const auto stations = JsonSerializer::Deserialize<std::vector<StationSetting>>(list);
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0].essid, "Uplink");
    EXPECT_EQ(stations[1].essid, "");

    // One bad element fails the whole list with that element's record message.
    list.append(Json::Value("third"));
    EXPECT_EQ(ErrorOf([&] { JsonSerializer::Deserialize<std::vector<StationSetting>>(list); }),
              "Failed to deserialize to station setting.");

    // An empty array reads as an empty vector; plain strings are read as they are.
    EXPECT_TRUE(JsonSerializer::Deserialize<std::vector<NetworkSetting>>(Json::Value(Json::arrayValue)).empty());
    EXPECT_EQ(JsonSerializer::Deserialize<std::vector<std::string>>(Parse(R"(["a", "b"])")),
              (std::vector<std::string>{"a", "b"}));
}

}  // namespace
