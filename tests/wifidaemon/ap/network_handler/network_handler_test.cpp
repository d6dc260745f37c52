// Network handler: start-up, files, defaults, validation, queries, MAC lists
// and client isolation of the guest network.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "handler_test_env.hpp"
#include "misc/device_helper.hpp"
#include "kestscheduler/schedule.h"
#include "kestwifi/json_util.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::handler;
using KEST::Wifi::InvalidArgument;
using KEST::Wifi::MACFilterAction;
using KEST::Wifi::MACFilterDevice;
using KEST::Wifi::MACFilterProfile;
using KEST::Wifi::NetworkActivateInput;
using KEST::Wifi::NetworkCreateInput;
using KEST::Wifi::RangeOutOfBound;
using KEST::Wifi::Daemon::JsonSerializer;
using KEST::Wifi::Daemon::MiscSetting;
using KEST::Wifi::Util::JsonUtil;
using KEST::Wifi::Util::MACAddress;
using KEST::Wifi::Util::NetworkType;
using KEST::Wifi::Util::ScheduleMode;
using KEST::Wifi::Util::SecurityMode;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WriteFile;

// Network file of the "default" context, which the handler writes on first start and loads on
// later ones.
constexpr const char* kNetworkDefault = "/usr/kest/etc/wifi/network.json.default";

// Serialises each setting into a JSON array and saves it, planting a file the handler loads at its
// next start without passing the handler's input checks.
void WriteNetworks(const std::string& path, const std::vector<NetworkSetting>& networks)
{
    Json::Value array(Json::arrayValue);
    for (const auto& n : networks) array.append(JsonSerializer::Serialize(n));
    JsonUtil::SaveJsonToFile(path, array);
}

// Loads the JSON array at path and deserialises each element in order, so tests check the stored
// file and not the handler's memory.
std::vector<NetworkSetting> ReadNetworks(const std::string& path)
{
    std::vector<NetworkSetting> out;
    for (const auto& v : JsonUtil::LoadJsonFromFile(path)) out.push_back(JsonSerializer::Deserialize<NetworkSetting>(v));
    return out;
}

using NetworkHandlerTest = HandlerTest;

// ---------------------------------------------------------------------------
// Start-up and files

TEST_F(NetworkHandlerTest, FirstStartWritesTheDefaultsAndStartsTheActionJob)
{
    // Capture begins before Start so every start-up message is recorded.
    SyslogCapture log;
    Start();
    const auto messages = log.Messages();
    // Each of the three files is generated with exactly one "Generate default config" message and
    // gets mode 0600.
    for (const std::string file : {"/usr/kest/etc/wifi/misc.json", kNetworkDefault, "/usr/kest/etc/wifi/wps.json"}) {
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&](const std::string& m) {
                                    return m.find("Generate default config: " + file + ", error:") != std::string::npos;
                                }),
                  1)
            << file;
        EXPECT_EQ(kest::test::FileMode(file), 0600u) << file;  // the files hold passwords
    }
    // A fresh misc.json names the default context.
    EXPECT_EQ(JsonUtil::LoadJsonFromFile("/usr/kest/etc/wifi/misc.json")["context"].asString(), "default");

    const auto networks = ReadNetworks(kNetworkDefault);
    // First start stores exactly two networks, the primary with id 0 and the guest with id 1.
    ASSERT_EQ(networks.size(), 2u);
    const NetworkSetting& primary = networks[0];
    const NetworkSetting& guest = networks[1];
    EXPECT_EQ(primary.id, 0);
    EXPECT_EQ(primary.name, "Primary Network");
    EXPECT_EQ(guest.id, 1);
    EXPECT_EQ(guest.name, "Guest Network");
    // The serial number is SN0123456789: its last six characters name the network.
    EXPECT_EQ(primary.feature_setting_sc.ssid, "Kestrova_456789");
    // In the defaults only the smart-connect setting of the primary network is enabled; its
    // per-radio settings and the guest network start off.
    EXPECT_TRUE(primary.feature_setting_sc.enable);
    ASSERT_EQ(primary.feature_settings.size(), 2u);
    EXPECT_EQ(primary.feature_settings[0].ssid, "Kestrova_456789_2.4G");
    EXPECT_EQ(primary.feature_settings[1].ssid, "Kestrova_456789_5G");
    EXPECT_FALSE(primary.feature_settings[0].enable);
    EXPECT_FALSE(primary.feature_settings[1].enable);
    EXPECT_EQ(guest.feature_setting_sc.ssid, "KestrovaGuest");
    EXPECT_EQ(guest.feature_settings[0].ssid, "KestrovaGuest_2.4G");
    EXPECT_EQ(guest.feature_settings[1].ssid, "KestrovaGuest_5G");
    EXPECT_FALSE(guest.feature_setting_sc.enable);
    EXPECT_EQ(primary.feature_setting_sc.security.password, "quillmor");
    // The schedule holds 168 slots, the length Validate requires, all set to '1'.
    EXPECT_EQ(primary.feature_setting_sc.schedule.scheduler, std::string(168, '1'));

    // The only program started is the hostapd_cli action job for the global interface, which runs
    // the hook script.
    EXPECT_EQ(StubPrograms::CallLines(kStart),
              std::vector<std::string>{
                  "/sbin/start hostapd_cli ACTION=/usr/kest/etc/wifi/qca_hostapd_hook.sh IFACE=global"});
    EXPECT_TRUE(handler_->GetActivatedNetworkIDs().empty());  // no access point at start-up
}

TEST_F(NetworkHandlerTest, DefaultPasswordComesFromTheUnitWhenItHasAValidOne)
{
    // factoryLine null means the info file has no wifi_password line; expected is what
    // GeneratePassword must return.
    struct Case {
        const char* factoryLine;
        const char* expected;
    } cases[] = {
        {nullptr, "quillmor"},
        {"wifi_password=\"unit-own-pass\"\n", "unit-own-pass"},
        {"wifi_password=\"short\"\n", "quillmor"},  // not a passphrase: ignored
    };
    for (const auto& c : cases) {
        // The serial line is always written; the password line, when present, is appended after
        // it.
        std::string defaults = "serial=\"SN0123456789\"\n";
        if (c.factoryLine) defaults += c.factoryLine;
        WriteFile("/usr/kest/etc.defaults/kestinfo.conf", defaults);
        // GeneratePassword is called on a handler that was constructed but never subscribed.
        NetworkHandler handler(true);
        EXPECT_EQ(handler.GeneratePassword(), c.expected) << (c.factoryLine ? c.factoryLine : "none");
    }
}

