// Setup status of a node joining the mesh: the stage tables (0 to 80 percent
// for the setup), the upgrade that follows it (80 to 100), and the JSON form,
// which refuses what does not fit a member rather than storing another value.
#include <gtest/gtest.h>

#include <json/json.h>

#include <functional>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/status_ui/mesh_setup_status.hpp"
#include "kestmesh/utils/json_text.hpp"

namespace {

namespace SDK = KEST::MESH::SDK;
using SDK::Exception::InvalidArgumentException;

// Fixed identity and a signal of -61 keep every case comparable. Stage and error are cast from
// plain ints so tests can pass values that have no table entry.
SDK::Setup::WirelessSetupProgress Wireless(int stage, int error = 0)
{
    SDK::Setup::WirelessSetupProgress p;
    p.bssid = SDK::Mac("00:4b:9e:00:00:01");
    p.name = "Kitchen";
    p.serial = "2190ABC";
    p.error = static_cast<SDK::MESH_ERROR_CODE>(error);
    p.stage = static_cast<SDK::Setup::STAGE>(stage);
    p.signal_strength = -61;
    return p;
}

// Only the stage varies here; no error or signal is set.
SDK::Setup::WiredSetupProgress Wired(int stage)
{
    SDK::Setup::WiredSetupProgress p;
    p.bssid = SDK::Mac("00:4b:9e:00:00:02");
    p.name = "Hall";
    p.serial = "2190DEF";
    p.stage = static_cast<SDK::Setup::STAGE>(stage);
    return p;
}

SDK::Upgrade::NodeProgress Upgrade(const std::string& step, int percent)  // percent over the whole path
{
    SDK::Upgrade::NodeProgress u;
    u.version = "7.2-1234";
    u.step = step;
    u.totalPercent = percent;
    // The within-step percent is the node's own report; the setup status
    // must not read it.
    u.percent = (percent + 37) % 101;
    return u;
}

// The message of the InvalidArgumentException the call throws, "" if none.
std::string ThrownMessage(const std::function<void()>& call)
{
    // Only InvalidArgumentException is caught, so any other exception escapes and fails the test.
    // A call that does not throw yields "", so every find() check on it fails.
    try {
        call();
    } catch (const InvalidArgumentException& e) {
        return e.what();
    }
    return "";
}

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    // EXPECT rather than ASSERT: a text that does not parse is reported and the empty value is
    // still returned.
    EXPECT_TRUE(SDK::JsonText::FromString(text, v)) << text;
    return v;
}

Json::Value WirelessJson()
{
    // Stage 6 is a valid wireless stage (32 percent, step 5), giving a well-formed object for the
    // malformed cases to damage one key at a time.
    return SDK::WirelessMeshSetupStatus(Wireless(6)).ToJson();
}

}  // namespace

TEST(MeshSetupStatusTest, StagesGiveStepStatusAndScaledPercentage)
{
    struct Case {
        int stage;
        unsigned wireless_percentage;
        int step;
        int status;
    };
    // Wireless stages map onto 0 to 80 percent, e.g. stage 6 gives 32 and stage 13 gives 80. Stage
    // 12 falls to 0 percent with step 14 and status 8.
    const Case cases[] = {
        {0, 0, 1, 1},  {1, 0, 1, 1},  {3, 16, 2, 1}, {4, 16, 3, 1},  {5, 16, 4, 1}, {6, 32, 5, 1},
        {9, 48, 6, 1}, {12, 0, 14, 8}, {13, 80, 8, 3}, {14, 0, 9, 2},
    };
    for (const auto& c : cases) {
        const SDK::WirelessMeshSetupStatus s(Wireless(c.stage));
        EXPECT_EQ(s.percentage, c.wireless_percentage) << c.stage;
        EXPECT_EQ(s.step, c.step) << c.stage;
        EXPECT_EQ(s.status, c.status) << c.stage;
        EXPECT_EQ(s.error_code, 0) << c.stage;
        EXPECT_EQ(s.signal_strength, -61);
        EXPECT_EQ(s.name, "Kitchen");
        EXPECT_EQ(s.bssid.ToString(), "00:4b:9e:00:00:01");
        EXPECT_TRUE(s.uprgrade_version.empty());
    }
    // Wired stages have their own table: stage 11 gives 24 percent, while stage 9 gives the same
    // 48 as its wireless counterpart.
    const SDK::WiredMeshSetupStatus wired(Wired(11));
    EXPECT_EQ(wired.percentage, 24u);
    EXPECT_EQ(wired.step, 7);
    EXPECT_EQ(wired.status, 1);
    EXPECT_EQ(SDK::WiredMeshSetupStatus(Wired(9)).percentage, 48u);
    // An error code that is in the table passes through unchanged, here 13.
    EXPECT_EQ(SDK::WirelessMeshSetupStatus(Wireless(9, 13)).error_code, 13);
}

