/*
 * Tests GlobalSubject, which loads or creates global.json, checks the country against the factory
 * list and the serial-number lock table, writes the board-data suffix file and notifies observers
 * subscribed to each kind of change. SetUp installs the test lock table and a default unit before
 * any subject exists, so every constructor in a test sees them; TearDown clears the table. Each
 * test builds a subject and then checks the shared GlobalData, the JSON saved on disk, the suffix
 * file, syslog lines and the order of observer calls in a journal that several observers share.
 */
#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/global_subject.hpp"
#include "global/interface_helper.hpp"
#include "info_keys.hpp"
#include "misc/log_handler.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

#include "support/files.hpp"
#include "support/syslog_capture.hpp"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace KEST::Wifi::Daemon;
using KEST::Wifi::CountryCode;
using KEST::Wifi::CountryCodeSetting;
using KEST::Wifi::MeshInfo;
using KEST::Wifi::Util::LogLevel;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SupportedModel;
using CC = CountryCode;
using SM = SupportedModel;
using Subitem = GlobalSubject::Subitem;

// Tests read this file back to see what the subject saved, or delete it first to prove that a call
// wrote nothing.
const std::string kGlobalJson = "/usr/kest/etc/wifi/global.json";
// SetUp copies the fixture list here; the count of 10 countries and names such as "Korea" or
// "Singapore" depend on that fixture.
const std::string kCountryList = "/usr/kest/etc.defaults/wifi/country_code";
// Tests seed this with "stale" or "kept" before a call, so that a later read shows whether the
// subject rewrote it or removed it.
const std::string kSuffixFile = "/usr/kest/etc/wifi/.custom_bdf_suffix";

// Test rows: a whole serial number, and 3-character codes at offset 4.
const GlobalSubject::CountryCodeLockTable kTestLocks = {
    {"1234ABC567890", SM::HX1410BN, CC::JP},
    {"ABC", SM::HX1410BN, CC::KR},
    {"ABC", SM::HX3520BN, CC::JP},
    {"IDN", SM::HX3520BN, CC::ID},
    {"USA", SM::HX7840, CC::US},
};

// Only the code is set; the other fields are value-initialised by the braces, so Validate is
// judged on the code alone.
CountryCodeSetting Country(CC code)
{
    CountryCodeSetting setting{};
    setting.country_code = code;
    return setting;
}

// Mesh({}) gives an empty model set, which the mesh tests treat as mesh operation turned off.
MeshInfo Mesh(std::set<SM> models, bool repeater = false)
{
    MeshInfo mesh{};
    mesh.connected_models = std::move(models);
    mesh.is_role_repeater = repeater;
    return mesh;
}

// A parse failure is recorded as a non-fatal test failure carrying the parser's messages, and the
// partly filled value is still returned, so the test goes on to its field checks.
Json::Value ReadJson(const std::string& path)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(kest::test::ReadFile(path));
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

// Several observers push to one journal, so a test can check the order of Notify calls across
// observers and across repeated subscriptions of the same observer.
class RecordingObserver : public GlobalObserver {
public:
    // journal_ is a reference; in each test the vector is declared before the observers, so it
    // outlives them.
    RecordingObserver(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal)
    {
    }
    void Subscribed(const std::shared_ptr<GlobalData>& data) override
    {
        ++subscribed;
        seen = data;
    }
    // The name is recorded before the throw, so a failing observer still shows in the journal;
    // ObserverFailureStopsTheChain relies on that.
    void Notify(const std::shared_ptr<GlobalData>& data) override
    {
        journal_.push_back(name_);
        seen = data;
        if (throwOnNotify) {
            throw KEST::Wifi::RuntimeError("observer %s failed", name_.c_str());
        }
    }
    // Incremented on each Subscribe call, so subscribing the same observer twice gives 2.
    int subscribed = 0;
    bool throwOnNotify = false;
    // The last data pointer handed over; compared with ptrGlobalData_ to show that observers
    // receive the shared object.
    std::shared_ptr<GlobalData> seen;

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

class GlobalSubjectTest : public ::testing::Test {
protected:
    // The lock table must be set before any GlobalSubject is built. The default unit is hx5730bq
    // with serial 2210XYZ000001, whose characters at offset 4 are "XYZ", which matches no test
    // row, so the unit is unlocked unless a test changes it.
    void SetUp() override
    {
        GlobalSubject::SetCountryCodeLocksForTesting(&kTestLocks);
        kest::test::MakeDirs("/usr/kest/etc/wifi");  // installed with the product
        // Rewritten on every SetUp because some tests delete or replace the list.
        kest::test::WriteFile(kCountryList,
                              kest::test::ReadFile(std::string(KEST_TEST_SOURCE_DIR) + "/fixtures/country_code"));
        kest::wifitest::SetPlatformModel("hx5730bq");
        kest::wifitest::SetSerialNumber("2210XYZ000001");
        kest::wifitest::SetDfsDomain(1);
    }
    // Clears the test table so that it does not apply once this fixture is done.
    void TearDown() override { GlobalSubject::SetCountryCodeLocksForTesting(nullptr); }