// The last six characters of the serial number name the primary network; a
// shorter serial number is taken whole instead of stopping the start.
TEST_F(NetworkHandlerTest, ShortSerialNumbersNameTheNetworkWhole)
{
    // Traces: SN0123456789 has twelve characters, so its last six give 456789; 123456 is exactly
    // six and is used whole, as are the shorter 1234 and 7.
    struct Case {
        const char* serial;
        const char* ssid;
    } cases[] = {
        {"SN0123456789", "Kestrova_456789_2.4G"},
        {"123456", "Kestrova_123456_2.4G"},
        {"1234", "Kestrova_1234_2.4G"},
        {"7", "Kestrova_7_2.4G"},
    };
    for (const auto& c : cases) {
        WriteFile("/usr/kest/etc.defaults/kestinfo.conf", std::string("serial=\"") + c.serial + "\"\n");
        // Handler and network file go, so Start regenerates the defaults from the new serial.
        handler_.reset();
        std::filesystem::remove(kNetworkDefault);
        // A serial shorter than six characters must not make Start throw.
        ASSERT_NO_THROW(Start()) << c.serial;
        EXPECT_EQ(handler_->GetNetwork(0).feature_settings[0].ssid, c.ssid) << c.serial;
    }
}

TEST_F(NetworkHandlerTest, StoredNetworksAreFittedToTheRadios)
{
    Start();
    auto networks = handler_->GetNetworks();
    // A stored file from a tri-band layout: 2.4 GHz and both 5 GHz halves.
    NetworkSetting stored = networks[0];
    stored.enable_smart_connect = false;
    stored.feature_settings[0].ssid = "two";
    stored.feature_settings[1].radio_frequency = RF::Band5GHz_1;
    stored.feature_settings[1].ssid = "five-one";
    FeatureSetting second = stored.feature_settings[1];
    second.radio_frequency = RF::Band5GHz_2;
    second.ssid = "five-two";
    stored.feature_settings.push_back(second);
    NetworkSetting guest = networks[1];
    guest.feature_settings.erase(guest.feature_settings.begin() + 1);  // 5 GHz missing
    WriteNetworks(kNetworkDefault, {stored, guest});

    handler_.reset();
    // On this start the handler fits the stored list to the fixture's two radios.
    Start();
    const auto loaded = handler_->GetNetworks();
    ASSERT_EQ(loaded.size(), 2u);
    // The tri-band primary shrinks to two settings: its Band5GHz_1 setting becomes the Band5GHz
    // one with its ssid, and the Band5GHz_2 setting is dropped.
    ASSERT_EQ(loaded[0].feature_settings.size(), 2u);
    EXPECT_EQ(loaded[0].feature_settings[0].ssid, "two");
    EXPECT_EQ(loaded[0].feature_settings[1].radio_frequency, RF::Band5GHz);
    EXPECT_EQ(loaded[0].feature_settings[1].ssid, "five-one");  // the substitute of 5 GHz, not network 5G_2
    // The guest network missing its 5 GHz setting gets the default one back, so it too holds two.
    ASSERT_EQ(loaded[1].feature_settings.size(), 2u);
    EXPECT_EQ(loaded[1].feature_settings[1].ssid, "KestrovaGuest_5G");  // default for the missing band
    // The fitted list is what was written back.
    EXPECT_EQ(ReadNetworks(kNetworkDefault)[0].feature_settings.size(), 2u);
}

