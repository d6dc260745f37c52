/*
 * Checks the mesh SDK's three compatibility rules against fixed inputs: model pairs given as
 * unique strings, firmware version pairs, and whether a remote node's Wi-Fi region fits the local
 * one. The region tests use a fixture whose SetUp installs fake local and mesh Wi-Fi clients
 * through the two client factories. Each case fills both fakes with lock flags, a local country
 * and country maps, then checks the answer. Tests also check the serial and model passed to the
 * remote query and any warning sent to syslog. Every case rewrites both fakes before calling, so
 * no case depends on the one before it.
 */
#include "kestmesh/compatibility/compatibility.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <map>
#include <stdexcept>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestwificlient/wifi_client.hpp"
#include "support/syslog_capture.hpp"

namespace KW = KEST::Wifi;
using KEST::MESH::SDK::Compatibility::ModelCompatibility;
using KEST::MESH::SDK::Compatibility::VersionCompatibility;
using KEST::MESH::SDK::Compatibility::VersionInfo;
using KEST::MESH::SDK::Compatibility::WifiCompatibility;

namespace {

// Model unique strings. The pair rules below are not symmetric, so the argument order in each case
// matters.
constexpr const char* kHX1410 = "kestrova_ipq806x_hx1410bn";
constexpr const char* kHX3520 = "kestrova_dakota_hx3520bn";
constexpr const char* kHX5730 = "kestrova_cypress_hx5730bq";
constexpr const char* kHX7840 = "kestrova_hawkeye_hx7840";

// Each case is first, second, expected. Equal unknown uniques match, and an unknown first with a
// known second matches. Two different unknowns do not match. Matching is case-sensitive, so the
// upper-case spelling counts as an unknown second unique and is refused.
TEST(ModelCompatibility, FollowsTheAsymmetricPairRules)
{
    struct Case {
        const char* first;
        const char* second;
        bool compatible;
    } cases[] = {
        {kHX1410, kHX3520, true},  {kHX3520, kHX1410, false}, {kHX7840, kHX3520, true},
        {kHX5730, kHX7840, true},  {kHX5730, kHX1410, true},  {kHX7840, kHX5730, false},
        {kHX7840, kHX1410, true},  {kHX1410, kHX7840, false}, {kHX1410, kHX5730, false},
        {kHX3520, kHX5730, false}, {"unknown_a", "unknown_a", true}, {"unknown_a", kHX3520, true},
        {"unknown_a", "unknown_b", false}, {kHX7840, "KESTROVA_IPQ806X_HX1410BN", false},
    };
    for (const auto& c : cases) {
        // Streaming the pair names the failing case in the gtest output, since all cases run in
        // one loop.
        EXPECT_EQ(ModelCompatibility::IsCompatible(c.first, c.second), c.compatible) << c.first << " / " << c.second;
    }
}

// An empty unique on either side, or both, must throw InvalidArgumentException; FAIL() catches a
// call that returns instead. Only the end of the message is fixed, so any prefix before it is
// accepted.
TEST(ModelCompatibility, EmptyUniqueIsAnInvalidArgument)
{
    for (auto pair : {std::pair<std::string, std::string>{"", kHX3520}, {kHX3520, ""}, {"", ""}}) {
        try {
            ModelCompatibility::IsCompatible(pair.first, pair.second);
            FAIL();
        } catch (const KEST::MESH::SDK::Exception::InvalidArgumentException& e) {
            EXPECT_THAT(e.what(), testing::EndsWith(": Empty unique as argument"));
        }
    }
}

// Versions are compatible when the first is greater than or equal to the second. The comparison is
// unsigned, so 0xffffffff is the largest value rather than -1, and it beats 1.
TEST(VersionCompatibility, FirstMustBeAtLeastSecond)
{
    EXPECT_TRUE(VersionCompatibility::IsCompatible(VersionInfo{5}, VersionInfo{5}));
    EXPECT_TRUE(VersionCompatibility::IsCompatible(VersionInfo{6}, VersionInfo{5}));
    EXPECT_FALSE(VersionCompatibility::IsCompatible(VersionInfo{0}, VersionInfo{1}));
    EXPECT_TRUE(VersionCompatibility::IsCompatible(VersionInfo{0xffffffffu}, VersionInfo{1}));  // unsigned
}

// In-process Wi-Fi clients answering from fixed facts.
using Countries = std::map<KW::CountryCode, std::string>;

// Turns a plain integer into the client's country code type, so the integer constants below can
// key country maps and set the local country.
KW::CountryCode CC(int v) { return static_cast<KW::CountryCode>(v); }

constexpr int kUS = 181;
constexpr int kJP = 90;
constexpr int kDE = 45;

// Local client fake that returns the stored setting and capability. With fail set, the setting
// query throws, and ClientFailuresReachTheCaller uses this to show the error is not caught.
struct FakeLocal : KW::WifiClient {
    KW::CountryCodeSetting setting{};
    KW::CountryCodeCapability capability{};
    bool fail = false;
    KW::CountryCodeSetting GetCountryCodeSetting() override
    {
        if (fail) throw std::runtime_error("Wi-Fi service unreachable");
        return setting;
    }
    KW::CountryCodeCapability GetCountryCodeCapability() override { return capability; }
};

// Mesh client fake that records the serial and model of the last remote query and returns the
// stored capability. The model starts at -100, so a query that never happened stays distinct from
// any real model value.
struct FakeMesh : KW::WifiClientForMesh {
    KW::CountryCodeCapability capability{};
    std::string askedSerial;
    int askedModel = -100;
    KW::CountryCodeCapability GetRemoteCountryCodeCapability(const std::string& serial,
                                                             const KW::Util::SupportedModel& model) override
    {
        askedSerial = serial;
        askedModel = static_cast<int>(model);
        return capability;
    }
};

// SetUp builds fresh fakes and installs them as the factory instances before every test, so a test
// never starts from another test's fake state.
class RegionCheck : public testing::Test {
protected:
    void SetUp() override
    {
        local = std::make_shared<FakeLocal>();
        mesh = std::make_shared<FakeMesh>();
        KW::WifiClientFactory::SetInstance(local);
        KW::WifiClientFactoryForMesh::SetInstance(mesh);
    }
    // Sets the local lock flag, current country and map, and the remote lock flag and map. Each
    // capability is brace-built from its locked flag followed by its country map.
    void Set(bool localLocked, int localCode, Countries localMap, bool remoteLocked, Countries remoteMap)
    {
        local->setting.country_code = CC(localCode);
        local->capability = {localLocked, std::move(localMap)};
        mesh->capability = {remoteLocked, std::move(remoteMap)};
    }
    std::shared_ptr<FakeLocal> local;
    std::shared_ptr<FakeMesh> mesh;
};

// If the remote is unlocked, the answer is true whatever the local side holds. If only the remote
// is locked, the local current country must be a key in the remote map. If both are locked, the
// local entries must be found in the remote map with the same code and name. Extra remote entries
// after them are allowed, a shorter remote map is not, and an empty local map passes.
TEST_F(RegionCheck, DecidesByTheLockedFlagsAndCountries)
{
    const Countries us = {{CC(kUS), "United States"}};
    const Countries jp = {{CC(kJP), "Japan"}};
    const Countries usJp = {{CC(kJP), "Japan"}, {CC(kUS), "United States"}};
    struct Case {
        const char* what;
        bool localLocked;
        int localCode;
        Countries localMap;
        bool remoteLocked;
        Countries remoteMap;
        bool compatible;
    } cases[] = {
        {"both unlocked, any countries", false, kDE, {}, false, jp, true},
        {"local locked, remote unlocked", true, kJP, jp, false, us, true},
        {"remote locked to the local country", false, kUS, {}, true, us, true},
        {"remote locked to another country", false, kUS, {}, true, jp, false},
        {"remote list holds the local country", false, kUS, {}, true, usJp, true},
        {"both locked, same list", true, kUS, us, true, us, true},
        {"both locked, remote has more after", true, kJP, jp, true, usJp, true},
        {"both locked, different country", true, kUS, us, true, jp, false},
        {"both locked, same code other name", true, kUS, us, true, {{CC(kUS), "USA"}}, false},
        {"both locked, remote shorter", true, kJP, usJp, true, jp, false},
        {"both locked, local list empty", true, kUS, {}, true, jp, true},
    };
    for (auto& c : cases) {
        Set(c.localLocked, c.localCode, c.localMap, c.remoteLocked, c.remoteMap);
        // Every case queries the same serial and model, so the checks after the loop describe the
        // last call.
        EXPECT_EQ(WifiCompatibility::IsRegionCompatibleWithLocal("REMOTE1", kHX7840), c.compatible) << c.what;
    }
    // 3 is the Wi-Fi model enum value of kHX7840, passed on unchanged to the remote query.
    EXPECT_EQ(mesh->askedSerial, "REMOTE1");
    EXPECT_EQ(mesh->askedModel, 3);
}

// A locked remote with an empty country map is refused even though the local side is unlocked, and
// exactly one warning naming the serial is logged. 2 is the Wi-Fi model enum value of kHX5730.
TEST_F(RegionCheck, EmptyRemoteListOfALockedRemoteIsRefusedAndLogged)
{
    kest::test::SyslogCapture log;
    Set(false, kUS, {}, true, {});
    EXPECT_FALSE(WifiCompatibility::IsRegionCompatibleWithLocal("SER9", kHX5730));
    EXPECT_EQ(mesh->askedModel, 2);
    const auto records = log.Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level(), LOG_WARNING);
    // The number after the source tag can differ between builds, so the pattern accepts any digits
    // there.
    EXPECT_THAT(records[0].message, testing::MatchesRegex(
                                        "compatibility/compatibility:[0-9]+ Remote country code capability is empty "
                                        "for SER9, this should not happened"));
}

// The local client's exception passes through as std::runtime_error; the region check does not
// turn it into a false answer.
TEST_F(RegionCheck, ClientFailuresReachTheCaller)
{
    local->fail = true;
    EXPECT_THROW(WifiCompatibility::IsRegionCompatibleWithLocal("S", kHX1410), std::runtime_error);
}

// An unrecognized model unique makes the check answer false with a single warning. The call must
// return before reaching either Wi-Fi client.
TEST(RegionCheckUnknownModel, AnswersFalseWithoutAskingAnyClient)
{
    // No client is installed: asking one would throw.
    kest::test::SyslogCapture log;
    EXPECT_FALSE(WifiCompatibility::IsRegionCompatibleWithLocal("S", "kestrova_unknown_hx0"));
    const auto records = log.Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level(), LOG_WARNING);
    EXPECT_THAT(records[0].message,
                testing::MatchesRegex("compatibility/compatibility:[0-9]+ Received unrecognized remote unique "
                                      "\\[kestrova_unknown_hx0\\], return false on Wifi compatibility"));
}

}  // namespace