    // Mesh info is fixed to HX7840 as a repeater, and the defaults for level and swap differ from
    // the start-up defaults, so a test can tell file values from generated ones.
    void WriteGlobalJson(const std::string& model, const std::string& country, const std::string& level = "Debug",
                         bool swapped = true)
    {
        kest::test::WriteFile(kGlobalJson, "{\"log_level\":\"" + level + "\",\"default_model\":\"" + model +
                                               "\",\"country_code\":\"" + country +
                                               "\",\"mesh_info\":{\"connected_models\":[\"HX7840\"],"
                                               "\"is_role_repeater\":true},\"is_backhaul_swapped\":" +
                                               (swapped ? "true" : "false") + "}");
    }
};

// ---- Start-up ----

TEST_F(GlobalSubjectTest, StartWithoutGlobalJsonWritesDefaults)
{
    // Started before construction so that the start-up message is captured.
    kest::test::SyslogCapture syslog;
    GlobalSubject subject;
    const Json::Value json = ReadJson(kGlobalJson);
    EXPECT_EQ(json["log_level"].asString(), "Information");
    EXPECT_EQ(json["default_model"].asString(), "HX5730BQ");
    EXPECT_EQ(json["country_code"].asString(), "US");
    EXPECT_FALSE(json["is_backhaul_swapped"].asBool());
    EXPECT_TRUE(json["mesh_info"]["connected_models"].empty());
    EXPECT_FALSE(json["mesh_info"]["is_role_repeater"].asBool());
    // A missing file is reported the same way as an empty or corrupted one.
    EXPECT_TRUE(syslog.WaitFor("Generate default config: /usr/kest/etc/wifi/global.json, error: file is empty or "
                               "corrupted."));
    // rfind(prefix, 0) == 0 is a starts-with test; at least one start-up message must carry the
    // source prefix at position 0.
    bool prefixed = false;
    for (const auto& m : syslog.Messages()) {
        prefixed |= m.rfind("global/global_subject:", 0) == 0 && m.find("Generate default config") != std::string::npos;
    }
    EXPECT_TRUE(prefixed);
}

TEST_F(GlobalSubjectTest, StartKeepsFileValuesButThePlatformModel)
{
    // The file names HX1410BN, but the platform model is hx5730bq; the subject replaces the model
    // with the platform's upper-case name and saves it, while log level, country, swap and mesh
    // come from the file.
    WriteGlobalJson("HX1410BN", "DE");
    GlobalSubject subject;
    const GlobalData& data = *subject.ptrGlobalData_;
    EXPECT_EQ(data.GetDefaultModel(), SM::HX5730BQ);
    EXPECT_EQ(data.GetLogLevel(), LogLevel::Debug);
    EXPECT_EQ(data.GetCountryCodeSetting().country_code, CC::DE);
    EXPECT_TRUE(data.IsBackhaulSwapped());
    EXPECT_TRUE(data.GetMeshInfo().is_role_repeater);
    EXPECT_EQ(data.GetMeshInfo().connected_models, (std::set<SM>{SM::HX7840}));
    EXPECT_EQ(ReadJson(kGlobalJson)["default_model"].asString(), "HX5730BQ");
}

TEST_F(GlobalSubjectTest, StartWithCountryOutsideTheListFallsBack)
{
    // FR is absent from the fixture list; the message prints the enum's number, 59 for FR.
    WriteGlobalJson("HX5730BQ", "FR");
    kest::test::SyslogCapture syslog;
    GlobalSubject subject;
    EXPECT_EQ(subject.ptrGlobalData_->GetCountryCodeSetting().country_code, CC::US);
    EXPECT_EQ(ReadJson(kGlobalJson)["country_code"].asString(), "US");
    EXPECT_TRUE(syslog.WaitFor("Failed to validate country code setting, fall back to default: invalid country code 59"));
}

// Offset 4 of 9876IDN000001 holds "IDN", and the row for IDN with HX3520BN gives ID, which
// overrides DE from the file and is saved.
TEST_F(GlobalSubjectTest, LockedUnitStartsInItsCountry)
{
    kest::wifitest::SetPlatformModel("hx3520bn");
    kest::wifitest::SetSerialNumber("9876IDN000001");
    WriteGlobalJson("HX3520BN", "DE");
    GlobalSubject subject;
    EXPECT_EQ(subject.ptrGlobalData_->GetCountryCodeSetting().country_code, CC::ID);
    EXPECT_EQ(ReadJson(kGlobalJson)["country_code"].asString(), "ID");
}

// Every case must make construction throw. An upper-case platform value is rejected, and a missing
// key gives an empty value in the message. For the missing list only the throw itself is checked.
TEST_F(GlobalSubjectTest, StartFailures)
{
    struct Case {
        const char* name;
        const char* kestbios;  // nullptr: key missing
        bool countryList;
        const char* messagePrefix;
    };
    const Case cases[] = {
        {"unknown model", "HX5730BQ", true, "Invalid kestbios value: HX5730BQ: "},
        {"no model", nullptr, true, "Invalid kestbios value: : "},
        {"no country list", "hx5730bq", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kestbios != nullptr) {
            kest::wifitest::SetPlatformModel(c.kestbios);
        } else {
            kest::wifitest::RemovePlatformModel();
        }
        if (!c.countryList) {
            std::filesystem::remove(kCountryList);
        }
        // ADD_FAILURE rather than FAIL, so that the loop goes on to the remaining cases.
        try {
            GlobalSubject subject;
            ADD_FAILURE() << "constructed";
        } catch (const std::exception& e) {
            if (c.messagePrefix != nullptr) {
                EXPECT_EQ(std::string(e.what()).rfind(c.messagePrefix, 0), 0u) << e.what();
                EXPECT_NE(dynamic_cast<const KEST::Wifi::RuntimeError*>(&e), nullptr);
            }
        }
        // Restored after each case because the third case deletes the list and the fixture's SetUp
        // runs only once for the loop.
        kest::test::WriteFile(kCountryList,
                              kest::test::ReadFile(std::string(KEST_TEST_SOURCE_DIR) + "/fixtures/country_code"));
    }
}

// Construction hands the shared data to the static helpers; the blocked-channel checks run after
// UpdateMeshInfo without any re-initialisation, so the helpers see the updated mesh directly.
TEST_F(GlobalSubjectTest, StartInitialisesTheStaticHelpersWithTheSharedData)
{
    GlobalSubject subject;
    EXPECT_EQ(InterfaceHelper::GetRadio(RadioFrequency::Band5GHz_2), "wifi0");
    // The filtering channel helper removes blocked channels, the other does not.
    subject.UpdateMeshInfo(Mesh({SM::HX5730BQ}));
    EXPECT_TRUE(ChannelHelperTemplate<false>::ListAllBlockedChannel(RadioFrequency::Band5GHz_1).empty());
    EXPECT_TRUE(ChannelHelperTemplate<true>::ListAllBlockedChannel(RadioFrequency::Band5GHz_1).count(144));
    EXPECT_EQ(InterfaceHelper::GetRadioFrequency("sta1"), RadioFrequency::Band5GHz_1);
}

// hx7840 alone names Band5GHz_1 "5GHz-1"; once the mesh holds HX1410BN, the same radio is logged
// as "5GHz".
TEST_F(GlobalSubjectTest, StartHandsTheSharedDataToTheLogHandler)
{
    kest::wifitest::SetPlatformModel("hx7840");
    GlobalSubject subject;
    EXPECT_EQ(LogHandler::GetStrRadioNameForLog(RadioFrequency::Band5GHz_1), "5GHz-1");
    // A mesh of dual-band units: the log handler sees the change at once.
    subject.UpdateMeshInfo(Mesh({SM::HX1410BN}));
    EXPECT_EQ(LogHandler::GetStrRadioNameForLog(RadioFrequency::Band5GHz_1), "5GHz");
}

// ---- Factory country list ----

TEST_F(GlobalSubjectTest, CountryListSkipsWhatItCannotRead)
{
    // Entries that are not two-string arrays, unknown codes and lower-case codes are skipped. DE
    // appears twice and the later name wins. MaxCountryCode parses and is listed.
    kest::test::WriteFile(kCountryList, R"([["Germany","DE"],["Nowhere","XX"],["Lower","us"],["End","MaxCountryCode"],
        ["Deutschland","DE"],"loose",["Only one"],[1,2],["United States","US"]])");
    kest::test::SyslogCapture syslog;
    GlobalSubject subject;
    const auto capability = subject.GetCountryCodeCapability();
    EXPECT_FALSE(capability.is_immutable);
    // DE maps to "Deutschland", the second entry, so a duplicate code overwrites the earlier name.
    const std::map<CC, std::string> expected = {
        {CC::DE, "Deutschland"}, {CC::US, "United States"}, {CC::MaxCountryCode, "End"}};
    EXPECT_EQ(capability.countries, expected);
    EXPECT_TRUE(syslog.WaitFor("Failed to load country: [XX, Nowhere], Failed to convert string to enum class "
                               "[N4KEST4Wifi11CountryCodeE]: XX"));
    EXPECT_TRUE(syslog.WaitFor("Failed to load country: [us, Lower]"));
    EXPECT_TRUE(syslog.WaitFor("Loaded country: [US, United States]"));
    // Listed, but beyond the last country: never valid.
    EXPECT_THROW(subject.Validate(Country(CC::MaxCountryCode)), KEST::Wifi::InvalidArgument);
}

