/*
 * Tests the station handler against real wpa_supplicant processes running the wired driver, so
 * uplinks can start, report status and stop without radio hardware. SetUp builds the sta0/sta1
 * veth pairs and a bridge. Each test then calls Start, which builds global data for a model,
 * initialises the helpers and subscribes a fresh handler to a shared radio list; station calls
 * come only after that. The stored station file is the shared state tests read back to tell a kept
 * update from a refused one. TearDown removes any supplicant interface left running, and the scan
 * test replaces sleeping through the time seam so its wait costs no real time.
 */
#include <filesystem>
// Station handler: uplink stations as real wpa_supplicant processes (wired
// driver on veth pairs named like the unit's station interfaces), their
// statuses, validation, and the scan table parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "../../common/radio_test_env.hpp"
#include "ap/station_handler.hpp"
#include "global/global_data.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/radio_utils.hpp"
#include "kestwifi/wpa_helper.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::RadioSetting;
using KEST::Wifi::RuntimeError;
using KEST::Wifi::ScanResult;
using KEST::Wifi::StationSetting;
using KEST::Wifi::Daemon::StationHandler;
using KEST::Wifi::Util::Encryption;
using KEST::Wifi::Util::WPAHelper;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::WaitUntil;
using kest::test::WriteFile;
using RF = KEST::Wifi::Util::RadioFrequency;
using SM = KEST::Wifi::Util::SecurityMode;
using Model = KEST::Wifi::Util::SupportedModel;

// Builds a radio setting that differs from the default only in its band; the fixture's default
// list holds one 2.4 GHz and one 5 GHz radio, which is why a fresh start yields two stations.
RadioSetting Radio(RF band)
{
    RadioSetting r;
    r.radio_frequency = band;
    return r;
}

// The message of a Wi-Fi exception, without the category text after it.
std::string Message(const std::exception& e)
{
    // The category text follows the last ": ", so cutting at rfind keeps earlier separators:
    // "Unsupported radio freq in station setting: 4: <category>" keeps "...setting: 4". Without
    // any ": " rfind gives npos and substr keeps the whole text.
    const std::string what = e.what();
    return what.substr(0, what.rfind(": "));
}

// Reads the pid the supplicant wrote for this interface; if the file is missing or empty the
// extraction fails and pid stays 0, which the scan test asserts against before comparing pids.
int SupplicantPid(const std::string& ifname)
{
    std::ifstream in(WPAHelper::PidPath(ifname));
    int pid = 0;
    in >> pid;
    return pid;
}

// An enabled uplink for one band; the default WPA2 personal mode means the password goes through
// the passphrase checks, so test values are at least 8 characters.
StationSetting Uplink(RF band, const std::string& ssid, const std::string& password, SM mode = SM::PersonalWPA2)
{
    StationSetting s;
    s.enable = true;
    s.essid = ssid;
    s.password = password;
    s.security_mode = mode;
    s.radio_frequency = band;
    return s;
}

class StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stub programs stand in for vendor tools and for /sbin/start and /sbin/stop, recording
        // their calls; the uplink test later reads the lines recorded for /sbin/start.
        kest::test::radio::InstallVendorToolStubs();
        StubPrograms::Install("/sbin/start");
        StubPrograms::Install("/sbin/stop");
        kest::test::MakeDirs("/usr/kest/etc/wifi");
        // Selects the wired driver, which lets wpa_supplicant run on a plain veth end and report
        // association at once instead of needing a radio.
        WriteFile("/etc/kestinfo.conf", "wpa_supplicant_driver=wired\n");
        // sta0 and sta1 are the interface names the handler maps to the 2.4 and 5 GHz radios; each
        // gets a peer (stp0, stp1) and both ends are set up so the link has carrier.
        for (const std::string n : {"0", "1"}) {
            ASSERT_EQ(RunProgram({"ip", "link", "add", "sta" + n, "type", "veth", "peer", "name", "stp" + n}).exit_code,
                      0);
            RunProgram({"ip", "link", "set", "sta" + n, "up"});
            RunProgram({"ip", "link", "set", "stp" + n, "up"});
        }
        // brs0 is the bridge later passed to Activate; creating it here must succeed or every
        // activation test is meaningless.
        ASSERT_EQ(RunProgram({"ip", "link", "add", "brs0", "type", "bridge"}).exit_code, 0);
    }

    void TearDown() override
    {
        // Stops any supplicant still attached to either station interface so a process from one
        // test cannot be seen by the next.
        for (const char* ifname : {"sta0", "sta1"}) {
            WPAHelper::RemoveInterface(ifname, false);
        }
    }

    // hardwareSwitch true means the switch starts on; Start(false) is used to keep stations down.
    // After handler_.reset() it can be called again to simulate a restart that reads the stored
    // file.
    void Start(bool hardwareSwitch = true, Model model = Model::HX7840,
               std::vector<RadioSetting> radios = {Radio(RF::Band2_4GHz), Radio(RF::Band5GHz)})
    {
        data_ = kest::test::radio::MakeGlobalData(model);
        kest::test::radio::InitializeHelpers(data_);
        // The radio list is held through a shared pointer so the handler and the fixture see the
        // same vector.
        radios_ = std::make_shared<std::vector<RadioSetting>>(std::move(radios));
        handler_ = std::make_unique<StationHandler>(hardwareSwitch);
        // Subscribed is where the handler loads stored stations or writes default ones, so every
        // station call must come after it.
        handler_->Subscribed(radios_, data_);
    }

    std::shared_ptr<KEST::Wifi::Daemon::GlobalData> data_;
    std::shared_ptr<std::vector<RadioSetting>> radios_;
    std::unique_ptr<StationHandler> handler_;
};

