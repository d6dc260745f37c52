/*
 * Runs the legacy migration against on-disk fixtures and checks what it writes, logs, moves into
 * the legacy folder and leaves in place. InstallFixture lays down a unit's old files and Migrate
 * runs the updater. The results are then compared with golden JSON, read back through the daemon's
 * RestoreUtils::LoadFile, or inspected as raw JSON. Migration supplies two shared checks:
 * ExpectGolden for content and mode, and ExpectLoaderAccepts for whether the daemon's loader takes
 * every file without leaving a .bad copy. Most later tests vary one input at a time over the
 * router_tri_band fixture: mesh role, MAC filter lists, country, boot environment and stored
 * SSIDs.
 */
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "global/global_data.hpp"
#include "records/records.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "updater_env.hpp"
#include "utils/restore_utils.hpp"

namespace kest::test::updater {
namespace {

namespace fs = std::filesystem;
using namespace KEST::Wifi;
using Daemon::RestoreUtils;

// The folder that holds both the old per-radio files and the migrated JSON files.
constexpr const char* kWifi = "/usr/kest/etc/wifi/";
// Old files that were consumed end up here. The folder's absence shows that a run moved nothing.
constexpr const char* kLegacy = "/usr/kest/etc/wifi/legacy";

// One golden run: the fixture's name, the network context that suffixes network.json, and the
// exact legacy folder listing expected afterwards.
struct GoldenCase {
    const char* fixture;
    const char* context;
    std::vector<std::string> legacyFiles;  // expected in the legacy folder afterwards
};

// The five files a migration writes. Only network.json carries the context, for example
// network.json.bridge for the bridge fixture.
std::vector<std::string> WrittenFiles(const std::string& context)
{
    return {"global.json", "misc.json", "radio.json", "wps.json", "network.json." + context};
}

class Migration : public UpdaterTest {
protected:
    // Compares every written file with fixtures/<name>/expected/. With
    // KEST_WRITE_GOLDEN set in the environment the written files become the
    // new golden files instead (review them before committing).
    void ExpectGolden(const GoldenCase& c)
    {
        // Golden files live beside the fixture's input, under its expected folder.
        const std::string expected = FixtureDir(c.fixture) + "/expected/";
        for (const std::string& name : WrittenFiles(c.context)) {
            const std::string written = kWifi + name;
            ASSERT_TRUE(Exists(written)) << written;
            // Every migrated file must be readable and writable by its owner only.
            EXPECT_EQ(FileMode(written), 0600u) << written;
            // The copy happens before the comparison, so a regenerating run compares each file
            // with itself and always passes.
            if (std::getenv("KEST_WRITE_GOLDEN") != nullptr) {
                fs::create_directories(expected);
                fs::copy_file(written, expected + name, fs::copy_options::overwrite_existing);
            }
            ExpectSameJson(written, expected + name);
        }
    }