// ---- Country lock ----

TEST_F(GlobalSubjectTest, SerialPatternMatching)
{
    // From the cases: equal strings match; otherwise the pattern matches only if its first
    // occurrence in the serial starts at offset 4. For example, with "ABCXABC567890" the search
    // finds "ABC" at 0, so it fails even though offset 4 also holds "ABC". An empty pattern is
    // found at 0 and fails unless the serial is empty too.
    GlobalSubject subject;
    struct Case {
        const char* serial;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"", "", true},
        {"1234ABC567890", "1234ABC567890", true},
        {"1234ABC567891", "1234ABC567890", false},
        {"1234ABC5678", "ABC", true},
        {"ABCXABC567890", "ABC", false},  // first occurrence is not at offset 4
        {"12ABC", "ABC", false},
        {"1234AB", "ABC", false},
        {"AB", "ABC", false},
        {"XYZ", "ABC", false},
        {"1234ABC", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subject.CheckIfSerialMatchPattern(c.serial, c.pattern), c.match) << c.serial << " / " << c.pattern;
    }
}

// The lock rows are keyed by pattern and model together; the same serial gives KR for HX1410BN and
// JP for HX3520BN.
TEST_F(GlobalSubjectTest, LockLookups)
{
    GlobalSubject subject;
    // The whole-serial row sorts first and decides, although "ABC" matches too.
    EXPECT_TRUE(subject.IsImmutableCountry("1234ABC567890", SM::HX1410BN));
    EXPECT_EQ(subject.GetImmutableCountryCode("1234ABC567890", SM::HX1410BN), CC::JP);
    EXPECT_EQ(subject.GetImmutableCountryCode("0000ABC000000", SM::HX1410BN), CC::KR);
    EXPECT_EQ(subject.GetImmutableCountryCode("0000ABC000000", SM::HX3520BN), CC::JP);
    // HX7840 has only the USA row, so the ABC serial is not locked for it.
    EXPECT_FALSE(subject.IsImmutableCountry("0000ABC000000", SM::HX7840));
    // Here "ABC" starts at offset 3, so no row applies.
    EXPECT_FALSE(subject.IsImmutableCountry("000ABC0000000", SM::HX1410BN));
    // For an unlocked pair the lookup throws RuntimeError instead of returning a default code.
    try {
        subject.GetImmutableCountryCode("0000ABC000000", SM::HX5730BQ);
        FAIL() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Not immutable country: ", 0), 0u) << e.what();
    }
}