TEST_F(StationTest, FirstStartWritesOneDisabledStationPerRadio)
{
    // No station file exists yet, so the handler writes one disabled WPA mixed station per radio
    // in radio order and creates the file; without a bridge nothing is started.
    Start();
    const auto& stations = handler_->GetStations();
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0].radio_frequency, RF::Band2_4GHz);
    EXPECT_EQ(stations[1].radio_frequency, RF::Band5GHz);
    for (const auto& s : stations) {
        EXPECT_FALSE(s.enable);
        EXPECT_EQ(s.security_mode, SM::PersonalWPAMixed);
    }
    EXPECT_TRUE(Exists(StationHandler::kStationFile));
    EXPECT_EQ(handler_->GetStationInterfaces(),
              (std::map<RF, std::string>{{RF::Band2_4GHz, "sta0"}, {RF::Band5GHz, "sta1"}}));
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta0"));
}

TEST_F(StationTest, StoredStationsAreFittedToTheRadios)
{
    // Only a 2.4 GHz station is stored; the 5 GHz entry is missing, so the handler supplies a
    // disabled default and logs the missing band by its number in brackets.
    Json::Value list(Json::arrayValue);
    list.append(KEST::Wifi::Daemon::JsonSerializer::Serialize(Uplink(RF::Band2_4GHz, "Upstairs", "password1")));
    KEST::Wifi::Util::JsonUtil::SaveJsonToFile(StationHandler::kStationFile, list);
    // The capture starts before Start so the log line written during Subscribed is caught.
    kest::test::SyslogCapture log;
    Start();
    EXPECT_EQ(handler_->GetStations()[0].essid, "Upstairs");
    EXPECT_FALSE(handler_->GetStations()[1].enable);
    EXPECT_TRUE(log.WaitFor("radio frequency [2] is not in restore files, so use default value."));
}

TEST_F(StationTest, UplinkRunsOnlyWhileActivatedAndItsStatusComesFromTheSupplicant)
{
    Start();
    // Not activated yet: saved, nothing runs.
    handler_->UpdateStation(Uplink(RF::Band2_4GHz, "TKIP lounge", "correct horse"));
    // Before Activate an update is only saved: the SSID reaches the file but no supplicant
    // interface appears.
    EXPECT_NE(ReadFile(StationHandler::kStationFile).find("TKIP lounge"), std::string::npos);
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta0"));

    // Activate starts enabled stations only, so sta1 (still the disabled default) stays down and
    // /sbin/start is called exactly once, for sta0.
    handler_->Activate("brs0");
    ASSERT_TRUE(WPAHelper::IsInterfaceAdded("sta0"));
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta1"));  // disabled
    EXPECT_EQ(StubPrograms::CallLines("/sbin/start"), std::vector<std::string>{"/sbin/start wpa_cli IFACE=sta0"});
    EXPECT_EQ(handler_->GetBridge(), "brs0");

    // The wired driver reports the link as associated at once. The SSID
    // holds "TKIP" while the pair cipher is CCMP: only the cipher line counts.
    ASSERT_TRUE(WaitUntil([&] { return handler_->GetStationStatuses()[0].is_connected; }));
    // One status per radio even when only one uplink runs; the stopped one reports no encryption.
    const auto statuses = handler_->GetStationStatuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].encryption, Encryption::AES);
    EXPECT_EQ(statuses[0].radio_frequency, RF::Band2_4GHz);
    EXPECT_FALSE(statuses[1].is_connected);
    EXPECT_EQ(statuses[1].encryption, Encryption::None);

    // The same bridge again changes nothing; a change of the BSSID restarts.
    const int pid = SupplicantPid("sta0");
    handler_->Activate("brs0");
    EXPECT_EQ(SupplicantPid("sta0"), pid);
    StationSetting moved = handler_->GetStations()[0];
    // Changing only the BSSID must restart the supplicant: a new pid and the new BSSID written
    // into its config.
    moved.bssid = KEST::Wifi::Util::MACAddress("02:11:22:33:44:55");
    handler_->UpdateStation(moved);
    ASSERT_TRUE(WPAHelper::IsInterfaceAdded("sta0"));
    EXPECT_NE(SupplicantPid("sta0"), pid);
    EXPECT_NE(ReadFile(WPAHelper::ConfigPath("sta0")).find("02:11:22:33:44:55"), std::string::npos);

    // Deactivate stops the supplicant, clears the bridge name and makes the status report
    // disconnected.
    handler_->Deactivate();
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta0"));
    EXPECT_TRUE(handler_->GetBridge().empty());
    EXPECT_FALSE(handler_->GetStationStatuses()[0].is_connected);
}

