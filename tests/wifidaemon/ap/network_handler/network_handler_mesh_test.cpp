// Network handler: per-radio settings reshaped when a dual-band unit joins or
// leaves a mesh, the mesh controller's settings, topology contexts and the
// restore files of other contexts.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>

#include "handler_test_env.hpp"
#include "kestwifi/json_util.hpp"
#include "records/mesh_info.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::handler;
using KEST::Wifi::InvalidArgument;
using KEST::Wifi::MACFilterAction;
using KEST::Wifi::MACFilterGlobal;
using KEST::Wifi::MACFilterProfile;
using KEST::Wifi::WPSSetting;
using KEST::Wifi::Daemon::JsonSerializer;
using KEST::Wifi::Util::JsonUtil;
using KEST::Wifi::Util::MACAddress;
using KEST::Wifi::Util::NetworkType;
using kest::test::Exists;
using kest::test::ReadFile;

// Folder holding the handler's files; the paths of misc.json, wps.json and each
// network.json.<context> are built from it.
constexpr const char* kDir = "/usr/kest/etc/wifi/";
// Network file of the "default" context; a case removes it before Start when the handler must
// write fresh defaults instead of loading an earlier case's file.
constexpr const char* kNetworkDefault = "/usr/kest/etc/wifi/network.json.default";

// Serialises each setting into one JSON array and saves it, so a test can plant a file that the
// handler loads at its next start without passing any of the handler's input checks.
void WriteNetworks(const std::string& path, const std::vector<NetworkSetting>& networks)
{
    Json::Value array(Json::arrayValue);
    for (const auto& n : networks) array.append(JsonSerializer::Serialize(n));
    JsonUtil::SaveJsonToFile(path, array);
}

// Loads the JSON array at path and deserialises each element in order, so a test checks what
// reached the disk rather than what the handler holds in memory; an empty array yields an empty
// vector.
std::vector<NetworkSetting> ReadNetworks(const std::string& path)
{
    std::vector<NetworkSetting> out;
    for (const auto& v : JsonUtil::LoadJsonFromFile(path)) out.push_back(JsonSerializer::Deserialize<NetworkSetting>(v));
    return out;
}

// Lists the radio frequency of each per-radio setting in stored order, so a whole layout is
// compared in one assertion; a split primary gives {Band2_4GHz, Band5GHz_1, Band5GHz_2}.
std::vector<RF> Bands(const NetworkSetting& n)
{
    std::vector<RF> out;
    for (const auto& s : n.feature_settings) out.push_back(s.radio_frequency);
    return out;
}

// True when any captured syslog message contains text as a substring; an empty message list gives
// false.
bool Logged(const std::vector<std::string>& messages, const std::string& text)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// Fixture adding SetMesh, which changes the shared mesh info and radio list the handler was
// started with; the handler sees the change only when a test then calls NotifyMeshChanged or
// UpdateNetworksForMesh.
class MeshTest : public HandlerTest {
protected:
    // What the radio subject does when the unit joins or leaves a mesh: the
    // global state and the 5 GHz radio split into its two halves (or joined).
    void SetMesh(bool mesh, std::set<Model> others = {})
    {
        // A default MeshInfo stands for no mesh; in a mesh the model HX7840 is always added, so
        // SetMesh(true) with no others describes a mesh whose only model is HX7840.
        KEST::Wifi::MeshInfo info;
        if (mesh) {
            info.connected_models = others;
            info.connected_models.insert(Model::HX7840);
        }
        data_->SetMeshInfo(info);
        // In a mesh the list becomes three radios, with the 5 GHz halves on channels 36 and 149;
        // out of it the fixture's dual-band list comes back.
        if (mesh) {
            *radios_ = {Radio(RF::Band2_4GHz, WM::IEEE802_11B_G_N_AXG, CW::BandWidth20_40MHz, 6),
                        Radio(RF::Band5GHz_1, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz, 36),
                        Radio(RF::Band5GHz_2, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz, 149)};
        } else {
            *radios_ = DualBandRadios();
        }
    }
};

// ---------------------------------------------------------------------------
// Mesh reshaping