// The capability is computed for any serial and model, not for the unit's own. The locked country
// takes its display name from the factory list, "Indonesia" for ID. An unlocked pair gives an
// empty map, not the full list.
TEST_F(GlobalSubjectTest, RemoteCapability)
{
    GlobalSubject subject;
    auto capability = subject.GetRemoteCountryCodeCapability("0000IDN000000", SM::HX3520BN);
    EXPECT_TRUE(capability.is_immutable);
    EXPECT_EQ(capability.countries, (std::map<CC, std::string>{{CC::ID, "Indonesia"}}));

    capability = subject.GetRemoteCountryCodeCapability("0000IDN000000", SM::HX5730BQ);
    EXPECT_FALSE(capability.is_immutable);
    EXPECT_TRUE(capability.countries.empty());

    // JP is locked but not in the factory list: no display name, and asking
    // does not add it to the list.
    capability = subject.GetRemoteCountryCodeCapability("0000ABC000000", SM::HX3520BN);
    EXPECT_TRUE(capability.is_immutable);
    EXPECT_EQ(capability.countries, (std::map<CC, std::string>{{CC::JP, ""}}));
    EXPECT_EQ(subject.GetCountryCodeCapability().countries.count(CC::JP), 0u);
    EXPECT_THROW(subject.Validate(Country(CC::JP)), KEST::Wifi::InvalidArgument);
}