TEST_F(StationTest, HardwareSwitchOffKeepsEveryStationDown)
{
    // With the switch off neither Activate nor RestartAP starts the enabled 5 GHz uplink;
    // switching on starts it and switching off stops it again.
    Start(false);
    handler_->UpdateStation(Uplink(RF::Band5GHz, "Cellar", "password5"));
    handler_->Activate("brs0");
    handler_->RestartAP(true);
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta1"));
    handler_->UpdateHWButton(true);
    EXPECT_TRUE(WPAHelper::IsInterfaceAdded("sta1"));
    handler_->UpdateHWButton(false);
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta1"));
}

TEST_F(StationTest, SettingsAreCheckedBeforeAnythingChanges)
{
    // Every refused setting must throw the same message and leave the stored file byte for byte as
    // before, so validation has to run before the save.
    Start();
    StationSetting enterprise = Uplink(RF::Band2_4GHz, "Office", "secret", SM::EnterpriseWPA2);
    StationSetting noUser = enterprise;
    noUser.user = "";
    // A line break followed by "network={" in the identity would start a new block in the
    // supplicant config if it were written out.
    enterprise.user = "alice\nnetwork={";
    const std::vector<std::pair<const char*, StationSetting>> refused = {
        {"empty ssid", Uplink(RF::Band2_4GHz, "", "password1")},
        {"no security mode", Uplink(RF::Band2_4GHz, "Net", "password1", SM::Error)},
        {"line break in ssid", Uplink(RF::Band2_4GHz, "Net\nnetwork={", "password1")},
        {"ssid too long", Uplink(RF::Band2_4GHz, std::string(33, 'a'), "password1")},
        {"short passphrase", Uplink(RF::Band2_4GHz, "Net", "1234567")},
        {"passphrase with a line break", Uplink(RF::Band2_4GHz, "Net", "password\n1")},
        {"bad WEP key", Uplink(RF::Band2_4GHz, "Net", "1234", SM::WEP)},
        {"identity with a line break", enterprise},
        {"no identity", noUser},
    };
    // Snapshot of the stored file taken before any refused update, compared again after the loop.
    const std::string before = ReadFile(StationHandler::kStationFile);
    for (const auto& [name, setting] : refused) {
        try {
            handler_->UpdateStation(setting);
            ADD_FAILURE() << name << " accepted";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(Message(e), "Invalid argument in station setting") << name;
        }
    }
    EXPECT_EQ(ReadFile(StationHandler::kStationFile), before);

    // A disabled station is kept whatever it holds.
    StationSetting off = Uplink(RF::Band2_4GHz, "", "", SM::Error);
    // A disabled station skips validation, so an empty SSID, empty password and the Error mode are
    // all accepted.
    off.enable = false;
    EXPECT_NO_THROW(handler_->UpdateStation(off));
    // A band without a radio names the band.
    try {
        // Band5GHz_2 has no radio in the fixture's list, so the update is refused and the message
        // ends with the band's numeric value.
        handler_->UpdateStation(Uplink(RF::Band5GHz_2, "Net", "password1"));
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(Message(e), "Unsupported radio freq in station setting: 4");
    }
}