TEST_F(MeshTest, JoiningAMeshSplitsThe5GHzSettingByTheBackhaulHalf)
{
    struct Case {
        const char* what;
        std::set<Model> others;  // other models of the mesh
        bool swapped;
        bool halfOneIsCopy, halfTwoIsCopy;
    };
    // Which 5 GHz half receives a copy of the single 5 GHz setting: not swapped in a mixed mesh,
    // half one (index 1); swapped, half two (index 2); with no other model, both halves.
    for (const Case& c : {Case{"not swapped, mixed mesh", {Model::HX5730BQ}, false, true, false},
                          Case{"swapped, mixed mesh", {Model::HX5730BQ}, true, false, true},
                          Case{"pure dual-band mesh", {}, false, true, true}}) {
        // Each case restarts with no handler and no network file, so Start writes new defaults
        // rather than loading the split file of the previous case.
        handler_.reset();
        std::filesystem::remove(kNetworkDefault);
        Start(Model::HX7840, DualBandRadios(), false, c.swapped);
        NetworkSetting primary = handler_->GetNetwork(0);
        // Index 1 is the only 5 GHz setting before the split; its marked ssid shows afterwards
        // which halves were copied from it.
        primary.feature_settings[1].ssid = "Mine5";
        handler_->ModifyNetworks({primary});

        SetMesh(true, c.others);
        handler_->NotifyMeshChanged(true);
        // Read from the file, not from memory, so the check also proves the reshaped list was
        // stored.
        const NetworkSetting stored = ReadNetworks(kNetworkDefault)[0];
        ASSERT_EQ(Bands(stored), (std::vector<RF>{RF::Band2_4GHz, RF::Band5GHz_1, RF::Band5GHz_2})) << c.what;
        EXPECT_EQ(stored.feature_settings[1].ssid == "Mine5", c.halfOneIsCopy) << c.what;
        EXPECT_EQ(stored.feature_settings[2].ssid == "Mine5", c.halfTwoIsCopy) << c.what;
        if (!c.halfTwoIsCopy) {
            // The half that is not a copy gets the default per-band name with a _2 suffix and
            // starts disabled.
            EXPECT_EQ(stored.feature_settings[2].ssid, "Kestrova_456789_5G_2") << c.what;
            EXPECT_FALSE(stored.feature_settings[2].enable) << c.what;
        }
    }
}

TEST_F(MeshTest, LeavingTheMeshKeepsTheFronthaulHalf)
{
    for (const bool swapped : {false, true}) {
        handler_.reset();
        std::filesystem::remove(kNetworkDefault);
        Start(Model::HX7840, DualBandRadios(), false, swapped);
        // The unit first joins a mesh so the primary network holds three per-radio settings, one
        // per half.
        SetMesh(true, {Model::HX5730BQ});
        handler_->NotifyMeshChanged(true);
        NetworkSetting primary = handler_->GetNetwork(0);
        primary.feature_settings[1].ssid = "Half1";
        primary.feature_settings[2].ssid = "Half2";
        // Distinct half names are stored, then the handler restarts in a mesh with the three
        // radios so it loads that split file as written.
        WriteNetworks(kNetworkDefault, {primary, handler_->GetNetwork(1)});
        handler_.reset();
        Start(Model::HX7840, *radios_, true, swapped);
        // Mesh info is cleared and the dual-band radios return before the handler is told, as
        // SetMesh(false) would do.
        data_->SetMeshInfo(KEST::Wifi::MeshInfo{});
        *radios_ = DualBandRadios();
        handler_->NotifyMeshChanged(false);
        const NetworkSetting stored = ReadNetworks(kNetworkDefault)[0];
        ASSERT_EQ(Bands(stored), (std::vector<RF>{RF::Band2_4GHz, RF::Band5GHz})) << swapped;
        // The half kept as the single 5 GHz setting is half one, or half two when the backhaul is
        // swapped.
        EXPECT_EQ(stored.feature_settings[1].ssid, swapped ? "Half2" : "Half1");
    }
}