TEST(MeshSetupStatusTest, StagesAndErrorsOutsideTheTablesAreRefused)
{
    // Wired stage 3 is refused even though the wireless table maps stage 3 to 16 percent. The
    // message names the converting function with its source path and the stage value.
    EXPECT_NE(ThrownMessage([] { SDK::WiredMeshSetupStatus s(Wired(3)); })
                  .find("status_ui/mesh_setup_status:MeshWiredStageToPercentage:"),
              std::string::npos);
    EXPECT_NE(ThrownMessage([] { SDK::WiredMeshSetupStatus s(Wired(3)); })
                  .find(": Unknown STAGE [3] passed as argument"),
              std::string::npos);
    EXPECT_NE(ThrownMessage([] { SDK::WirelessMeshSetupStatus s(Wireless(11)); })
                  .find("MeshWirelessStageToPercentage:"),
              std::string::npos);
    // Error 14 is refused as setup input even though 13 is accepted above.
    EXPECT_NE(ThrownMessage([] { SDK::WirelessMeshSetupStatus s(Wireless(6, 14)); })
                  .find("MeshErrorCodeToSetupErrorCode:"),
              std::string::npos);
    EXPECT_NE(ThrownMessage([] { SDK::WirelessMeshSetupStatus s(Wireless(6, 14)); })
                  .find("Unknown MESH_ERROR_CODE [14] passed as argument"),
              std::string::npos);
    EXPECT_NE(ThrownMessage([] { SDK::StageToMeshSetupStep(static_cast<SDK::Setup::STAGE>(2)); })
                  .find("StageToMeshSetupStep:"),
              std::string::npos);
    EXPECT_NE(ThrownMessage([] { SDK::StepToMeshSetupStatus(static_cast<SDK::MESH_SETUP_STEP>(15)); })
                  .find("Unknown SETUP_STEP [15] passed as argument"),
              std::string::npos);
}

TEST(MeshSetupStatusTest, UpgradeProgressTakesOverTheLastTwentyPercent)
{
    struct Case {
        const char* step_text;
        int percent;
        int step;
        int status;
        int error;
        unsigned percentage;
    };
    const Case cases[] = {
        {"downloading", 50, 10, 4, 0, 90}, {"waiting", 0, 8, 3, 0, 80},    {"upgrading", 100, 11, 5, 0, 100},
        {"failed", 30, 14, 8, 14, 86},     {"none", 40, 0, 0, 0, 100},      {"finished", 0, 0, 0, 0, 100},
        {"canceled", 70, 12, 6, 0, 0},     {"canceling", 70, 13, 7, 0, 0}, {"no_patch_download", 60, 14, 8, 15, 0},
    };
    for (const auto& c : cases) {
        // Stage 13 is the top of the setup range, 80 percent, so the upgrade decides the rest.
        const SDK::WirelessMeshSetupStatus s(Wireless(13), Upgrade(c.step_text, c.percent));
        EXPECT_EQ(s.step, c.step) << c.step_text;
        EXPECT_EQ(s.status, c.status) << c.step_text;
        // "failed" sets error 14, the same value refused as setup input above, and
        // "no_patch_download" sets 15.
        EXPECT_EQ(s.error_code, c.error) << c.step_text;
        EXPECT_EQ(s.percentage, c.percentage) << c.step_text;
        EXPECT_EQ(s.uprgrade_version, "7.2-1234") << c.step_text;
    }
    const SDK::WiredMeshSetupStatus wired(Wired(13), Upgrade("downloading", 50));
    EXPECT_EQ(wired.percentage, 90u);

    // A step text outside the known set throws rather than leaving the setup figures in place.
    const std::string message = ThrownMessage([] { SDK::WiredMeshSetupStatus s(Wired(13), Upgrade("paused", 0)); });
    EXPECT_NE(message.find("upgradeStatusOverwrite:"), std::string::npos) << message;
    EXPECT_NE(message.find("Unrecognized upgrade step [paused] setup progress"), std::string::npos) << message;
}