// Values wpa_supplicant could not read back whole are refused before they
// are stored, naming the field; the longest that fit are kept and applied.
TEST_F(StationTest, EnterpriseValuesTooLongForTheSupplicantAreRefusedBeforeTheyAreStored)
{
    Start();
    const std::string before = ReadFile(StationHandler::kStationFile);
    // 2000 characters exceed the supplicant's line limit even when quoted; a password ending in a
    // quote and hash must go in hexadecimal, so 1002 bytes become 2004 characters and are refused
    // too.
    const std::pair<const char*, std::pair<std::string, std::string>> refused[] = {
        {"identity", {std::string(2000, 'u'), "secret"}},
        {"password", {"alice", std::string(2000, 'p')}},
        {"password", {"alice", std::string(1000, 'p') + "\"#"}},  // hexadecimal form: twice as long
    };
    for (const auto& [field, values] : refused) {
        // Each case is refused with InvalidArgument naming the field, and the stored file must
        // still match the snapshot afterwards.
        StationSetting s = Uplink(RF::Band2_4GHz, "Office", values.second, SM::EnterpriseWPA2);
        s.user = values.first;
        try {
            handler_->UpdateStation(s);
            ADD_FAILURE() << field << " accepted";
        } catch (const KEST::Wifi::InvalidArgument& e) {
            EXPECT_NE(Message(e).find(std::string("Value of [") + field + "] is too long"), std::string::npos)
                << Message(e);
        }
    }
    EXPECT_EQ(ReadFile(StationHandler::kStationFile), before);

    StationSetting longest = Uplink(RF::Band2_4GHz, "Office", "secret", SM::EnterpriseWPA2);
    // 1987 characters plus the 12 of tab, "identity=" and two quotes make a 1999-character line,
    // the longest accepted, so it must be stored unchanged.
    longest.user = std::string(1987, 'u');  // a line of 1999 characters
    EXPECT_NO_THROW(handler_->UpdateStation(longest));
    EXPECT_NE(ReadFile(StationHandler::kStationFile).find(longest.user), std::string::npos);
}

// A change that could not be stored is taken back; the retry stores it and
// a restart finds it.
TEST_F(StationTest, FailedSaveIsTakenBackAndTheRetryStoresIt)
{
    Start();
    StationSetting uplink = Uplink(RF::Band5GHz, "Upstairs", "password1");
    uplink.enable = false;
    const std::string file = StationHandler::kStationFile;
    // The file is moved aside and a non-empty folder put in its place, so writing the station file
    // fails.
    std::filesystem::rename(file, file + ".kept");
    kest::test::MakeDirs(file + "/blocker");  // a folder in its place: the write fails
    EXPECT_ANY_THROW(handler_->UpdateStation(uplink));
    // After the failed save the in-memory list must not hold the new SSID, meaning the change was
    // rolled back.
    EXPECT_NE(handler_->GetStations()[1].essid, "Upstairs");
    std::filesystem::remove_all(file);
    std::filesystem::rename(file + ".kept", file);

    // The uplink is disabled so nothing starts; the retry must save, and a fresh handler built by
    // Start must read the SSID back from the file.
    handler_->UpdateStation(uplink);
    handler_.reset();
    Start();
    EXPECT_EQ(handler_->GetStations()[1].essid, "Upstairs");
}

TEST_F(StationTest, ScanUsesARunningUplinkOrATemporarySupplicant)
{
    Start();
    // The fake clock records sleeps instead of waiting; a scan through a temporary supplicant
    // makes exactly one sleep of 15 seconds.
    KEST::Wifi::Util::FakeClock clock;
    // No uplink: a bare supplicant scans and is gone afterwards.
    EXPECT_TRUE(handler_->GetScanResults(RF::Band5GHz).empty());
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta1"));
    EXPECT_FALSE(Exists(WPAHelper::ConfigPath("sta1")));
    ASSERT_EQ(clock.Sleeps().size(), 1u);
    EXPECT_EQ(clock.Sleeps()[0], std::chrono::seconds(15));

    // A failing scan removes it too.
    KEST::Wifi::Util::TimeSeam::SetSleepHook([](auto) { throw std::runtime_error("interrupted"); });
    EXPECT_THROW(handler_->GetScanResults(RF::Band5GHz), std::runtime_error);
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta1"));
    // Restores a sleep hook that returns at once, so later scans do not throw.
    KEST::Wifi::Util::TimeSeam::SetSleepHook([](auto) {});

    // The running uplink is used and left alone.
    handler_->UpdateStation(Uplink(RF::Band5GHz, "Cellar", "password5"));
    handler_->Activate("brs0");
    const int pid = SupplicantPid("sta1");
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(handler_->GetScanResults(RF::Band5GHz).empty());
    EXPECT_EQ(SupplicantPid("sta1"), pid);
    EXPECT_TRUE(WPAHelper::IsInterfaceAdded("sta1"));

    // Switched off: nothing at all.
    handler_->UpdateHWButton(false);
    EXPECT_TRUE(handler_->GetScanResults(RF::Band2_4GHz).empty());
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("sta0"));
}