    // The daemon's loader reads every migrated file without moving one aside.
    void ExpectLoaderAccepts(const std::string& context)
    {
        // The first four results are discarded. These calls matter only through the .bad check in
        // the loop below.
        RestoreUtils::LoadFile<Daemon::GlobalData>(std::string(kWifi) + "global.json");
        RestoreUtils::LoadFile<Daemon::MiscSetting>(std::string(kWifi) + "misc.json");
        RestoreUtils::LoadFile<WPSSetting>(std::string(kWifi) + "wps.json");
        RestoreUtils::LoadFile<std::vector<RadioSetting>>(std::string(kWifi) + "radio.json");
        const auto networks =
            RestoreUtils::LoadFile<std::vector<NetworkSetting>>(std::string(kWifi) + "network.json." + context);
        // Every golden fixture yields two networks. Elsewhere, index 0 is the primary network and
        // index 1 the guest network.
        EXPECT_EQ(networks.size(), 2u);
        for (const std::string& name : ListFolder(kWifi)) {
            EXPECT_THAT(name, testing::Not(testing::EndsWith(".bad")));
        }
    }
};

// The legacy listings keep MAC-named files in the case found on disk, mixed case included, plus
// the all-zero address file.
const GoldenCase kGoldenCases[] = {
    {"router_tri_band",
     "default",
     {"lbd.conf", "lbd.guest.conf", "mf.info", "mf.setting", "mf_guest.info", "wifi_ap_00:00:00:00:00:00",
      "wifi_ap_0A:1B:2C:3D:4E:51", "wifi_ap_0a:1b:2c:3d:4e:50", "wifi_ap_0a:1b:2c:3d:4e:52", "wifi_nvram",
      "wifi_wps"}},
    {"dual_band_bridge_smart_connect",
     "bridge",
     {"lbd.conf", "mf.setting", "wifi_ap_00:00:00:00:00:00", "wifi_ap_00:e0:fc:00:01:04",
      "wifi_ap_00:e0:fc:00:01:05", "wifi_nvram"}},
    {"repeater_dual_band",
     "repeater",
     {"lbd.conf", "lbd.guest.conf", "mf.info", "mf.setting", "mf_guest.info", "wifi_ap_00:00:00:00:00:00",
      "wifi_ap_11:11:11:11:11:11", "wifi_ap_a4:b1:c2:d3:e4:04", "wifi_ap_a4:b1:c2:d3:e4:05", "wifi_nvram",
      "wifi_wps"}},
};

TEST_F(Migration, EachFixtureMigratesToItsGoldenFiles)
{
    for (const GoldenCase& c : kGoldenCases) {
        SCOPED_TRACE(c.fixture);
        // Clearing both trees between cases keeps one fixture's output from being counted for the
        // next.
        fs::remove_all("/usr/kest/etc/wifi");
        fs::remove_all("/etc/hostapd");
        InstallFixture(c.fixture);
        const UpdaterRun run = Migrate();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        ExpectGolden(c);
        ExpectLoaderAccepts(c.context);
        // mf.info and mf_guest.info appear in the legacy listing, so the policy files are moved
        // while the device lists stay.
        EXPECT_EQ(ListFolder(kLegacy), c.legacyFiles);
        // The MAC lists are read but stay for hostapd.
        const auto filters = ListFolder("/etc/hostapd/mac_filter");
        // Only the two device lists may remain in hostapd's folder.
        for (const std::string& name : filters) {
            EXPECT_THAT(name, testing::AnyOf("mf_deny.conf", "mf_allow.conf"));
        }
    }
}

TEST_F(Migration, LogsEachDefaultTakenAndNeverASecret)
{
    InstallFixture("router_tri_band");
    ASSERT_EQ(Migrate().exitCode, 0);
    const std::vector<std::string> logs = Logs();
    // Each invalid or missing value falls back to a default and gets its own log line, naming the
    // bad value but not a stored secret.
    for (const char* line : {
             "kestwifiupdater:N Start to migrate config from 1.2.5 to 1.3",
             "kestwifiupdater:N Failed to get mesh role, error: cannot open JSON file /usr/kest/etc/mesh/mesh.conf",
             "kestwifiupdater:N Invalid security mode: WPA9, select wpa2.",
             "kestwifiupdater:N Invalid bandwidth: 160MHZ, select 20_40.",
             "kestwifiupdater:N Invalid wireless mode: .",
             "kestwifiupdater:N Invalid tx power: max, select high.",
             "kestwifiupdater:N Failed to decode base64 string: !!notbase64!!",
             "kestwifiupdater:N Failed to decrypt ssid with stored text of 19 bytes",
             "kestwifiupdater:N Skip device [dev2] of /etc/hostapd/mac_filter/mf_deny.conf: invalid MAC address",
         }) {
        EXPECT_THAT(logs, testing::Contains(line));
    }
    // 20_40_80MHZ on the 2.4 GHz radio is never looked at: 40 MHz is forced.
    EXPECT_THAT(logs, testing::Not(testing::Contains(testing::HasSubstr("20_40_80MHZ"))));
    // The list holds plain passphrases and stored encoded texts. None of them may appear even as
    // part of a log line.
    for (const char* secret :
         {"home pass 1", "guest radius secret", "Primary 5G pass", "guest pw 5G", "sc pass", "not-a-stored-secret",
          "ERITFBUWFxgZGhsc", "IiMkJSYnKCkqKywt", "ZmdoaWprbG1ub3Bx", "MzQ1Njc4OTo7PD0"}) {
        EXPECT_THAT(logs, testing::Not(testing::Contains(testing::HasSubstr(secret)))) << secret;
    }
}

TEST_F(Migration, AMalformedMacEntryCostsOnlyThatEntry)
{
    InstallFixture("router_tri_band");
    ASSERT_EQ(Migrate().exitCode, 0);
    const auto misc = RestoreUtils::LoadFile<Daemon::MiscSetting>(std::string(kWifi) + "misc.json");
    // The four profiles are deny before allow and primary before guest, so index 0 is the primary
    // deny list.
    ASSERT_EQ(misc.mac_filter_profiles.size(), 4u);
    const MACFilterProfile& deny = misc.mac_filter_profiles[0];
    EXPECT_EQ(deny.name, "Primary Network - Deny");
    // The fixture's entry with a bad MAC, logged as dev2, is dropped. The entries around it keep
    // their own names and addresses.
    ASSERT_EQ(deny.devices.size(), 2u);
    EXPECT_EQ(deny.devices[0].name, "Kid tablet");
    EXPECT_EQ(deny.devices[0].mac_address.ToString(), "aa:bb:cc:dd:ee:01");
    EXPECT_EQ(deny.devices[1].name, "Guest laptop");
    EXPECT_EQ(deny.devices[1].mac_address.ToString(), "aa:bb:cc:dd:ee:04");
}

// Each INI section starts empty, so a key missing from one device is never filled in from the
// device listed before it.
TEST_F(Migration, ADeviceNeverTakesValuesOfTheDeviceBefore)
{
    InstallFixture("router_tri_band");
    WriteFile("/etc/hostapd/mac_filter/mf_deny.conf",
              "[a]\nenable=yes\ndesc=First\nmac=02:00:00:00:00:01\n"
              "[b]\nmac=02:00:00:00:00:02\n"                   // no enable: not listed
              "[c]\nenable=yes\nmac=02:00:00:00:00:03\n"       // no desc: no name
              "[d]\nenable=yes\ndesc=No address\n");           // no mac: skipped
    // [b] lacks enable=yes and is left out, and [d] lacks mac and is skipped. [c] keeps its
    // address with an empty name rather than "First".
    ASSERT_EQ(Migrate().exitCode, 0);
    const auto misc = RestoreUtils::LoadFile<Daemon::MiscSetting>(std::string(kWifi) + "misc.json");
    ASSERT_FALSE(misc.mac_filter_profiles.empty());
    const auto& devices = misc.mac_filter_profiles[0].devices;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "First");
    EXPECT_EQ(devices[1].name, "");
    EXPECT_EQ(devices[1].mac_address.ToString(), "02:00:00:00:00:03");
}

TEST_F(Migration, NewFilesStopAMigrationWithoutTouchingAnything)
{
    // An existing global.json or misc.json counts as a finished migration. Either one alone stops
    // the run with exit 0, nothing written, nothing moved, and the marker left as it was.
    for (const char* marker : {"global.json", "misc.json"}) {
        SCOPED_TRACE(marker);
        fs::remove_all("/usr/kest/etc/wifi");
        InstallFixture("router_tri_band");
        WriteFile(std::string(kWifi) + marker, "{}");
        const UpdaterRun run = Migrate("8227");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Logged("kestwifiupdater:N New config is existed, so stop migrating."));
        EXPECT_FALSE(Exists(std::string(kWifi) + "radio.json"));
        EXPECT_FALSE(Exists(kLegacy));
        EXPECT_EQ(ReadFile(std::string(kWifi) + marker), "{}");
    }
}