// The unit matches the whole-serial row and so is locked to JP. global.json is deleted and the
// suffix file seeded after construction, so any write made by the queries would show up. Two
// rounds catch a first round that changes what the second one sees, such as JP being added to the
// list.
TEST_F(GlobalSubjectTest, QueriesWriteNothingAndAddNoCountry)
{
    // Locked to JP, which the factory list does not hold.
    kest::wifitest::SetPlatformModel("hx1410bn");
    kest::wifitest::SetSerialNumber("1234ABC567890");
    GlobalSubject subject;
    EXPECT_EQ(subject.ptrGlobalData_->GetCountryCodeSetting().country_code, CC::JP);
    std::filesystem::remove(kGlobalJson);
    kest::test::WriteFile(kSuffixFile, "kept");

    for (int round = 0; round < 2; ++round) {
        const auto own = subject.GetCountryCodeCapability();
        EXPECT_TRUE(own.is_immutable);
        EXPECT_EQ(own.countries, (std::map<CC, std::string>{{CC::JP, ""}}));
        const auto remote = subject.GetRemoteCountryCodeCapability("1234ABC567890", SM::HX1410BN);
        EXPECT_EQ(remote.countries, (std::map<CC, std::string>{{CC::JP, ""}}));
        EXPECT_EQ(subject.GetDefaultCountryCodeSetting(SM::HX1410BN).country_code, CC::JP);
        // The result is ignored; the call is made only to show that it has no side effects.
        subject.IsCustomBoardDataCountry();
        try {
            subject.Validate(Country(CC::JP));
            ADD_FAILURE() << "JP was entered into the country list";
        } catch (const KEST::Wifi::InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()).rfind("invalid country code ", 0), 0u) << e.what();
        }
    }
    EXPECT_FALSE(kest::test::Exists(kGlobalJson));
    EXPECT_EQ(kest::test::ReadFile(kSuffixFile), "kept");
}

// Offset 4 of 5555ABC555555 holds "ABC", which maps to KR for HX1410BN. The same serial has no row
// for HX5730BQ, so that model's default stays US.
TEST_F(GlobalSubjectTest, LockedUnitValidatesOnlyItsCountry)
{
    kest::wifitest::SetPlatformModel("hx1410bn");
    kest::wifitest::SetSerialNumber("5555ABC555555");
    GlobalSubject subject;
    EXPECT_EQ(subject.GetDefaultCountryCodeSetting(SM::HX1410BN).country_code, CC::KR);
    EXPECT_EQ(subject.GetDefaultCountryCodeSetting(SM::HX5730BQ).country_code, CC::US);
    EXPECT_NO_THROW(subject.Validate(Country(CC::KR)));
    try {
        subject.Validate(Country(CC::US));
        FAIL() << "no exception";
    } catch (const KEST::Wifi::InvalidArgument& e) {
        // A locked unit rejects any other country with the "immutable" message, even a listed one
        // such as US.
        EXPECT_EQ(std::string(e.what()).rfind("invalid immutable country code 181: ", 0), 0u) << e.what();
    }
    const auto capability = subject.GetCountryCodeCapability();
    EXPECT_TRUE(capability.is_immutable);
    EXPECT_EQ(capability.countries, (std::map<CC, std::string>{{CC::KR, "Korea"}}));
}