// One parser case: the raw text wpa_supplicant prints and the expected bssid/essid pairs in order.
struct ScanCase {
    const char* name;
    std::string table;
    std::vector<std::pair<std::string, std::string>> found;  // bssid, essid
};

TEST_F(StationTest, ScanTablesAsTheSupplicantPrintsThem)
{
    Start();
    // The heading line is skipped, so a table holding only the heading yields nothing.
    const std::string head = "bssid / frequency / signal level / flags / ssid\n";
    // Lines are tab-separated bssid, frequency, signal, flags and ssid; escapes in the SSID are
    // decoded, an empty SSID still counts, blank lines are dropped, duplicates kept and lines with
    // too few fields skipped.
    const std::vector<ScanCase> cases = {
        {"empty", "", {}},
        {"heading only", head, {}},
        {"plain", head + "02:00:00:00:00:01\t2437\t-50\t[WPA2-PSK-CCMP][ESS]\tHome\n", {{"02:00:00:00:00:01", "Home"}}},
        {"blanks in the ssid", head + "02:00:00:00:00:01\t5180\t-60\t[ESS]\tMy  Home Net\n",
         {{"02:00:00:00:00:01", "My  Home Net"}}},
        {"escaped tab, quote and byte", head + "02:00:00:00:00:01\t5180\t-60\t[ESS]\ta\\tb\\\"c\\\\d\\xc3\\xa9\n",
         {{"02:00:00:00:00:01", "a\tb\"c\\d\xc3\xa9"}}},
        {"hidden network", head + "02:00:00:00:00:02\t2412\t-70\t[ESS]\t\n", {{"02:00:00:00:00:02", ""}}},
        {"mesh backhaul left out", head + "16:4b:9e:00:00:01\t5180\t-40\t[WPA2-PSK-CCMP][ESS]\tHome\n", {}},
        {"duplicates kept, blank lines dropped",
         head + "\n02:00:00:00:00:03\t2412\t-70\t[ESS]\tA\n\n02:00:00:00:00:03\t2412\t-70\t[ESS]\tA\n",
         {{"02:00:00:00:00:03", "A"}, {"02:00:00:00:00:03", "A"}}},
        {"short line skipped", head + "02:00:00:00:00:04\t2412\t-70\n02:00:00:00:00:05\t2412\t-70\t[ESS]\tB\n",
         {{"02:00:00:00:00:05", "B"}}},
    };
    // Results must match both in count and in order, so a case that drops or reorders lines fails
    // on the size check or on a pair.
    for (const auto& c : cases) {
        const std::vector<ScanResult> results = handler_->ParseScanResults(c.table);
        ASSERT_EQ(results.size(), c.found.size()) << c.name;
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].bssid, c.found[i].first) << c.name;
            EXPECT_EQ(results[i].essid, c.found[i].second) << c.name;
        }
    }
    // 5180 MHz gives channel 36 and the WPA2-PSK-CCMP flags give AES with WPA2 personal; the
    // signal is compared through SignalLevelToPercent rather than a fixed percentage.
    const auto one =
        handler_->ParseScanResults(head + "02:00:00:00:00:01\t5180\t-50\t[WPA2-PSK-CCMP][ESS]\tHome\n").at(0);
    EXPECT_EQ(one.channel, 36);
    EXPECT_EQ(one.encryption, Encryption::AES);
    EXPECT_EQ(one.security_mode, SM::PersonalWPA2);
    EXPECT_EQ(one.signal_quality, KEST::Wifi::Util::RadioUtils::SignalLevelToPercent(-50));

    kest::test::SyslogCapture log;
    // A one-field line is logged with its field count and skipped, but a non-numeric frequency in
    // a full line throws invalid_argument out of the parser.
    handler_->ParseScanResults(head + "garbage\n");
    EXPECT_TRUE(log.WaitFor("invalid scan result: garbage, size: 1, skip"));
    EXPECT_THROW(handler_->ParseScanResults(head + "02:00:00:00:00:01\tfast\t-50\t[ESS]\tHome\n"),
                 std::invalid_argument);
}

}  // namespace