// The radios are reshaped whether or not the network file can be written:
// the networks in memory follow them, and the failure is reported.
TEST_F(MeshTest, AReshapeThatCannotBeStoredStillFollowsTheRadios)
{
    Start();
    // A directory with a child, put where misc.json stood, cannot be replaced by a file, so saving
    // during the reshape fails.
    const std::string misc = std::string(kDir) + "misc.json";  // written first
    std::filesystem::rename(misc, misc + ".kept");
    kest::test::MakeDirs(misc + "/blocker");
    *radios_ = {Radio(RF::Band2_4GHz, WM::IEEE802_11B_G_N_AXG, CW::BandWidth20_40MHz, 6),
                Radio(RF::Band5GHz_1, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz, 36),
                Radio(RF::Band5GHz_2, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40MHz, 149)};
    // The reshape is triggered directly rather than through NotifyMeshChanged, and its save error
    // surfaces as an exception.
    EXPECT_ANY_THROW(handler_->UpdateNetworksForMesh(true));
    EXPECT_EQ(Bands(handler_->GetNetwork(0)), (std::vector<RF>{RF::Band2_4GHz, RF::Band5GHz_1, RF::Band5GHz_2}));
    // The real misc.json is put back so the rest of the fixture finds its file.
    std::filesystem::remove_all(misc);
    std::filesystem::rename(misc + ".kept", misc);
}

TEST_F(MeshTest, TriBandUnitsAreNeverReshaped)
{
    const std::vector<RadioSetting> tri = {Radio(RF::Band2_4GHz, WM::IEEE802_11B_G_N_AXG, CW::BandWidth20_40MHz, 6),
                                           Radio(RF::Band5GHz_1, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz, 36),
                                           Radio(RF::Band5GHz_2, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz, 149)};
    // HX5730BQ started with three radios: neither a mesh update nor a backhaul swap may rewrite
    // its network file, compared byte for byte.
    Start(Model::HX5730BQ, tri);
    const std::string before = ReadFile(kNetworkDefault);
    handler_->UpdateNetworksForMesh(true);
    handler_->NotifyBackhaulSwapChanged(true);
    EXPECT_EQ(ReadFile(kNetworkDefault), before);
}

// ---------------------------------------------------------------------------
// Controller data

TEST_F(MeshTest, ControllerDataIsCheckedBeforeAnythingChanges)
{
    Start();
    const std::string networks = ReadFile(kNetworkDefault);
    const std::string misc = ReadFile(std::string(kDir) + "misc.json");
    const auto current = handler_->GetNetworks();
    const WPSSetting wps = JsonSerializer::Deserialize<WPSSetting>(JsonUtil::LoadJsonFromFile(std::string(kDir) + "wps.json"));
    MACFilterGlobal global = handler_->GetMACFilterGlobal();

    // Each bad input breaks one thing: a line break in an ssid, maximum_broadcast of 5, a PIN
    // ending in a newline, a profile with id 0 and no name, and network 1 sent twice.
    auto badSsid = current;
    badSsid[0].feature_setting_sc.ssid = "line\nbreak";
    auto badGlobal = global;
    badGlobal.maximum_broadcast = 5;
    auto badWps = wps;
    badWps.ap_pin.pin = "1234\n";
    const std::vector<MACFilterProfile> badProfiles = {{0, "", MACFilterAction::Deny, {}}};
    auto twice = current;
    twice.push_back(current[1]);

    EXPECT_THROW(handler_->UpdateWithMesh(badSsid, wps, global, {}), InvalidArgument);
    EXPECT_THROW(handler_->UpdateWithMesh(current, wps, badGlobal, {}), InvalidArgument);
    EXPECT_THROW(handler_->UpdateWithMesh(current, badWps, global, {}), InvalidArgument);
    EXPECT_THROW(handler_->UpdateWithMesh(current, wps, global, badProfiles), InvalidArgument);
    EXPECT_THROW(handler_->UpdateWithMesh(twice, wps, global, {}), InvalidArgument);
    // After all five rejections neither file differs, so every input is checked before anything is
    // written.
    EXPECT_EQ(ReadFile(kNetworkDefault), networks);
    EXPECT_EQ(ReadFile(std::string(kDir) + "misc.json"), misc);
}