TEST_F(Migration, AFailedRunLeavesNoMarkerAndCanRunAgain)
{
    InstallFixture("router_tri_band");
    // Without this address file the bssid lookup fails partway through, after the fixture's files
    // have been read.
    fs::remove("/proc/sys/kernel/kest_mac_address4");
    UpdaterRun run = Migrate();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Failed to update config, error: Failed to get bssid from kest_mac_address\n");
    EXPECT_FALSE(Exists(std::string(kWifi) + "global.json"));
    EXPECT_FALSE(Exists(std::string(kWifi) + "misc.json"));
    EXPECT_FALSE(Exists(kLegacy));
    // The policy file is still in hostapd's folder, so the failed run moved nothing.
    EXPECT_TRUE(Exists("/etc/hostapd/mac_filter/mf.info"));

    // Reinstalling restores the removed file. The second run must then match a clean run's golden
    // output exactly.
    InstallFixture("router_tri_band");
    run = Migrate();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectGolden(kGoldenCases[0]);
}

TEST_F(Migration, MacTextsThatAreNoAddressAreRefusedBeforeTheyBecomePaths)
{
    InstallFixture("router_tri_band");
    // Each text fails the address check before it can become part of a wifi_ap_ file name: a path,
    // 11 hex digits, a non-hex digit, a colon-separated form (accepted texts are 12 bare hex
    // digits) and an empty line.
    for (const std::string text : {"../../../../etc/x", "0a1b2c3d4e5", "0a1b2c3d4e5g", "0a:1b:2c:3d:4e:50", ""}) {
        WriteFile("/proc/sys/kernel/kest_mac_address3", text + "\n");
        const UpdaterRun run = Migrate();
        EXPECT_EQ(run.exitCode, 1) << text;
        EXPECT_EQ(run.err, "Failed to update config, error: Failed to get bssid from kest_mac_address\n") << text;
    }
    // None of the failed runs wrote a marker file.
    EXPECT_FALSE(Exists(std::string(kWifi) + "global.json"));
}