// What the user stored is what the handler holds and writes back, byte for
// byte, whatever the client-input checks would say of it today.
TEST_F(NetworkHandlerTest, StoredNetworksAreKeptAsTheUserLeftThem)
{
    struct Case {
        const char* what;
        // Each case edits the list of a fresh start in one way that client checks would reject or
        // that departs from the defaults.
        std::function<void(std::vector<NetworkSetting>&)> change;
    } cases[] = {
        {"custom network with id 7",
         [](std::vector<NetworkSetting>& n) {
             NetworkSetting custom = n[0];
             custom.id = 7;
             custom.type = NetworkType::Custom;
             custom.name = "Office";
             n.push_back(custom);
         }},
        {"unused enterprise setting with port 0",
         [](std::vector<NetworkSetting>& n) {
             n[0].feature_settings[1].security = {SecurityMode::EnterpriseWPA2, "", "", 0};
         }},
        {"unused WEP key of 8 characters",
         [](std::vector<NetworkSetting>& n) { n[0].feature_settings[0].security = {SecurityMode::WEP, "eightchr", "", 0}; }},
        {"empty schedule", [](std::vector<NetworkSetting>& n) { n[0].feature_setting_sc.schedule.scheduler = ""; }},
        {"empty guest ssid", [](std::vector<NetworkSetting>& n) { n[1].feature_setting_sc.ssid = ""; }},
        {"ssid with a line break",
         [](std::vector<NetworkSetting>& n) { n[1].feature_setting_sc.ssid = "evil\nctrl_interface=/tmp"; }},
        {"dtim 0 and a negative key rotation",
         [](std::vector<NetworkSetting>& n) {
             n[0].feature_setting_sc.advanced_option.dtim = 0;
             n[0].feature_setting_sc.advanced_option.pwd_key_rotation = -5;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole folder is wiped and rebuilt so each case begins as a first start, with no file
        // left by the previous case.
        std::filesystem::remove_all("/usr/kest/etc/wifi");
        kest::test::MakeDirs("/usr/kest/etc/wifi");
        Start();
        auto networks = handler_->GetNetworks();
        // Renaming the primary lets the check tell the stored list from regenerated defaults.
        networks[0].name = "MyHome";
        networks[0].feature_setting_sc.ssid = "MyHome";
        c.change(networks);
        // Written with WriteNetworks, so no handler check ran on the changed list.
        WriteNetworks(kNetworkDefault, networks);
        const std::string bytes = ReadFile(kNetworkDefault);

        handler_.reset();
        Start();
        // The handler neither rewrites nor sets aside the file; its bytes match what was written.
        EXPECT_EQ(ReadFile(kNetworkDefault), bytes);
        EXPECT_FALSE(Exists(std::string(kNetworkDefault) + ".bad"));
        const auto loaded = handler_->GetNetworks();
        ASSERT_EQ(loaded.size(), networks.size());
        // The last network, the appended custom one in the first case, must compare equal field by
        // field.
        EXPECT_EQ(JsonSerializer::Serialize(loaded.back()), JsonSerializer::Serialize(networks.back()));
        EXPECT_EQ(handler_->GetNetwork(0).feature_setting_sc.ssid, "MyHome");
        // The handler is destroyed before the next case wipes its folder.
        handler_.reset();
    }
}

TEST_F(NetworkHandlerTest, ARestoreFileReplacesTheStoredNetworksAndIsConsumed)
{
    Start();
    auto networks = handler_->GetNetworks();
    // The network file holds Before and the restore file Restored, so the loaded ssid shows which
    // one was taken.
    networks[0].feature_setting_sc.ssid = "Before";
    WriteNetworks(kNetworkDefault, networks);
    networks[0].feature_setting_sc.ssid = "Restored";
    networks[0].feature_setting_sc.schedule.scheduler = "";  // kept too
    WriteNetworks(std::string(kNetworkDefault) + ".restore", networks);
    // Kept byte for byte to check that the network file becomes an exact copy of the restore file.
    const std::string restored = ReadFile(std::string(kNetworkDefault) + ".restore");

    handler_.reset();
    Start();
    EXPECT_EQ(handler_->GetNetwork(0).feature_setting_sc.ssid, "Restored");
    // The network file now has the restore file's bytes, the restore file is consumed, and no .bad
    // file of either is left.
    EXPECT_EQ(ReadFile(kNetworkDefault), restored);
    EXPECT_FALSE(Exists(std::string(kNetworkDefault) + ".restore"));
    EXPECT_FALSE(Exists(std::string(kNetworkDefault) + ".restore.bad"));
    EXPECT_FALSE(Exists(std::string(kNetworkDefault) + ".bad"));
}

// Only a file that cannot be read at all is set aside and replaced.
TEST_F(NetworkHandlerTest, AnUnreadableNetworkFileBecomesBadAndDefaultsAreUsed)
{
    Start();
    // Truncated JSON that cannot be parsed at all.
    WriteFile(kNetworkDefault, "[{\"id\": 0,");
    handler_.reset();
    SyslogCapture log;
    Start();
    // The unreadable file is moved aside as .bad with its content intact, and defaults take its
    // place.
    EXPECT_EQ(ReadFile(std::string(kNetworkDefault) + ".bad"), "[{\"id\": 0,");
    EXPECT_EQ(handler_->GetNetwork(0).feature_setting_sc.ssid, "Kestrova_456789");
    EXPECT_TRUE(log.WaitFor("Generate default config: " + std::string(kNetworkDefault)));
}

// A context name that is not a plain word would name a file outside the
// folder: only the context falls back, the MAC filters stored beside it stay.
TEST_F(NetworkHandlerTest, AStoredContextThatIsNoPlainWordFallsBackAlone)
{
    Start();
    MACFilterProfile profile;
    profile.name = "Kids";
    profile.action = MACFilterAction::Deny;
    // A profile is created so misc.json holds MAC filter data beside the context.
    const int id = handler_->CreateMACFilterProfile(profile);
    Json::Value misc = JsonUtil::LoadJsonFromFile("/usr/kest/etc/wifi/misc.json");
    // A context that climbs out of the folder fails the plain-word rule.
    misc["context"] = "../../../../etc/x";
    JsonUtil::SaveJsonToFile("/usr/kest/etc/wifi/misc.json", misc);

    handler_.reset();
    Start();
    EXPECT_EQ(handler_->GetContext(), "default");
    EXPECT_EQ(handler_->GetMACFilterProfile(id).name, "Kids");
    EXPECT_FALSE(Exists("/usr/kest/etc/wifi/misc.json.bad"));
}

TEST_F(NetworkHandlerTest, ContextNamesTheNetworkFile)
{
    Start();
    // The network file is network.json. followed by the context name, inside the handler's folder.
    EXPECT_EQ(handler_->GetNetworkFilePath("default"), kNetworkDefault);
    EXPECT_EQ(handler_->GetNetworkFilePath("wds"), "/usr/kest/etc/wifi/network.json.wds");
    auto networks = handler_->GetNetworks();
    networks[0].name = "Home";
    // A network file for context wds is planted and misc.json points at that context, so the next
    // start loads it.
    WriteNetworks("/usr/kest/etc/wifi/network.json.wds", networks);
    Json::Value misc = JsonUtil::LoadJsonFromFile("/usr/kest/etc/wifi/misc.json");
    misc["context"] = "wds";
    JsonUtil::SaveJsonToFile("/usr/kest/etc/wifi/misc.json", misc);

    handler_.reset();
    Start();
    EXPECT_EQ(handler_->GetContext(), "wds");
    EXPECT_EQ(handler_->GetNetwork(0).name, "Home");
}

// ---------------------------------------------------------------------------
// Validation

TEST_F(NetworkHandlerTest, CreateInputsAreCheckedWithoutQuotingThem)
{
    Start();
    struct Case {
        std::string ssid;
        std::string password;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"Home", "12345678", nullptr},
        {"Home", std::string(63, 'p'), nullptr},
        {"Home", std::string(64, 'a'), nullptr},  // a 64-digit hex key
        {"Home", "1234567", "invalid password, length: 7"},
        {"Home", std::string(64, 'p'), "invalid password, length: 64"},
        {"Home", "pass\nword", "invalid password, length: 9"},
        {"", "12345678", "invalid ssid, length: 0"},
        {std::string(33, 's'), "12345678", "invalid ssid, length: 33"},
        {"bad\tssid", "12345678", "invalid ssid, length: 8"},
    };
    // Traces: passwords of 8 to 63 characters pass, 64 only as hex digits (a passes, p fails); an
    // ssid needs 1 to 32 characters; a newline or tab fails, and the message reports only the
    // length.
    for (const auto& c : cases) {
        const NetworkCreateInput input{"name", c.ssid, c.password};
        if (!c.error) {
            EXPECT_NO_THROW(handler_->Validate(input)) << c.ssid << "/" << c.password.size();
            continue;
        }
        try {
            handler_->Validate(input);
            ADD_FAILURE() << "accepted: " << c.error;
        } catch (const InvalidArgument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.error), std::string::npos) << what;
            // Besides the expected message, the password itself must not appear in the exception
            // text.
            if (c.password.size() > 1) {
                EXPECT_EQ(what.find(c.password), std::string::npos) << what;
            }
        }
    }
}