TEST_F(MeshTest, ControllerDataReplacesNetworksWPSAndFilters)
{
    Start();
    // The new Custom network takes id 2 and is activated on bridge br-c, so its removal by the
    // controller shows in the activated IDs.
    handler_->CreateNetwork({"custom", "Office", "secret-pass"});
    handler_->ActivateNetwork({2, "br-c"});
    auto networks = handler_->GetNetworks();
    networks.pop_back();  // the controller has no network 2
    networks[0].name = "From controller";
    WPSSetting wps = JsonSerializer::Deserialize<WPSSetting>(JsonUtil::LoadJsonFromFile(std::string(kDir) + "wps.json"));
    wps.ap_pin.enable = true;
    MACFilterGlobal global = handler_->GetMACFilterGlobal();
    global.devices = {{"bad", MACAddress("02:00:00:00:00:0b")}};
    global.maximum_broadcast = 300;
    const std::vector<MACFilterProfile> profiles = {{4, "kids", MACFilterAction::Allow, {}}};

    handler_->UpdateWithMesh(networks, wps, global, profiles);
    // The file holds exactly the two networks the controller sent; network 2 is gone from disk as
    // well as from memory.
    EXPECT_EQ(ReadNetworks(kNetworkDefault).size(), 2u);
    EXPECT_EQ(handler_->GetNetwork(0).name, "From controller");
    EXPECT_TRUE(handler_->GetWPS_AP_PIN().enable);
    EXPECT_EQ(handler_->GetMACFilterGlobal().maximum_broadcast, 300);
    EXPECT_EQ(handler_->GetMACFilterProfiles().at(0).name, "kids");
    // Controller data replaces the content but leaves the current context unchanged.
    EXPECT_EQ(handler_->GetContext(), "default");
    EXPECT_TRUE(handler_->GetActivatedNetworkIDs().empty());  // network 2 went away
}

// ---------------------------------------------------------------------------
// Contexts

TEST_F(MeshTest, SwitchingToANewContextTakesThePrimaryAndGuestNetworksAlong)
{
    Start();
    handler_->CreateNetwork({"custom", "Office", "secret-pass"});
    NetworkSetting primary = handler_->GetNetwork(0);
    primary.name = "Moves along";
    handler_->ModifyNetworks({primary});
    // Both the primary network and network 2 are activated, to show that a switch clears every
    // activated ID.
    handler_->ActivateNetwork({0, "br0"});
    handler_->ActivateNetwork({2, "br-c"});  // exists only in the context being left

    kest::test::SyslogCapture log;
    ASSERT_NO_THROW(handler_->SetContext("work"));
    // No network.json.work exists yet, so the handler logs the fallback and builds the new context
    // from defaults, carrying the user's primary and guest networks along.
    EXPECT_TRUE(Logged(log.Messages(), "Failed to get network of context [work], use default."));
    EXPECT_EQ(handler_->GetContext(), "work");
    EXPECT_EQ(JsonUtil::LoadJsonFromFile(std::string(kDir) + "misc.json")["context"].asString(), "work");
    const auto stored = ReadNetworks(std::string(kDir) + "network.json.work");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "Moves along");
    EXPECT_TRUE(handler_->GetActivatedNetworkIDs().empty());
    EXPECT_EQ(ReadNetworks(kNetworkDefault).size(), 3u);  // the old context keeps its file

    // Back: the custom network of that context returns, the Primary network
    // is the one of the user.
    primary = handler_->GetNetwork(0);
    primary.name = "Changed at work";
    handler_->ModifyNetworks({primary});
    handler_->SetContext("default");
    EXPECT_EQ(handler_->GetNetworks().size(), 3u);
    EXPECT_EQ(handler_->GetNetwork(0).name, "Changed at work");

    // The current context: nothing at all.
    handler_->ActivateNetwork({0, "br0"});
    handler_->SetContext("default");
    EXPECT_EQ(handler_->GetActivatedNetworkIDs(), std::set<int>{0});
}

// A context's Custom networks come back as stored, whatever the client
// checks of today would say of them.
TEST_F(MeshTest, SwitchingContextKeepsTheStoredCustomNetworks)
{
    Start();
    NetworkSetting custom = handler_->GetNetwork(0);
    // The custom network carries values a client could not send, an 8-character WEP key and a
    // schedule of zero rather than 168 slots, written straight to the file so no handler check ran
    // on them.
    custom.id = 7;
    custom.type = KEST::Wifi::Util::NetworkType::Custom;
    custom.name = "Lab";
    custom.feature_settings[0].security = {KEST::Wifi::Util::SecurityMode::WEP, "eightchr", "", 0};  // unused
    custom.feature_settings[1].security = {KEST::Wifi::Util::SecurityMode::EnterpriseWPA2, "", "", 0};  // unused
    custom.feature_setting_sc.schedule.scheduler = "";
    WriteNetworks(std::string(kDir) + "network.json.lab", {handler_->GetNetwork(0), handler_->GetNetwork(1), custom});
    const std::string bytes = ReadFile(std::string(kDir) + "network.json.lab");

    handler_->SetContext("lab");
    ASSERT_EQ(handler_->GetNetworks().size(), 3u);
    // Comparing serialised JSON checks every field of the custom network, not just its name and
    // id.
    EXPECT_EQ(JsonSerializer::Serialize(handler_->GetNetwork(7)), JsonSerializer::Serialize(custom));
    // Loading the context does not rewrite its file.
    EXPECT_EQ(ReadFile(std::string(kDir) + "network.json.lab"), bytes);
}