TEST(MeshSetupStatusJsonTest, JsonFormReadsBackToTheSameRecord)
{
    const SDK::WirelessMeshSetupStatus s(Wireless(13), Upgrade("downloading", 50));
    const Json::Value json = s.ToJson();
    // Keys appear in alphabetical order in the expected text, and the upgrade fields show the 90
    // percent, step 10 and status 4 of the downloading case.
    EXPECT_EQ(SDK::JsonText::ToString(json),
              R"({"bssid":"00:4b:9e:00:00:01","error_code":0,"name":"Kitchen","percentage":90,)"
              R"("serial":"2190ABC","signal_strength":-61,"status":4,"step":10,"uprgrade_version":"7.2-1234"})");
    const auto back = SDK::WirelessMeshSetupStatus::FromJson(json);
    // Reading the JSON back and writing it again must give an equal value, so no member is lost or
    // changed on the way.
    EXPECT_EQ(back.ToJson(), json);
    EXPECT_EQ(back.signal_strength, -61);

    const SDK::WiredMeshSetupStatus wired(Wired(9));
    // The wired form has no signal_strength key and still round-trips.
    EXPECT_FALSE(wired.ToJson().isMember("signal_strength"));
    EXPECT_EQ(SDK::WiredMeshSetupStatus::FromJson(wired.ToJson()).ToJson(), wired.ToJson());
    // Extra keys are ignored: the wireless object serves as a wired one.
    EXPECT_EQ(SDK::WiredMeshSetupStatus::FromJson(json).percentage, 90u);
}

TEST(MeshSetupStatusJsonTest, MalformedObjectsAreRefusedWithTheirReason)
{
    struct Case {
        const char* key;
        Json::Value value;  // null: the key is removed
        const char* message;
    };
    // A null value means the key is removed, so the first case checks a missing key and the next
    // two a mistyped one; all three report "Ill-formed Json {".
    const Case cases[] = {
        {"signal_strength", Json::Value(), "Ill-formed Json {"},
        {"name", Json::Value(3), "Ill-formed Json {"},
        {"step", Json::Value("3"), "Ill-formed Json {"},
        {"bssid", Json::Value("00:4b:9e"), "Ill-formed mac address [00:4b:9e] in argument"},
        {"percentage", Json::Value(101), "Percentage should not exceed [100]"},
        {"percentage", Json::Value(-1), "Percentage should not exceed [100]"},
        // Beyond 32 bits: not cut down to 5.
        {"percentage", Json::Value(Json::Int64(4294967301LL)), "Percentage should not exceed [100]"},
        // Beyond the 16-bit members: not cut down to step 14 or error 1.
        {"step", Json::Value(65550), "Value of [step] out of range in argument"},
        {"error_code", Json::Value(65537), "Value of [error_code] out of range in argument"},
        {"status", Json::Value(-1), "Value of [status] out of range in argument"},
        {"signal_strength", Json::Value(Json::Int64(1) << 33), "Value of [signal_strength] out of range in argument"},
    };
    // Each case damages one key of a fresh valid object, so the reason found belongs to that key
    // alone.
    for (const auto& c : cases) {
        Json::Value json = WirelessJson();
        if (c.value.isNull()) {
            json.removeMember(c.key);
        } else {
            json[c.key] = c.value;
        }
        const std::string message = ThrownMessage([&json] { (void)SDK::WirelessMeshSetupStatus::FromJson(json); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.key << ": " << message;
        // Every refusal names the FromJson function with its source path, whichever check fails.
        EXPECT_NE(message.find("status_ui/mesh_setup_status:FromJson:"), std::string::npos) << message;
    }
    Json::Value ok = WirelessJson();
    // These are the upper edges: 101 is refused above, and 65535 is the largest value that fits 16
    // bits.
    ok["percentage"] = 100;
    ok["step"] = 65535;
    const auto s = SDK::WirelessMeshSetupStatus::FromJson(ok);
    EXPECT_EQ(s.percentage, 100u);
    EXPECT_EQ(s.step, 65535);
    // A JSON array is not an object and is refused with the same exception type.
    EXPECT_THROW((void)SDK::WiredMeshSetupStatus::FromJson(Parse("[]")), InvalidArgumentException);
}