// SetUp's serial leaves the unit unlocked, so any listed country is valid. Values cast past the
// enum, such as 197 and 60000, are rejected and their raw number is printed.
TEST_F(GlobalSubjectTest, UnlockedUnitValidation)
{
    GlobalSubject subject;
    EXPECT_NO_THROW(subject.Validate(Country(CC::DE)));
    struct Case {
        unsigned code;
        const char* prefix;
    };
    const Case cases[] = {
        {static_cast<unsigned>(CC::FR), "invalid country code 59: "},
        {197, "invalid country code 197: "},
        {60000, "invalid country code 60000: "},
    };
    for (const auto& c : cases) {
        try {
            subject.Validate(Country(static_cast<CC>(c.code)));
            ADD_FAILURE() << c.code;
        } catch (const KEST::Wifi::InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
        }
    }
    const auto capability = subject.GetCountryCodeCapability();
    EXPECT_FALSE(capability.is_immutable);
    EXPECT_EQ(capability.countries.size(), 10u);
    EXPECT_EQ(capability.countries.at(CC::SG), "Singapore");
}

// ---- Board-data suffix ----

TEST_F(GlobalSubjectTest, BoardDataSuffixByModelAndCountry)
{
    // The suffix depends on the model and the country, and for some pairs also on the 2.4 GHz DFS
    // domain; for example, hx1410bn with US gives CE at domain 2 and no suffix at domain 1. An
    // empty suffix means that the file must be removed.
    struct Case {
        const char* kestbios;
        CC country;
        int dfsDomain;  // of the 2.4 GHz radio
        const char* suffix;  // "": no file
    };
    const Case cases[] = {
        {"hx1410bn", CC::SG, 2, "AU"}, {"hx1410bn", CC::NZ, 1, "AU"}, {"hx1410bn", CC::AU, 1, "AU"},
        {"hx1410bn", CC::LK, 2, "LK"}, {"hx1410bn", CC::US, 2, "CE"}, {"hx1410bn", CC::US, 1, ""},
        {"hx1410bn", CC::CA, 0, ""},   {"hx3520bn", CC::SG, 2, "AU"}, {"hx3520bn", CC::LK, 1, "LK"},
        {"hx3520bn", CC::CA, 1, "IC"}, {"hx3520bn", CC::DE, 2, ""},   {"hx5730bq", CC::CA, 1, "IC"},
        {"hx5730bq", CC::AU, 1, "AU"}, {"hx5730bq", CC::KR, 1, "KC"}, {"hx5730bq", CC::GB, 1, "UKCA"},
        {"hx5730bq", CC::SG, 2, ""},   {"hx7840", CC::GB, 1, "UKCA"}, {"hx7840", CC::LK, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kestbios) + " " + std::to_string(static_cast<int>(c.country)));
        kest::wifitest::SetPlatformModel(c.kestbios);
        kest::wifitest::SetDfsDomain(c.dfsDomain);
        WriteGlobalJson("HX7840", "ID");  // no case ends in ID: every update changes the country
        GlobalSubject subject;
        // Seeded after construction, so an expected suffix proves a rewrite and an expected empty
        // one proves the removal.
        kest::test::WriteFile(kSuffixFile, "stale");
        subject.UpdateCountryCode(Country(c.country));
        EXPECT_EQ(subject.GetCustomBoardDataSuffix(), c.suffix);
        EXPECT_EQ(subject.IsCustomBoardDataCountry(), std::string(c.suffix) != "");
        if (std::string(c.suffix).empty()) {
            EXPECT_FALSE(kest::test::Exists(kSuffixFile));
        } else {
            EXPECT_EQ(kest::test::ReadFile(kSuffixFile), c.suffix);
        }
    }
}

TEST_F(GlobalSubjectTest, SuffixWriteFailureIsLoggedNotThrown)
{
    kest::wifitest::SetPlatformModel("hx5730bq");
    GlobalSubject subject;
    // A directory with a child at the file's path can be neither overwritten nor removed; GB on
    // hx5730bq wants UKCA, so both the update and the explicit rewrite attempt the write, log the
    // failure and go on.
    std::filesystem::create_directories(kSuffixFile + "/blocker");  // neither writable nor removable as a file
    kest::test::SyslogCapture syslog;
    EXPECT_NO_THROW(subject.UpdateCountryCode(Country(CC::GB)));
    EXPECT_NO_THROW(subject.UpdateCustomBoardDataSuffix());
    EXPECT_TRUE(syslog.WaitFor("Failed to save custom board suffix: "));
}

// ---- Updates and observers ----