TEST_F(Migration, MeshRoleAndContextComeFromTheUnit)
{
    struct Case {
        const char* what;
        std::string info;
        std::string meshConf;  // empty: none
        std::string context;
        std::vector<std::string> connected;
        bool repeater;
        size_t radios;
    };
    // Context follows net_topology: router gives default and bridge gives bridge, while ap is
    // unsupported and falls back to default with a log line. Lower-case role re turns the context
    // into repeater. The role test is case-sensitive, so RE stays a controller. hx1410bn yields
    // two radios, and the other models yield three.
    const Case cases[] = {
        {"controller with a repeater", "kestbios=hx7840\nmesh_network_role=cap\nnet_topology=router\n",
         R"({"repeater_nodes": ["02:00:00:00:00:01"]})", "default", {"HX3520BN"}, false, 3},
        {"controller without repeaters", "kestbios=hx7840\nmesh_network_role=cap\nnet_topology=ap\n",
         R"({"repeater_nodes": []})", "default", {}, false, 3},
        {"upper-case RE is no repeater", "kestbios=hx5730bq\nmesh_network_role=RE\nnet_topology=bridge\n",
         R"({"repeater_nodes": ["x"]})", "bridge", {"HX3520BN"}, false, 3},
        {"repeater in a bridge", "kestbios=hx5730bq\nmesh_network_role=re\nnet_topology=bridge\n", "", "repeater",
         {"HX3520BN"}, true, 3},
        {"dual-band stand-alone", "kestbios=hx1410bn\nmesh_network_role=cap\nnet_topology=router\n", "", "default",
         {}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // /usr/kest holds mesh.conf too, so this removes it for cases that need none.
        fs::remove_all("/usr/kest");
        InstallFixture("router_tri_band");
        if (c.radios == 2) {
            // A dual-band unit finds its radios at address files 4 and 5.
            WriteFile("/proc/sys/kernel/kest_mac_address4", "0a1b2c3d4e50\n");
            // Upper-case hex is accepted as well.
            WriteFile("/proc/sys/kernel/kest_mac_address5", "0A1B2C3D4E51\n");
        }
        WriteFile("/etc/kestinfo.conf", c.info);
        if (!c.meshConf.empty()) {
            WriteFile("/usr/kest/etc/mesh/mesh.conf", c.meshConf);
        }
        const UpdaterRun run = Migrate();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json::Value global = LoadJson(std::string(kWifi) + "global.json");
        std::vector<std::string> connected;
        for (const auto& m : global["mesh_info"]["connected_models"]) {
            connected.push_back(m.asString());
        }
        EXPECT_EQ(connected, c.connected);
        EXPECT_EQ(global["mesh_info"]["is_role_repeater"].asBool(), c.repeater);
        EXPECT_TRUE(Exists(std::string(kWifi) + "network.json." + c.context));
        EXPECT_EQ(LoadJson(std::string(kWifi) + "radio.json").size(), c.radios);
        EXPECT_EQ(LoadJson(std::string(kWifi) + "misc.json")["context"].asString(), c.context);
    }
    // The ap case logs why it fell back to the default context.
    EXPECT_TRUE(Logged("kestwifiupdater:N Failed to get network context: unsupported net_topology: ap"));
}

TEST_F(Migration, UsbInterferenceFollowsTheBootEnvironment)
{
    struct Case {
        const char* output;
        int exitCode;
        bool reduce;
    };
    // The stub answers for fw_printenv. Output 0 turns the reduction off; 1, unparsable text and a
    // failed call (exit 1) all leave it on. The migration succeeds in every case.
    for (const Case& c : {Case{"1\n", 0, true}, Case{"0\n", 0, false}, Case{"garbage\n", 0, true},
                          Case{"", 1, true}}) {
        fs::remove_all("/usr/kest/etc/wifi");
        InstallFixture("router_tri_band");
        StubPrograms::SetAnswer("/usr/sbin/fw_printenv", c.output, c.exitCode);
        ASSERT_EQ(Migrate().exitCode, 0);
        for (const auto& radio : LoadJson(std::string(kWifi) + "radio.json")) {
            // Every radio gets the same setting.
            EXPECT_EQ(radio["enable_reduce_usb_interference"].asBool(), c.reduce) << c.output;
        }
    }
    // Only the failing call is logged.
    EXPECT_TRUE(Logged("kestwifiupdater:N Failed to call KESTUSBGetUSB3DisableUbootEnv"));
}

}  // namespace
}  // namespace kest::test::updater