TEST_F(NetworkHandlerTest, NetworksAreCheckedFieldByField)
{
    Start();
    // Every case edits a copy of the default primary network, which has smart connect on.
    const NetworkSetting base = handler_->GetNetwork(0);
    struct Case {
        const char* what;
        std::function<void(NetworkSetting&)> change;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"defaults", [](NetworkSetting&) {}, nullptr},
        {"custom with id 0", [](NetworkSetting& n) { n.type = NetworkType::Custom; }, nullptr},
        {"primary with id 2", [](NetworkSetting& n) { n.id = 2; }, "invalid primary network with id: 2"},
        {"guest type on id 0", [](NetworkSetting& n) { n.type = NetworkType::Guest; }, "invalid guest network with id: 0"},
        {"error type", [](NetworkSetting& n) { n.type = NetworkType::Error; }, "invalid network type with id: 0"},
        {"custom with id 7",
         [](NetworkSetting& n) {
             // A Custom network may take an id beyond 0 and 1, while id 2 on a primary network or
             // a guest type on id 0 is rejected.
             n.type = NetworkType::Custom;
             n.id = 7;
         },
         nullptr},
        {"schedule mode", [](NetworkSetting& n) { n.feature_setting_sc.schedule.mode = ScheduleMode::Error; },
         "schedule mode is invalid, network id: 0"},
        {"167-slot week before the band check",
         [](NetworkSetting& n) {
             // One slot short of 168 together with a band that has no radio: the schedule error is
             // the one reported, so schedules are checked before bands.
             n.feature_settings[1].schedule.scheduler.pop_back();
             n.feature_settings[1].radio_frequency = RF::Band5GHz_2;
         },
         "scheduler size is not equal 168, network id: 0"},
        {"negative hours", [](NetworkSetting& n) { n.feature_settings[0].schedule.valid_for_hours = -1; },
         "valid hours is invalid, network id: 0"},
        {"band without a radio", [](NetworkSetting& n) { n.feature_settings[1].radio_frequency = RF::Band5GHz_2; },
         "invalid radio frequency: 4, with id: 0"},
        // The number of per-radio settings is left as it comes.
        {"one setting missing", [](NetworkSetting& n) { n.feature_settings.pop_back(); }, nullptr},
        {"ssid with a line break", [](NetworkSetting& n) { n.feature_setting_sc.ssid = "a\nb"; },
         "control character in ssid, password or server address, network id: 0"},
        {"line break in an unused setting",
         [](NetworkSetting& n) { n.feature_settings[1].security.password = "pass\nword"; },
         "control character in ssid, password or server address, network id: 0"},
        {"ssid of 33 bytes in use",
         [](NetworkSetting& n) {
             // With smart connect off the per-radio ssid is in use, so its 33 bytes are rejected.
             n.enable_smart_connect = false;
             n.feature_settings[0].ssid = std::string(33, 'x');
         },
         "invalid ssid, length: 33"},
        // Settings the network does not use are kept as sent.
        {"unused per-radio values under smart connect",
         [](NetworkSetting& n) {
             // Under smart connect the per-radio settings are unused, and their empty ssid,
             // enterprise setting with port 0, 8-character WEP key and dtim 0 pass; a line break
             // in an unused password was still rejected above, so the control-character check
             // covers every setting.
             n.feature_settings[0].ssid = "";
             n.feature_settings[0].security = {SecurityMode::EnterpriseWPA2, "", "", 0};
             n.feature_settings[1].security = {SecurityMode::WEP, "eightchr", "", 0};
             n.feature_settings[1].advanced_option.dtim = 0;
         },
         nullptr},
        {"unused smart-connect values without smart connect",
         [](NetworkSetting& n) {
             // Without smart connect the smart-connect setting is unused, so its empty ssid and
             // 5-character password pass.
             n.enable_smart_connect = false;
             n.feature_setting_sc.ssid = "";
             n.feature_setting_sc.security.password = "short";
         },
         nullptr},
        {"dtim 0", [](NetworkSetting& n) { n.feature_setting_sc.advanced_option.dtim = 0; }, "invalid dtim: 0"},
        {"dtim 256", [](NetworkSetting& n) { n.feature_setting_sc.advanced_option.dtim = 256; }, "invalid dtim: 256"},
        {"dtim 1 and 255",
         [](NetworkSetting& n) {
             // Bounds traced by the cases: dtim 1 and 255 pass while 0 and 256 fail; 2007 clients
             // pass while -1 and 2008 fail; key rotation 0 passes and -1 fails.
             n.feature_setting_sc.advanced_option.dtim = 255;
             n.enable_smart_connect = false;
             n.feature_settings[0].advanced_option.dtim = 1;
             n.feature_settings[1].advanced_option.dtim = 255;
         },
         nullptr},
        {"2008 clients", [](NetworkSetting& n) { n.feature_setting_sc.max_client_connection = 2008; },
         "invalid max client connection: 2008"},
        {"-1 clients", [](NetworkSetting& n) { n.feature_setting_sc.max_client_connection = -1; },
         "invalid max client connection: -1"},
        {"2007 clients", [](NetworkSetting& n) { n.feature_setting_sc.max_client_connection = 2007; }, nullptr},
        {"negative key rotation", [](NetworkSetting& n) { n.feature_setting_sc.advanced_option.pwd_key_rotation = -1; },
         "invalid key rotation interval: -1"},
        {"no key rotation", [](NetworkSetting& n) { n.feature_setting_sc.advanced_option.pwd_key_rotation = 0; },
         nullptr},
        {"short passphrase", [](NetworkSetting& n) { n.feature_setting_sc.security.password = "secret1"; },
         "invalid password, length: 7, network id: 0"},
        {"passphrase with a quote and newline",
         [](NetworkSetting& n) { n.feature_setting_sc.security.password = "pass\"word\n"; },
         "control character in ssid, password or server address"},
        {"passphrase of 64 non-hex",
         [](NetworkSetting& n) { n.feature_setting_sc.security.password = std::string(64, 'p'); },
         "invalid password, length: 64"},
        {"open network ignores the password",
         [](NetworkSetting& n) {
             // An open network needs no password, so an empty one passes.
             n.feature_setting_sc.security.mode = SecurityMode::Disabled;
             n.feature_setting_sc.security.password = "";
         },
         nullptr},
        {"WEP of 13 characters",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security.mode = SecurityMode::WEP;
             // WEP keys pass at 13 characters or 26 hex digits and fail at 8 characters or 10
             // non-hex characters.
             n.feature_setting_sc.security.password = "thirteen-char";
         },
         nullptr},
        {"WEP of 26 hex digits",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security.mode = SecurityMode::WEP;
             n.feature_setting_sc.security.password = std::string(26, 'a');
         },
         nullptr},
        {"WEP of 8 characters",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security.mode = SecurityMode::WEP;
             n.feature_setting_sc.security.password = "eightchr";
         },
         "invalid WEP key, length: 8"},
        {"WEP of 10 non-hex",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security.mode = SecurityMode::WEP;
             n.feature_setting_sc.security.password = "zzzzzzzzzz";
         },
         "invalid WEP key, length: 10"},
        {"RADIUS server",
         [](NetworkSetting& n) {
             // An IPv6 literal is accepted as RADIUS server while a host name is rejected; ports 0
             // and 65536 fail and 1812 passes; an empty shared secret fails.
             n.feature_setting_sc.security = {SecurityMode::EnterpriseWPA2, "shared secret", "fd00::1", 1812};
         },
         nullptr},
        {"RADIUS host name",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security = {SecurityMode::EnterpriseWPA2, "shared secret", "radius.lan", 1812};
         },
         "invalid RADIUS server address, network id: 0"},
        {"RADIUS port 0",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security = {SecurityMode::EnterpriseWPA2, "shared secret", "10.0.0.2", 0};
         },
         "invalid RADIUS server port: 0"},
        {"RADIUS port 65536",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security = {SecurityMode::EnterpriseWPA, "shared secret", "10.0.0.2", 65536};
         },
         "invalid RADIUS server port: 65536"},
        {"empty RADIUS secret",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security = {SecurityMode::EnterpriseWPA3, "", "10.0.0.2", 1812};
         },
         "invalid RADIUS secret, length: 0"},
        // The longest secret hostapd reads back whole (its line is 4095
        // characters), and one more.
        {"longest RADIUS secret",
         [](NetworkSetting& n) {
             // 4069 characters of secret pass, 4100 fail, and the message names the limit.
             n.feature_setting_sc.security = {SecurityMode::EnterpriseWPA2, std::string(4069, 's'), "10.0.0.2", 1812};
         },
         nullptr},
        {"RADIUS secret too long for hostapd",
         [](NetworkSetting& n) {
             n.feature_setting_sc.security = {SecurityMode::EnterpriseWPA2, std::string(4100, 's'), "10.0.0.2", 1812};
         },
         "RADIUS secret too long for hostapd, length: 4100, at most 4069"},
    };
    // Rejected cases are validated in a list behind the guest network, so the error must come from
    // the second entry and still name network id 0.
    for (const auto& c : cases) {
        NetworkSetting n = base;
        c.change(n);
        if (!c.error) {
            EXPECT_NO_THROW(handler_->Validate(n)) << c.what;
            continue;
        }
        try {
            handler_->Validate(std::vector<NetworkSetting>{handler_->GetNetwork(1), n});
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST_F(NetworkHandlerTest, BridgeNamesMustBeInterfaceNames)
{
    Start();
    // Each bad name must fail both ValidateBridge and ActivateNetwork: empty, shell or option
    // text, a path, a name longer than Linux interface names allow, and a bare "..".
    for (const char* bad : {"", "br0; reboot", "br0 -j ACCEPT", "../br", "a-very-long-bridge-name", ".."}) {
        EXPECT_THROW(NetworkHandler::ValidateBridge(bad), InvalidArgument) << bad;
        EXPECT_THROW(handler_->ActivateNetwork({1, bad}), InvalidArgument) << bad;
    }
    EXPECT_TRUE(handler_->GetActivatedNetworkIDs().empty());
    // A rejected name activates nothing and runs no ebtables command.
    EXPECT_TRUE(StubPrograms::Calls(NetworkHandler::kEbtables).empty());
    // A dot inside a longer name passes, unlike the bare "..".
    EXPECT_NO_THROW(NetworkHandler::ValidateBridge("br-lan.10"));
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(NetworkHandlerTest, InterfaceQueriesCoverNetworksOrAllSlots)
{
    Start();
    // Only stored networks 0 and 1 appear, each with its wlan0NN and wlan1NN interface.
    const auto stored = handler_->GetNetworkInterfaces();
    EXPECT_EQ(stored, (std::map<int, std::set<std::string>>{{0, {"wlan000", "wlan100"}}, {1, {"wlan001", "wlan101"}}}));
    const auto all = handler_->GetAllNetworkInterfaces();
    // All five slots, ids 0 to 4, are listed whether or not a network exists for them.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.at(4), (std::set<std::string>{"wlan004", "wlan104"}));
    const auto map = handler_->GetNetworkInterfaceRadioMap();
    // Ten entries, five slots times two radios, with wlan0NN on 2.4 GHz and wlan1NN on 5 GHz.
    EXPECT_EQ(map.size(), 10u);
    EXPECT_EQ(map.at("wlan003"), RF::Band2_4GHz);
    EXPECT_EQ(map.at("wlan103"), RF::Band5GHz);

    EXPECT_TRUE(handler_->IsDefaultNetwork(0));
    EXPECT_TRUE(handler_->IsDefaultNetwork(1));
    // A negative id is not a default network.
    EXPECT_FALSE(handler_->IsDefaultNetwork(-1));
    EXPECT_FALSE(handler_->IsNetworkExisted(2));
    // A missing id throws RangeOutOfBound from GetNetwork but InvalidArgument from
    // IsActivatedNetwork.
    EXPECT_THROW(handler_->GetNetwork(2), RangeOutOfBound);
    EXPECT_THROW(handler_->IsActivatedNetwork(2), InvalidArgument);
    EXPECT_EQ(handler_->GetSystemDefaultNetworks().size(), 2u);
}

TEST_F(NetworkHandlerTest, SSIDMapAndAllDisabledFollowTheEffectiveSettings)
{
    Start();
    // Primary: smart connect on and enabled; guest: everything off.
    auto ssids = handler_->GetSSIDMap();
    // With smart connect on, the primary's smart-connect ssid is listed on both bands and the
    // disabled guest adds nothing.
    EXPECT_EQ(ssids, (std::map<RF, std::vector<std::string>>{{RF::Band2_4GHz, {"Kestrova_456789"}},
                                                             {RF::Band5GHz, {"Kestrova_456789"}}}));
    EXPECT_FALSE(handler_->IsAllNetworkAPDisabled());

    // Smart connect off: the enabled per-radio settings count.
    auto networks = handler_->GetNetworks();
    // The primary's per-radio 5 GHz setting and the guest's smart-connect setting are switched on,
    // and the new list is loaded through a restart.
    networks[0].enable_smart_connect = false;
    networks[0].feature_settings[1].enable = true;
    networks[1].feature_setting_sc.enable = true;
    WriteNetworks(kNetworkDefault, networks);
    handler_.reset();
    Start();
    ssids = handler_->GetSSIDMap();
    // The primary's 2.4 GHz setting is still off, so 2.4 GHz lists only the guest, while 5 GHz
    // lists the primary's per-radio ssid before the guest's.
    EXPECT_EQ(ssids, (std::map<RF, std::vector<std::string>>{{RF::Band2_4GHz, {"KestrovaGuest"}},
                                                             {RF::Band5GHz, {"Kestrova_456789_5G", "KestrovaGuest"}}}));

    networks[0].feature_settings[1].enable = false;
    networks[1].feature_setting_sc.enable = false;
    WriteNetworks(kNetworkDefault, networks);
    handler_.reset();
    Start();
    // With every setting off the map is empty and all access points count as disabled.
    EXPECT_TRUE(handler_->GetSSIDMap().empty());
    EXPECT_TRUE(handler_->IsAllNetworkAPDisabled());
}

TEST_F(NetworkHandlerTest, WPSBandFollowsTheEnabledBandsOfItsNetwork)
{
    Start();
    const NetworkSetting primary = handler_->GetNetwork(0);
    struct Case {
        const char* what;
        // Inputs per case: the network's smart-connect flag, the enable of its smart-connect
        // setting, the enable of each band, and the band stored in wps.json.
        bool smartConnect, scEnabled, on24, on5;
        RF stored, expected;
    } cases[] = {
        {"smart connect on", true, true, false, false, RF::Band2_4GHz, RF::SmartConnect},
        {"smart connect setting off", true, false, true, true, RF::Band2_4GHz, RF::Band2_4GHz},
        {"stored band still enabled", false, true, true, true, RF::Band5GHz, RF::Band5GHz},
        {"stored band off: smallest enabled", false, true, false, true, RF::Band2_4GHz, RF::Band5GHz},
        {"smart connect band, per radio now", false, true, true, true, RF::SmartConnect, RF::Band2_4GHz},
        {"nothing enabled", false, true, false, false, RF::SmartConnect, RF::SmartConnect},
    };
    // Traces: smart connect in use and enabled gives SmartConnect; otherwise a stored band still
    // enabled is kept; a stored band that is off, or a stored SmartConnect, gives the lowest
    // enabled band; with nothing enabled SmartConnect stays.
    for (const auto& c : cases) {
        NetworkSetting n = primary;
        n.enable_smart_connect = c.smartConnect;
        n.feature_setting_sc.enable = c.scEnabled;
        n.feature_settings[0].enable = c.on24;
        n.feature_settings[1].enable = c.on5;
        // Primary and guest are planted together with a wps.json naming network 0 and the case's
        // band, then loaded by a restart.
        WriteNetworks(kNetworkDefault, {n, handler_->GetNetwork(1)});
        KEST::Wifi::WPSSetting wps;
        wps.wps_enable = true;
        wps.main_network = {0, c.stored};
        wps.ap_pin = {false, "12345670"};
        JsonUtil::SaveJsonToFile("/usr/kest/etc/wifi/wps.json", JsonSerializer::Serialize(wps));
        handler_.reset();
        Start();
        // UpdateMainWPS recomputes the band in memory and SaveToFile writes it, so the result can
        // be read back from wps.json.
        handler_->UpdateMainWPS();
        handler_->SaveToFile();
        const auto saved =
            JsonSerializer::Deserialize<KEST::Wifi::WPSSetting>(JsonUtil::LoadJsonFromFile("/usr/kest/etc/wifi/wps.json"));
        EXPECT_EQ(saved.main_network.radio_frequency, c.expected) << c.what;
    }
}

TEST_F(NetworkHandlerTest, CancelledValidForPeriodIsStoredAtStartUp)
{
    Start();
    auto networks = handler_->GetNetworks();
    // The guest is enabled with a 4-hour ValidFor schedule.
    networks[1].feature_setting_sc.enable = true;
    networks[1].feature_setting_sc.schedule.enable = true;
    networks[1].feature_setting_sc.schedule.mode = ScheduleMode::ValidFor;
    networks[1].feature_setting_sc.schedule.valid_for_hours = 4;
    WriteNetworks(kNetworkDefault, networks);  // and no start file: it went with a reboot
    handler_.reset();
    Start();
    // After the restart the stored schedule is switched off with zero hours, while the setting
    // itself stays enabled.
    const auto stored = ReadNetworks(kNetworkDefault)[1].feature_setting_sc;
    EXPECT_FALSE(stored.schedule.enable);
    EXPECT_EQ(stored.schedule.valid_for_hours, 0);
    EXPECT_TRUE(stored.enable);
}

TEST_F(NetworkHandlerTest, DevicesAreAskedOnTheFronthaulHalvesOnly)
{
    struct Case {
        bool mesh;
        bool swapped;
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        // Each case gets a fake driver whose station-info request reports no stations and which
        // records every interface asked.
        auto driver = std::make_shared<kest::test::radio::FakeQcaDriver>();
        KEST::Wifi::Daemon::ScopedIoctlBackend backend(driver);
        driver->SetHandler(KEST::Wifi::Daemon::DeviceHelper::kIoctlStaInfo, [](struct iwreq* req) {
            req->u.data.length = 0;  // no station
            return 0;
        });
        // Three radios on HX7840, started in or out of a mesh and with or without a swapped
        // backhaul.
        Start(Model::HX7840,
              {Radio(RF::Band2_4GHz, KEST::Wifi::Util::WirelessMode::IEEE802_11B_G_N_AXG, CW::BandWidth20_40MHz),
               Radio(RF::Band5GHz_1, KEST::Wifi::Util::WirelessMode::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz),
               Radio(RF::Band5GHz_2, KEST::Wifi::Util::WirelessMode::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz)},
              c.mesh, c.swapped);
        // No station on any interface gives an empty device list.
        EXPECT_TRUE(handler_->GetDeviceInfos().empty());
        std::map<std::string, int> asked;
        // Counts calls per interface name, the second field of each recorded call.
        for (const auto& call : driver->Calls()) ++asked[call.second];
        // Both halves share wlan1NN on a dual-band unit: one of them is asked.
        EXPECT_EQ(asked["wlan100"], asked["wlan000"]) << c.mesh << c.swapped;
        EXPECT_EQ(asked["wlan101"], asked["wlan001"]) << c.mesh << c.swapped;
        // wlan000 is asked in every case.
        EXPECT_GT(asked["wlan000"], 0);
        handler_.reset();
    }
}

// ---------------------------------------------------------------------------
// MAC lists

MACFilterDevice Device(const char* name, const char* mac)
{
    return {name, MACAddress(mac)};
}

TEST_F(NetworkHandlerTest, ProfilesAreMergedWithTheGlobalBlockList)
{
    // misc.json is planted before Start with a global block list and two profiles: a Deny one
    // repeating global MAC 0b and an Allow one naming the globally blocked 0a.
    MiscSetting misc;
    misc.context = "default";
    misc.mac_filter_global.devices = {Device("g1", "02:00:00:00:00:0a"), Device("g2", "02:00:00:00:00:0b")};
    misc.mac_filter_global.maximum_broadcast = 100;
    misc.mac_filter_profiles = {
        {3, "kids", MACFilterAction::Deny, {Device("tab", "02:00:00:00:00:01"), Device("g2 again", "02:00:00:00:00:0b")}},
        {4, "family", MACFilterAction::Allow,
         {Device("a", "02:00:00:00:00:01"), Device("blocked", "02:00:00:00:00:0a"), Device("b", "02:00:00:00:00:02")}},
    };
    JsonUtil::SaveJsonToFile("/usr/kest/etc/wifi/misc.json", JsonSerializer::Serialize(misc));
    Start();

    const auto macs = [](const MACFilterProfile& p) {
        std::vector<std::string> out;
        for (const auto& d : p.devices) out.push_back(d.mac_address.ToString());
        return out;
    };
    // Deny profile: its own devices, then the global list appended; 0b appears twice, as the
    // duplicate is kept.
    const MACFilterProfile deny = handler_->GenMACFilterWithGlobal(3);
    EXPECT_EQ(deny.action, MACFilterAction::Deny);
    EXPECT_EQ(deny.name, "kids");
    EXPECT_EQ(macs(deny), (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:0b", "02:00:00:00:00:0a",
                                                     "02:00:00:00:00:0b"}));
    // Allow profile: the globally blocked 0a is removed and the rest keep their order.
    const MACFilterProfile allow = handler_->GenMACFilterWithGlobal(4);
    EXPECT_EQ(macs(allow), (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:02"}));
    // An unknown id, negative or absent, yields the global list alone as a Deny profile with id
    // -1.
    for (int none : {-1, 99}) {
        const MACFilterProfile global = handler_->GenMACFilterWithGlobal(none);
        EXPECT_EQ(global.id, -1);
        EXPECT_EQ(global.action, MACFilterAction::Deny);
        EXPECT_EQ(macs(global), (std::vector<std::string>{"02:00:00:00:00:0a", "02:00:00:00:00:0b"}));
    }
}

// ---------------------------------------------------------------------------
// Client isolation of the guest network

NetworkSetting GuestWithIsolation(NetworkHandler& handler, bool on)
{
    // Returns a copy of network 1 with the isolation flag set; the handler's stored network is
    // left as it was.
    NetworkSetting guest = handler.GetNetwork(1);
    guest.feature_setting_sc.enable_client_isolation = on;
    return guest;
}

TEST_F(NetworkHandlerTest, IsolationLeavesOneJumpAndOneDropRuleHoweverOftenItRuns)
{
    Start();
    handler_->ActivateNetwork({1, "br-guest"});  // the guest network is off: no access point, no rule
    // Activation's ebtables calls are cleared so only those of the reload are examined.
    StubPrograms::ClearCalls(NetworkHandler::kEbtables);

    // The first reload loads the bridge filter module through iptablestool, creates the
    // AP_ISOLATION chain first and ends by adding the drop rule for the guest bridge.
    handler_->ReloadClientIsolation(GuestWithIsolation(*handler_, true));
    EXPECT_EQ(StubPrograms::CallLines(NetworkHandler::kIptablesTool),
              std::vector<std::string>{"/usr/kest/bin/iptablestool --insmod kestwifidaemon ebtable_filter.ko"});
    const auto first = StubPrograms::CallLines(NetworkHandler::kEbtables);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.front(), "/sbin/ebtables -t filter -N AP_ISOLATION");
    EXPECT_EQ(first.back(), "/sbin/ebtables -t filter -A AP_ISOLATION --logical-in br-guest -j DROP");
    // Chain reads the fake ebtables state: FORWARD holds one jump and AP_ISOLATION one rule.
    EXPECT_EQ(Chain("FORWARD"), "-j AP_ISOLATION\n");
    EXPECT_EQ(Chain("AP_ISOLATION"), "--logical-in br-guest -j DROP\n");

    // Repeated reloads leave the same single jump and rule, with nothing added twice.
    handler_->ReloadClientIsolation(GuestWithIsolation(*handler_, true));
    handler_->ReloadClientIsolation(GuestWithIsolation(*handler_, true));
    EXPECT_EQ(Chain("FORWARD"), "-j AP_ISOLATION\n");
    EXPECT_EQ(Chain("AP_ISOLATION"), "--logical-in br-guest -j DROP\n");

    // Another bridge: the old bridge's rule goes.
    handler_->ActivateNetwork({1, "br-new"});
    // After reactivation on br-new only the new bridge's rule remains.
    handler_->ReloadClientIsolation(GuestWithIsolation(*handler_, true));
    EXPECT_EQ(Chain("FORWARD"), "-j AP_ISOLATION\n");
    EXPECT_EQ(Chain("AP_ISOLATION"), "--logical-in br-new -j DROP\n");

    // Off, even with jumps left over by someone else: every jump goes, then the chain.
    WriteFile(std::string(kEbtablesState) + "/chain.FORWARD", "-j AP_ISOLATION\n-j OTHER\n-j AP_ISOLATION\n");
    handler_->ReloadClientIsolation(GuestWithIsolation(*handler_, false));
    // Only AP_ISOLATION jumps are removed, the other jump stays, and the chain itself no longer
    // exists.
    EXPECT_EQ(Chain("FORWARD"), "-j OTHER\n");
    EXPECT_EQ(Chain("AP_ISOLATION"), "(none)");
}

TEST_F(NetworkHandlerTest, IsolationConcernsOnlyTheGuestNetwork)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    StubPrograms::ClearCalls(NetworkHandler::kEbtables);
    NetworkSetting primary = handler_->GetNetwork(0);
    primary.feature_setting_sc.enable_client_isolation = true;
    // Isolation on the primary network runs no command at all.
    handler_->ReloadClientIsolation(primary);
    EXPECT_TRUE(StubPrograms::Calls(NetworkHandler::kEbtables).empty());
    EXPECT_TRUE(StubPrograms::Calls(NetworkHandler::kIptablesTool).empty());
    // The guest network switched on but not activated: the bridge is unknown.
    EXPECT_THROW(handler_->ReloadClientIsolation(GuestWithIsolation(*handler_, true)), std::out_of_range);
    // No ebtables command ran before the lookup failed.
    EXPECT_TRUE(StubPrograms::Calls(NetworkHandler::kEbtables).empty());
}

// ---------------------------------------------------------------------------
// The delayed scheduler update

TEST_F(NetworkHandlerTest, DelayedSchedulerUpdateReadsTheNetworksWhenItFires)
{
    Start();
    // The fake clock lets the 90 s pass at once; the work went to the serialiser.
    ASSERT_TRUE(kest::test::WaitUntil([&] { return Delayed().size() == 1; }));
    EXPECT_EQ(clock_.Sleeps().front(), std::chrono::seconds(90));
    EXPECT_FALSE(Exists(KEST_SCHEDULE_CRON_FILE));  // nothing done before the serialiser runs it
    // Running the queued job by hand is what reads the networks and writes the cron file.
    Delayed().front()();
    // The enabled smart-connect setting of the primary network needs the hourly entry.
    EXPECT_NE(ReadFile(KEST_SCHEDULE_CRON_FILE).find("kestwifitool updateSchedule --mode Customized"),
              std::string::npos);
}

TEST(NetworkHandlerLifetime, DestroyingTheHandlerStopsTheWaitAtOnce)
{
    // Without the fixture the environment is set up by hand, so the handler runs on the real
    // clock.
    kest::test::radio::InstallVendorToolStubs();
    kest::test::StubPrograms::Install("/sbin/start");
    kest::test::ap::SetUpUnitInfo();
    kest::test::MakeDirs("/usr/kest/etc/wifi");
    // Model HX1410BN with dual-band radios, shared with the handler as the fixture does.
    auto data = kest::test::radio::MakeGlobalData(Model::HX1410BN);
    kest::test::radio::InitializeHelpers(data);
    auto radios = std::make_shared<std::vector<RadioSetting>>(DualBandRadios());
    bool ran = false;
    const auto begin = std::chrono::steady_clock::now();
    {
        NetworkHandler handler(true);
        // The serializer only records that a job reached it.
        handler.SetSerializer([&](const std::function<void()>&) { ran = true; });
        handler.Subscribed(radios, data);  // real clock: a 90 s wait begins
    }
    // Destruction must end the 90 s wait at once, within 5 seconds, and no job may have been
    // queued.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_FALSE(ran);
}

}  // namespace