TEST_F(GlobalSubjectTest, SubscribeOrderAndCounts)
{
    // Subscribed runs on every Subscribe call, even with no items, and is handed the same shared
    // data object. Notify follows subscription order, once per subscription that lists the item,
    // so a log-level change gives a, b, a. A backhaul change with no subscribers is still saved.
    GlobalSubject subject;
    std::vector<std::string> journal;
    RecordingObserver a("a", journal), b("b", journal), none("none", journal);
    subject.Subscribe(a, {Subitem::CountryCode, Subitem::LogLevel});
    subject.Subscribe(b, {Subitem::LogLevel});
    subject.Subscribe(a, {Subitem::LogLevel});  // twice: notified twice
    subject.Subscribe(none, {});
    EXPECT_EQ(a.subscribed, 2);
    EXPECT_EQ(b.subscribed, 1);
    EXPECT_EQ(none.subscribed, 1);
    EXPECT_EQ(none.seen, subject.ptrGlobalData_);

    subject.UpdateLogLevel(LogLevel::Debug);
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b", "a"}));
    journal.clear();
    subject.UpdateCountryCode(Country(CC::DE));
    EXPECT_EQ(journal, (std::vector<std::string>{"a"}));
    journal.clear();
    subject.UpdateBackhaulSwap(true);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(ReadJson(kGlobalJson)["is_backhaul_swapped"].asBool());
}

TEST_F(GlobalSubjectTest, UnchangedValuesNeitherSaveNorNotify)
{
    // After deleting the file, setting each value to the start-up default neither saves nor
    // notifies; the first real change recreates the file and notifies once.
    GlobalSubject subject;
    std::vector<std::string> journal;
    RecordingObserver all("all", journal);
    subject.Subscribe(all, {Subitem::LogLevel, Subitem::MeshInfo, Subitem::CountryCode, Subitem::BackhaulSwap});
    std::filesystem::remove(kGlobalJson);
    subject.UpdateLogLevel(LogLevel::Information);
    subject.UpdateMeshInfo(Mesh({}));
    subject.UpdateCountryCode(Country(CC::US));
    subject.UpdateBackhaulSwap(false);
    EXPECT_FALSE(kest::test::Exists(kGlobalJson));
    EXPECT_TRUE(journal.empty());

    subject.UpdateLogLevel(LogLevel::Warning);
    EXPECT_EQ(ReadJson(kGlobalJson)["log_level"].asString(), "Warning");
    EXPECT_EQ(journal, (std::vector<std::string>{"all"}));
}

TEST_F(GlobalSubjectTest, MeshInfoNotifiesOnlyWhenMeshOperationTurns)
{
    // A mesh change notifies only when connected_models turns from empty to non-empty or back.
    // Trace: empty to two models notifies; swapping models does not; the repeater flag alone does
    // not; back to empty notifies; the flag on an empty mesh does not. Every step is still saved.
    GlobalSubject subject;
    std::vector<std::string> journal;
    RecordingObserver mesh("mesh", journal);
    subject.Subscribe(mesh, {Subitem::MeshInfo});
    struct Step {
        MeshInfo info;
        bool notified;
    };
    const Step steps[] = {
        {Mesh({SM::HX1410BN, SM::HX7840}), true},
        {Mesh({SM::HX3520BN}), false},
        {Mesh({SM::HX3520BN}, true), false},  // repeater flag alone
        {Mesh({}), true},
        {Mesh({}, true), false},
    };
    for (const auto& step : steps) {
        journal.clear();
        std::filesystem::remove(kGlobalJson);
        subject.UpdateMeshInfo(step.info);
        EXPECT_EQ(journal.size(), step.notified ? 1u : 0u);
        EXPECT_TRUE(kest::test::Exists(kGlobalJson));  // every change is saved
        EXPECT_EQ(subject.ptrGlobalData_->GetMeshInfo().connected_models, step.info.connected_models);
        EXPECT_EQ(ReadJson(kGlobalJson)["mesh_info"]["is_role_repeater"].asBool(), step.info.is_role_repeater);
    }
}

TEST_F(GlobalSubjectTest, InvalidCountryFallsBackAndStillNotifies)
{
    // FR is invalid, so the default US is stored, saved and notified, and the stale suffix file is
    // removed.
    WriteGlobalJson("HX5730BQ", "DE");
    GlobalSubject subject;
    std::vector<std::string> journal;
    RecordingObserver country("country", journal);
    subject.Subscribe(country, {Subitem::CountryCode});
    kest::test::WriteFile(kSuffixFile, "stale");
    kest::test::SyslogCapture syslog;
    subject.UpdateCountryCode(Country(CC::FR));
    EXPECT_EQ(subject.ptrGlobalData_->GetCountryCodeSetting().country_code, CC::US);
    EXPECT_EQ(ReadJson(kGlobalJson)["country_code"].asString(), "US");
    EXPECT_EQ(journal.size(), 1u);
    EXPECT_FALSE(kest::test::Exists(kSuffixFile));
    EXPECT_TRUE(syslog.WaitFor("Failed to validate country code setting, fall back to default: invalid country code 59"));

    // Falling back to the country already stored still stores, saves and notifies.
    journal.clear();
    std::filesystem::remove(kGlobalJson);
    // MaxCountryCode is invalid too; the fallback US equals the stored value, yet it is saved and
    // notified again, so the fallback path skips the unchanged check.
    subject.UpdateCountryCode(Country(CC::MaxCountryCode));
    EXPECT_EQ(journal.size(), 1u);
    EXPECT_TRUE(kest::test::Exists(kGlobalJson));
}