TEST_F(MeshTest, ContextNamesArePlainWords)
{
    Start();
    // Rejected names: empty, a path, a dot, a space, a newline and 33 characters, while 32 letters
    // and Site_2-b pass below.
    for (const std::string& name : std::vector<std::string>{"", "../etc", "a.b", "a b", "x\n", std::string(33, 'a')}) {
        EXPECT_THROW(handler_->SetContext(name), InvalidArgument) << name;
        // GetNetworkIDs applies the same name rule, since a name also picks a file.
        EXPECT_THROW(handler_->GetNetworkIDs(name), InvalidArgument) << name;
    }
    // No rejected name changed the current context.
    EXPECT_EQ(handler_->GetContext(), "default");
    EXPECT_NO_THROW(handler_->SetContext(std::string(32, 'a')));
    EXPECT_NO_THROW(handler_->SetContext("Site_2-b"));
}

TEST_F(MeshTest, NetworkIdsComeFromTheContextFileOrTheDefaults)
{
    Start();
    handler_->CreateNetwork({"custom", "Office", "secret-pass"});
    // For the current context the IDs come from its file, including the new network 2; a context
    // without a file gets the default IDs 0 and 1.
    EXPECT_EQ(handler_->GetNetworkIDs("default"), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(handler_->GetNetworkIDs("nowhere"), (std::set<int>{0, 1}));
}

TEST_F(MeshTest, RestoreFilesOfOtherContextsAreAdoptedAtStartUp)
{
    // A tri-band unit's file for context "x": fitted to this unit's radios.
    Start();
    NetworkSetting primary = handler_->GetNetwork(0);
    handler_.reset();
    // Builds a primary with the 5 GHz setting split into two halves, as a tri-band unit would
    // store it.
    FeatureSetting half1 = primary.feature_settings[1];
    half1.radio_frequency = RF::Band5GHz_1;
    half1.ssid = "FromHalf1";
    FeatureSetting half2 = half1;
    half2.radio_frequency = RF::Band5GHz_2;
    half2.ssid = "FromHalf2";
    primary.feature_settings = {primary.feature_settings[0], half1, half2};
    WriteNetworks(std::string(kDir) + "network.json.x.restore", {primary});
    // One whose values a client could not send today (adopted as stored),
    // one whose name is not a context.
    NetworkSetting bad = primary;
    // A newline in the password fails client checks, yet this file is adopted as stored.
    bad.feature_setting_sc.security.password = "bad\npass";
    WriteNetworks(std::string(kDir) + "network.json.y.restore", {bad});
    // a.b fails the context-name rule, so this restore file is left where it is.
    WriteNetworks(std::string(kDir) + "network.json.a.b.restore", {primary});

    kest::test::SyslogCapture log;
    Start();
    // The x restore file is consumed and becomes network.json.x, fitted to the two radios with the
    // 5 GHz setting taken from half one.
    EXPECT_FALSE(Exists(std::string(kDir) + "network.json.x.restore"));
    const auto x = ReadNetworks(std::string(kDir) + "network.json.x");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(Bands(x[0]), (std::vector<RF>{RF::Band2_4GHz, RF::Band5GHz}));
    EXPECT_EQ(x[0].feature_settings[1].ssid, "FromHalf1");

    const auto y = ReadNetworks(std::string(kDir) + "network.json.y");
    ASSERT_EQ(y.size(), 1u);
    EXPECT_EQ(y[0].feature_setting_sc.security.password, "bad\npass");
    // The y restore file is removed without being set aside as .bad.
    EXPECT_FALSE(Exists(std::string(kDir) + "network.json.y.restore"));
    EXPECT_FALSE(Exists(std::string(kDir) + "network.json.y.restore.bad"));
    EXPECT_FALSE(Exists(std::string(kDir) + "network.json.a.b"));
    EXPECT_TRUE(Exists(std::string(kDir) + "network.json.a.b.restore"));
    const auto messages = log.Messages();
    // The stored password does not appear in any log message.
    EXPECT_FALSE(Logged(messages, "bad\npass"));
}

}  // namespace