namespace kest::test::updater {
namespace {

struct ProfileCase {
    const char* what;
    std::string deny;         // mf_deny.conf text; empty: no file
    std::string allow;        // mf_allow.conf text; empty: no file
    std::string guestPolicy;  // mf_guest.info text; empty: no file
    std::string policy;       // mf.info text
    std::vector<std::string> profiles;  // "id name" in order
    // -1 means the primary network references no profile.
    int primaryId;
    // -1 means the guest network references no profile.
    int guestId;
};

// Adds nothing to Migration and only groups the profile cases under their own name.
class MacFilterProfiles : public Migration {};

TEST_F(MacFilterProfiles, ProfilesAndNetworkReferencesFollowTheLists)
{
    const std::string one = "[x]\nenable=yes\ndesc=X\nmac=02:00:00:00:00:01\n";
    const std::string off = "[x]\nenable=no\ndesc=X\nmac=02:00:00:00:00:01\n";
    // Profile ids count from 0, deny before allow and primary before guest. A list needs an
    // enabled device to produce profiles, and only policy=disabled in mf_guest.info drops the
    // guest pair. A network references the profile that matches its policy: allow gives 2 in the
    // first case and deny gives 0 in the second. The third case gets -1 because no deny profile
    // exists. Policies in capitals match nothing, so every reference is -1.
    const ProfileCase cases[] = {
        {"both lists, no guest file", one, one, "", "policy=allow\n",
         {"0 Primary Network - Deny", "1 Guest Network - Deny", "2 Primary Network - Allow",
          "3 Guest Network - Allow"},
         2, -1},  // the guest network names no policy: no profile
        {"guest profiles off", one, one, "policy=disabled\n", "policy=deny\n",
         {"0 Primary Network - Deny", "1 Primary Network - Allow"}, 0, -1},
        {"deny list without a listed device", off, one, "policy=allow\n", "policy=deny\n",
         {"0 Primary Network - Allow", "1 Guest Network - Allow"}, -1, 1},
        {"policy in capitals", one, "", "policy=Deny\n", "policy=DENY\n",
         {"0 Primary Network - Deny", "1 Guest Network - Deny"}, -1, -1},
        {"no lists", "", "", "policy=deny\n", "policy=allow\n", {}, -1, -1},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("/usr/kest/etc/wifi");
        fs::remove_all("/etc/hostapd");
        InstallFixture("router_tri_band");
        const std::string dir = "/etc/hostapd/mac_filter/";
        // The fixture's own lists are removed so that an empty field really means no file. mf.info
        // is always rewritten.
        fs::remove(dir + "mf_deny.conf");
        fs::remove(dir + "mf_allow.conf");
        fs::remove(dir + "mf_guest.info");
        if (!c.deny.empty()) {
            WriteFile(dir + "mf_deny.conf", c.deny);
        }
        if (!c.allow.empty()) {
            WriteFile(dir + "mf_allow.conf", c.allow);
        }
        if (!c.guestPolicy.empty()) {
            WriteFile(dir + "mf_guest.info", c.guestPolicy);
        }
        WriteFile(dir + "mf.info", c.policy);
        ASSERT_EQ(Migrate().exitCode, 0);
        std::vector<std::string> profiles;
        const Json::Value misc = LoadJson(std::string(kWifi) + "misc.json");
        for (const auto& p : misc["mac_filter_profiles"]) {
            profiles.push_back(std::to_string(p["id"].asInt()) + " " + p["name"].asString());
        }
        EXPECT_EQ(profiles, c.profiles);
        const Json::Value networks = LoadJson(std::string(kWifi) + "network.json.default");
        // The profile id must appear both in the smart-connect setting and in every per-band
        // setting of that network.
        for (const auto& [index, id] : {std::pair{0, c.primaryId}, std::pair{1, c.guestId}}) {
            const Json::Value& network = networks[index];
            EXPECT_EQ(network["feature_setting_sc"]["mac_filter"]["profile_id"].asInt(), id) << index;
            for (const auto& setting : network["feature_settings"]) {
                EXPECT_EQ(setting["mac_filter"]["profile_id"].asInt(), id) << index;
            }
        }
    }
}

TEST_F(Migration, CountryAndBackhaulSwapFallBackToDefaults)
{
    struct Case {
        const char* info;
        const char* country;
        bool swapped;
        const char* log;
    };
    // DE and yes are taken as given. Lower-case de falls back to US with a log line, and YES
    // counts as false. Without the swap key the value is false, and the missing key is logged.
    const Case cases[] = {
        {"country_code=DE\nmesh_swap_backhaul_band=yes\n", "DE", true, nullptr},
        {"country_code=de\nmesh_swap_backhaul_band=YES\n", "US", false,
         "kestwifiupdater:N Failed to country code, use US to instead. error: Failed to convert string to enum "
         "class [N4KEST4Wifi11CountryCodeE]: de: "},
        {"", "US", false,
         "kestwifiupdater:N Failed to get backhaul swap, default false: key [mesh_swap_backhaul_band] not found in "
         "/etc/kestinfo.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        fs::remove_all("/usr/kest/etc/wifi");
        InstallFixture("router_tri_band");
        // kestbios and net_topology come first so that only country and swap vary.
        WriteFile("/etc/kestinfo.conf", std::string("kestbios=hx3520bn\nnet_topology=router\n") + c.info);
        ASSERT_EQ(Migrate().exitCode, 0);
        const Json::Value global = LoadJson(std::string(kWifi) + "global.json");
        EXPECT_EQ(global["country_code"].asString(), c.country);
        EXPECT_EQ(global["is_backhaul_swapped"].asBool(), c.swapped);
        if (c.log != nullptr) {
            EXPECT_THAT(Logs(), testing::Contains(testing::StartsWith(c.log)));
        }
    }
}

TEST_F(Migration, LegacyFilesKeepTheirContentAndModeWhenMovedAcrossFileSystems)
{
    // /etc and /usr are separate mounts here, as on units where the MAC
    // filter folder lies on another file system.
    InstallFixture("router_tri_band");
    // 0640 differs from the 0600 of written files, so keeping it shows that the move carries over
    // permissions as well as content.
    chmod("/etc/hostapd/mac_filter/mf.info", 0640);
    const std::string content = ReadFile("/etc/hostapd/mac_filter/mf.info");
    ASSERT_EQ(Migrate().exitCode, 0);
    // The source is gone, so the file was moved rather than copied.
    EXPECT_FALSE(Exists("/etc/hostapd/mac_filter/mf.info"));
    EXPECT_EQ(ReadFile(std::string(kLegacy) + "/mf.info"), content);
    EXPECT_EQ(FileMode(std::string(kLegacy) + "/mf.info"), 0640u);
}

TEST_F(Migration, AnAbsentLegacyFileIsSkippedNotAFailure)
{
    InstallFixture("router_tri_band");
    // Two expected legacy files are removed before the run.
    fs::remove("/usr/kest/etc/wifi/lbd.guest.conf");
    fs::remove("/usr/kest/etc/wifi/wifi_ap_0a:1b:2c:3d:4e:52");
    const UpdaterRun run = Migrate();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each absent file is logged and skipped. The run still succeeds, and the remaining files,
    // such as wifi_wps, are still moved.
    EXPECT_TRUE(Logged("kestwifiupdater:N Legacy file /usr/kest/etc/wifi/lbd.guest.conf is not found, skip moving it."));
    EXPECT_TRUE(Logged("kestwifiupdater:N Legacy file /usr/kest/etc/wifi/wifi_ap_0a:1b:2c:3d:4e:52 is not found, skip "
                       "moving it."));
    EXPECT_TRUE(Exists(std::string(kLegacy) + "/wifi_wps"));
    EXPECT_FALSE(Exists("/usr/kest/etc/wifi/wifi_wps"));
}

}  // namespace
}  // namespace kest::test::updater

namespace kest::test::updater {
namespace {

TEST_F(Migration, StoredSsidsAreDecodedAndEndAtTheFirstNul)
{
    struct Case {
        const char* stored;
        const char* ssid;
        bool logged;
    };
    // An empty stored value falls back to the band's default SSID without the base64 log line.
    // Undecodable text falls back too but is also logged.
    const Case cases[] = {
        {"SG9tZQBYWQ==", "Home", false},  // "Home", NUL, "XY"
        // No SSID to keep: the service's own default for the band, said in the log.
        {"", "Kestrova_123456_5G_2", false},
        {"SG9tZQ", "Kestrova_123456_5G_2", true},  // padding missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        fs::remove_all("/usr/kest/etc/wifi");
        InstallFixture("router_tri_band");
        const std::string path = "/usr/kest/etc/wifi/wifi_ap_0a:1b:2c:3d:4e:52";
        std::string text = ReadFile(path);
        // The fixture must contain this exact line. Otherwise find returns npos and replace
        // throws, failing the case.
        text.replace(text.find("ssid=SG9tZSA1Ry0y"), std::strlen("ssid=SG9tZSA1Ry0y"), std::string("ssid=") + c.stored);
        WriteFile(path, text);
        ASSERT_EQ(Migrate().exitCode, 0);
        const Json::Value networks = LoadJson(std::string(kWifi) + "network.json.default");
        // The file for address ...52 ends up as the primary network's third per-band setting.
        EXPECT_EQ(networks[0]["feature_settings"][2]["radio_frequency"].asString(), "Band5GHz_2");
        EXPECT_EQ(networks[0]["feature_settings"][2]["ssid"].asString(), c.ssid);
        EXPECT_EQ(Logged(std::string("kestwifiupdater:N Failed to decode base64 string: ") + c.stored), c.logged);
        // The default-SSID line is logged exactly when the result is not the decoded name.
        EXPECT_EQ(Logged("kestwifiupdater:N No SSID for the primary network on band 4, use the default SSID."),
                  std::string(c.ssid) != "Home");
    }
}

}  // namespace
}  // namespace kest::test::updater