TEST_F(GlobalSubjectTest, ObserverFailureStopsTheChain)
{
    // The first observer's throw leaves UpdateCountryCode, and the second observer is never
    // called. GB is already saved, but no suffix file appears although GB on hx5730bq gives UKCA,
    // so the suffix step comes after notification.
    kest::wifitest::SetPlatformModel("hx5730bq");
    GlobalSubject subject;
    std::vector<std::string> journal;
    RecordingObserver first("first", journal), second("second", journal);
    first.throwOnNotify = true;
    subject.Subscribe(first, {Subitem::CountryCode});
    subject.Subscribe(second, {Subitem::CountryCode});
    EXPECT_THROW(subject.UpdateCountryCode(Country(CC::GB)), KEST::Wifi::RuntimeError);
    EXPECT_EQ(journal, (std::vector<std::string>{"first"}));
    EXPECT_EQ(ReadJson(kGlobalJson)["country_code"].asString(), "GB");  // saved before notifying
    EXPECT_FALSE(kest::test::Exists(kSuffixFile));                       // not rewritten
}

// A change that could not be stored is taken back and told to nobody, so
// that the retry after the fault is gone stores it and notifies.
TEST_F(GlobalSubjectTest, FailedSaveIsTakenBackAndTheRetryStoresAndNotifies)
{
    // A directory at the global.json path makes the save throw. Both values then remain at their
    // defaults and nobody is notified. After the directory is removed, the same calls store,
    // notify once each and save values that load back through RestoreUtils.
    GlobalSubject subject;
    std::vector<std::string> journal;
    RecordingObserver level("level", journal);
    RecordingObserver swap("swap", journal);
    subject.Subscribe(level, {Subitem::LogLevel});
    subject.Subscribe(swap, {Subitem::BackhaulSwap});
    journal.clear();
    std::filesystem::remove(kGlobalJson);
    std::filesystem::create_directories(kGlobalJson + "/blocker");
    EXPECT_ANY_THROW(subject.UpdateLogLevel(LogLevel::Debug));
    EXPECT_ANY_THROW(subject.UpdateBackhaulSwap(true));
    EXPECT_EQ(subject.ptrGlobalData_->GetLogLevel(), LogLevel::Information);
    EXPECT_FALSE(subject.ptrGlobalData_->IsBackhaulSwapped());
    EXPECT_TRUE(journal.empty());

    std::filesystem::remove_all(kGlobalJson);
    subject.UpdateLogLevel(LogLevel::Debug);
    subject.UpdateBackhaulSwap(true);
    EXPECT_EQ(journal.size(), 2u);
    const GlobalData stored = RestoreUtils::LoadFile<GlobalData>(kGlobalJson);
    EXPECT_EQ(stored.GetLogLevel(), LogLevel::Debug);
    EXPECT_TRUE(stored.IsBackhaulSwapped());
}

TEST_F(GlobalSubjectTest, LogLevelOutsideTheFourIsRefused)
{
    // Values 4, -1 and 1000 are refused with InvalidArgument, leaving the stored Information level
    // unchanged and notifying nobody; a named level such as Error is still accepted afterwards.
    GlobalSubject subject;
    std::vector<std::string> journal;
    RecordingObserver level("level", journal);
    subject.Subscribe(level, {Subitem::LogLevel});
    for (int value : {4, -1, 1000}) {
        EXPECT_THROW(subject.UpdateLogLevel(static_cast<LogLevel>(value)), KEST::Wifi::InvalidArgument) << value;
    }
    EXPECT_EQ(subject.ptrGlobalData_->GetLogLevel(), LogLevel::Information);
    EXPECT_TRUE(journal.empty());
    EXPECT_NO_THROW(subject.UpdateLogLevel(LogLevel::Error));
}

}  // namespace
