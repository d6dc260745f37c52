/*
 * Tests RadioSubject end to end against stub programs that record their command lines and a fake
 * driver wired in through a scoped ioctl backend. The fixture's Prepare shapes a unit's radios,
 * channel lists, current channels and power tables, and Start runs the subject's startup before a
 * RecordingObserver subscribes. Each test then compares four things: the ordered vendor-tool
 * command lines, the stored radio.json, the subject's radio list and the observer's events. The
 * observer's recorded call counts show at which point in the call stream observers hear of a
 * change. Most expectations are exact ordered call lists, so any change to the subject's step
 * order must be mirrored here.
 */
#include "ap/radio_subject.hpp"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../../common/radio_test_env.hpp"
#include "kestsdk/event_log_reader.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/file_utils.hpp"
#include "records/radio_setting.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::radio;
using KEST::Wifi::CountryCode;
using KEST::Wifi::RadioSetting;
using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::InterfaceHelper;
using KEST::Wifi::Daemon::RadioObserver;
using KEST::Wifi::Daemon::RadioSubject;
using KEST::Wifi::Daemon::RestoreUtils;
using KEST::Wifi::Daemon::ScopedIoctlBackend;
using KEST::Wifi::Util::SupportedModel;
using KEST::Wifi::Util::TransmitPower;
using KEST::Wifi::Util::WirelessMode;
using kest::test::ReadFile;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::WriteFile;
using CW = KEST::Wifi::Util::ChannelWidth;
using RF = KEST::Wifi::Util::RadioFrequency;

// Paths the subject reads and writes: the stored radio list, the traffic sampler, and the two
// boot-environment tools the USB 3 step reads and writes. SetUp installs stubs at the last three.
constexpr const char* kRadioJson = "/usr/kest/etc/wifi/radio.json";
constexpr const char* kApstats = "/usr/sbin/apstats";
constexpr const char* kFwPrintenv = "/usr/sbin/fw_printenv";
constexpr const char* kFwSetenv = "/usr/sbin/fw_setenv";

// The DFS channels as one comma list, in the form block_acs_channel takes. Expected 5 GHz block
// lists append the 5.9 GHz channels 165 to 177 to it or put other channels in front of it.
const std::string kDFSList = "52,56,60,64,100,104,108,112,116,120,124,128,132,136,140,144";

// These helpers build the exact space-joined command lines the stubs record, so expectations
// compare as plain strings and one stray space fails a test. Cfg sets a parameter on an interface
// with the configuration tool.
std::string Cfg(const std::string& ifname, const std::string& parameter, const std::string& value)
{
    return std::string(kCfg80211Tool) + " " + ifname + " " + parameter + " " + value;
}
// The same tool with only a getter name; what such a query prints is set per test with
// SetQueryAnswer.
std::string Query(const std::string& ifname, const std::string& getter)
{
    return std::string(kCfg80211Tool) + " " + ifname + " " + getter;
}
// One block_acs_channel call. The list "0" is what the subject sends to flush an interface's block
// list before it writes the new one.
std::string Block(const std::string& ifname, const std::string& list)
{
    return std::string(kWifitool) + " " + ifname + " block_acs_channel " + list;
}
// Absolute power for an access point. The tests expect the TransmitPower percentage of the power
// table's maximum for the current channel: Medium on channel 6 gives 60 % of 20 = 12.
std::string TxPower(const std::string& ap, int value)
{
    return std::string(kIwconfig) + " " + ap + " txpower " + std::to_string(value);
}

// Every vendor-tool call so far, apstats (the traffic sampler) left out.
std::vector<std::string> ToolCalls()
{
    // The sampler's runs are left out so the ordered expectations stay free of them; the mesh
    // step-order test reads AllCallLines directly where those runs matter. rfind from position 0
    // only matches at the start, so this is a prefix test on the stub's path.
    auto lines = StubPrograms::AllCallLines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind(kApstats, 0) == 0; }),
                lines.end());
    return lines;
}

// Observer that records what it is told, and how many vendor-tool calls
// had been made at that moment.
class RecordingObserver : public RadioObserver {
public:
    // Keeps the shared list and global data the subject hands over, so a test can see later
    // changes through radios_ without asking the subject. This first event records no call count,
    // so toolCallsAt holds one entry fewer than events.
    void Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                    const std::shared_ptr<GlobalData>& data) override
    {
        radios_ = radios;
        data_ = data;
        events.push_back("subscribed");
    }
    // Bands are printed in set order, e.g. "notify Band2_4GHz Band5GHz"; an empty set gives a bare
    // "notify". The event is recorded before the optional throw, so a failing observer still shows
    // its notification.
    void Notify(const std::set<RF>& bands) override
    {
        std::string text = "notify";
        for (RF band : bands) text += " " + KEST::Wifi::Util::EnumToString(band);
        Record(text);
        if (throwOnNotify) throw KEST::Wifi::RuntimeError("observer broke");
    }
    // Mesh and swap notices are recorded with their call counts like notifications, for the
    // step-order tests.
    void NotifyMeshChanged(bool mesh) override { Record(std::string("mesh ") + (mesh ? "on" : "off")); }
    void NotifyBackhaulSwapChanged(bool swapped) override { Record(std::string("swap ") + (swapped ? "on" : "off")); }

    std::vector<std::string> events;
    // Entry i belongs to events[i + 1]. Comparing it with the total call count shows whether more
    // tool calls came after the observer was told.
    std::vector<std::size_t> toolCallsAt;  // per event after "subscribed"
    // Makes Notify throw a RuntimeError after recording, to check that the subject still moves on
    // to the next observer.
    bool throwOnNotify = false;
    std::shared_ptr<std::vector<RadioSetting>> radios_;
    std::shared_ptr<GlobalData> data_;

private:
    void Record(const std::string& text)
    {
        events.push_back(text);
        // Counted through ToolCalls, so sampler runs never shift the recorded position.
        toolCallsAt.push_back(ToolCalls().size());
    }
};

// Builds a setting with channel2 at 0 and the four switches at the values the generated defaults
// have in the startup test, so each test only touches the fields under test.
RadioSetting Radio(RF rf, int channel, CW width, WirelessMode mode, TransmitPower power = TransmitPower::High)
{
    RadioSetting r;
    r.radio_frequency = rf;
    r.channel = channel;
    r.channel2 = 0;
    r.channel_width = width;
    r.wireless_mode = mode;
    r.transmit_power = power;
    r.enable_auto_switch_dfs = false;
    r.enable_reduce_usb_interference = true;
    r.enable_auto_switch_5_9G = false;
    r.enable_5_9G_compatibility_mode = true;
    return r;
}

// Parses a stored file with jsoncpp, so its contents are checked without the subject's own loader.
Json::Value ReadJson(const std::string& path)
{
    std::ifstream in(path);
    Json::Value value;
    in >> value;
    return value;
}

// Fails with the program's output when it exits non-zero. As an ASSERT inside a void helper, a
// failure only returns from this helper and the test carries on.
void RunOk(const std::vector<std::string>& argv)
{
    const auto r = RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// Each test gets a new fixture, so subject_, observer_ and linksMade_ start fresh.
class RadioSubjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The subject writes radio.json into this directory; the failed-save test removes it so
        // that a save fails.
        kest::test::MakeDirs("/usr/kest/etc/wifi");
        InstallVendorToolStubs();
        // The sampler stub reports zero transmitted packets.
        StubPrograms::Install(kApstats, "Tx Data Packets = 0\n");
        // fw_printenv answers 1, the flag value read as USB 3 being off. An update with the
        // default reduce-interference setting therefore finds the flag matching and writes
        // nothing.
        StubPrograms::Install(kFwPrintenv, "1\n");
        StubPrograms::Install(kFwSetenv);
        // Clears the stamp of the last driver-statistics switch-on, so the 300-second gate in
        // EnableDriverStats starts empty in every test.
        RadioSubject::ResetDriverStatsStampForTesting();
        // Fixed uptime of 1000 seconds; the driver-statistics test moves it to step through the
        // gate.
        KEST::Wifi::Util::SetSystemUptimeForTesting(1000);
        driver_ = std::make_shared<FakeQcaDriver>();
        // Held for the fixture's lifetime, so the fake driver stays wired in while the subject
        // runs.
        backend_ = std::make_unique<ScopedIoctlBackend>(driver_);
    }

    // Hands -1 to the same uptime hook SetUp fixed at 1000, so that value is not left set after
    // the test.
    void TearDown() override { KEST::Wifi::Util::SetSystemUptimeForTesting(-1); }

    // The unit's radios and access points as the driver and the kernel show
    // them: links named like the radio and first fronthaul interfaces (the
    // traffic sampler and the BSSID need them), channel lists on the
    // backhaul interfaces, current channels and power tables.
    void Prepare(SupportedModel model, bool mesh = false, CountryCode country = CountryCode::US, bool swapped = false)
    {
        // The global data comes first. The helpers are initialized from it, and every interface
        // name used below comes from those helpers.
        data_ = MakeGlobalData(model, mesh, country, swapped);
        InitializeHelpers(data_);
        const bool tri = data_->IsTriBand();
        // Links are made only once per fixture. Loop tests call Prepare once per case, and adding
        // an existing link again would make ip exit non-zero and fail RunOk.
        if (!linksMade_) {
            // Every radio and first fronthaul interface of any model, made
            // by one ip process.
            std::string batch;
            int n = 0;
            // Six veth pairs; n counts up across the list, so the peers get the distinct names
            // kpeer0 to kpeer5.
            for (const char* link : {"wifi0", "wifi1", "wifi2", "wlan000", "wlan100", "wlan200"}) {
                batch += std::string("link add ") + link + " type veth peer name kpeer" + std::to_string(n++) + "\n";
            }
            WriteFile("/tmp/radio-links.batch", batch);
            RunOk({"ip", "-batch", "/tmp/radio-links.batch"});
            linksMade_ = true;
        }
        // Every 5 GHz band gets the low, DFS and high channels, each with widths up to 80 MHz.
        SetFiveGChannels(Channels(Concat({k5GLow, k5GDFS, k5GHigh}),
                                  {CW::BandWidth20MHz, CW::BandWidth20_40MHz, CW::BandWidth20_40_80MHz}));
        driver_->SetChannels(InterfaceHelper::GetBackhaul(RF::Band2_4GHz),
                             Channels(k24GChannels, {CW::BandWidth20MHz, CW::BandWidth20_40MHz}));
        // Current channels are 6 on 2.4 GHz, 100 on the 5G_1 half and 36 on the 5G_2 half. The
        // single 5 GHz band is set to 36 only on models that are not tri-band.
        SetCurrent(RF::Band2_4GHz, 6);
        SetCurrent(RF::Band5GHz_1, 100);
        SetCurrent(RF::Band5GHz_2, 36);
        if (!tri) SetCurrent(RF::Band5GHz, 36);
        // The 2.4 GHz radio answers 1 to the width query.
        SetQueryAnswer(InterfaceHelper::GetRadio(RF::Band2_4GHz), "get_max_chwidth", 1);
    }

    // Gives every 5 GHz band the same list, whichever of them the model has. Tests call it after
    // Prepare to replace the default list.
    void SetFiveGChannels(const std::vector<FakeChannel>& channels)
    {
        for (RF rf : {RF::Band5GHz, RF::Band5GHz_1, RF::Band5GHz_2}) {
            driver_->SetChannels(InterfaceHelper::GetBackhaul(rf), channels);
        }
    }

    // Sets the current channel on the band's first fronthaul and the radio's power table of
    // channel to maximum power: 20 on 6, 23 on 36 and 30 on 100. The transmit power expectations
    // scale these values.
    void SetCurrent(RF rf, int channel)
    {
        driver_->SetCurrentChannel(InterfaceHelper::GetFronthaul(rf, 0), channel);
        driver_->SetPowerTable(InterfaceHelper::GetRadio(rf), {{6, 20}, {36, 23}, {100, 30}});
    }

    // The subject starts from the global data first, loading or generating its settings and
    // applying them. The observer subscribes afterwards, so every startup call precedes the
    // observer's first event, "subscribed".
    void Start()
    {
        subject_.Subscribed(data_);
        subject_.Subscribe(observer_);
    }

    std::shared_ptr<FakeQcaDriver> driver_;
    std::unique_ptr<ScopedIoctlBackend> backend_;
    std::shared_ptr<GlobalData> data_;
    // Default-built; Start hands it the data. Loop tests build a local RadioSubject per case
    // instead, so nothing carries over between cases.
    RadioSubject subject_;
    RecordingObserver observer_;
    bool linksMade_ = false;
};

// ---------------------------------------------------------------------------
// Start

TEST_F(RadioSubjectTest, StartWithoutFileWritesDefaultsAndAppliesThemInOrder)
{
    Prepare(SupportedModel::HX1410BN);  // 2.4 GHz on wifi1/wlan000, 5 GHz on wifi0/wlan100
    // Capture starts before Start, so the line logged while generating defaults is caught.
    kest::test::SyslogCapture syslog;
    Start();

    // No stored file exists, so defaults are generated: channel 0, meaning automatic, and High
    // power on both bands.
    const std::vector<RadioSetting> radios = subject_.GetRadioSettings();
    ASSERT_EQ(radios.size(), 2u);
    EXPECT_EQ(radios[0].radio_frequency, RF::Band2_4GHz);
    EXPECT_EQ(radios[0].channel_width, CW::BandWidth20_40MHz);
    EXPECT_EQ(radios[0].wireless_mode, WirelessMode::IEEE802_11B_G_N);
    EXPECT_EQ(radios[1].radio_frequency, RF::Band5GHz);
    EXPECT_EQ(radios[1].channel_width, CW::BandWidth20_40_80MHz);
    EXPECT_EQ(radios[1].wireless_mode, WirelessMode::IEEE802_11A_N_AC);
    for (const auto& r : radios) {
        EXPECT_EQ(r.channel, 0);
        EXPECT_EQ(r.channel2, 0);
        EXPECT_EQ(r.transmit_power, TransmitPower::High);
        EXPECT_TRUE(r.enable_reduce_usb_interference);
        EXPECT_TRUE(r.enable_5_9G_compatibility_mode);
        EXPECT_FALSE(r.enable_auto_switch_dfs);
        EXPECT_FALSE(r.enable_auto_switch_5_9G);
    }

    // The stored file holds the enums by name, in the same order as GetRadioSettings.
    const Json::Value file = ReadJson(kRadioJson);
    ASSERT_TRUE(file.isArray());
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["radio_frequency"].asString(), "Band2_4GHz");
    EXPECT_EQ(file[1]["radio_frequency"].asString(), "Band5GHz");
    EXPECT_EQ(file[1]["channel_width"].asString(), "BandWidth20_40_80MHz");
    EXPECT_TRUE(syslog.WaitFor("Generate default config: /usr/kest/etc/wifi/radio.json, error: "));

    // Expected order: width queries, flush of both block lists, country steps per radio, precac,
    // power, then the final block lists. The 5 GHz list holds DFS and 5.9 GHz channels because
    // both auto-switches default to off. No channel selection appears for generated defaults.
    const std::vector<std::string> expected{
        Query("wifi1", "get_max_chwidth"),
        Query("wifi0", "get_max_chwidth"),
        // block lists flushed
        Block("wlan000", "0"),
        Block("wlan100", "0"),
        // country
        Cfg("wifi1", "enable_5_9g", "1"),
        Cfg("wifi1", "country", "US"),
        Query("wifi1", "get_dfsdomain"),
        Cfg("wifi1", "country_abbr", "US"),
        Cfg("wifi0", "enable_5_9g", "1"),
        Cfg("wifi0", "country", "US"),
        Query("wifi0", "get_dfsdomain"),
        Cfg("wifi0", "country_abbr", "US"),
        // radio parameters
        Cfg("wifi1", "precac", "1"),
        Cfg("wifi0", "precac", "1"),
        // transmit power: 100 % of the current channel's maximum
        TxPower("wlan000", 20),
        TxPower("wlan100", 23),
        // block lists: nothing on 2.4 GHz; 5.9 GHz and DFS channels on 5 GHz
        Block("wlan000", "0"),
        Query("wifi0", "get_dfsdomain"),
        Block("wlan100", kDFSList + ",165,169,173,177"),
    };
    EXPECT_EQ(ToolCalls(), expected);
    // Startup notifies nobody; the observer only subscribed after it.
    EXPECT_EQ(observer_.events, std::vector<std::string>{"subscribed"});
    // The observer's list is the subject's shared list, already holding both radios.
    EXPECT_EQ(observer_.radios_->size(), 2u);
}

TEST_F(RadioSubjectTest, StartRestoresSwitchesOfADualBandFileOnTriBandAndSelectsChannels)
{
    // A tri-band model in country DE. The restore file below comes from a dual-band unit: 2.4 GHz
    // first, then a single 5 GHz radio.
    Prepare(SupportedModel::HX3520BN, false, CountryCode::DE);
    RadioSetting old5 = Radio(RF::Band5GHz, 44, CW::BandWidth20MHz, WirelessMode::IEEE802_11AC, TransmitPower::Low);
    old5.enable_auto_switch_dfs = true;
    old5.enable_reduce_usb_interference = false;
    old5.enable_5_9G_compatibility_mode = false;
    RadioSetting old24 = Radio(RF::Band2_4GHz, 11, CW::BandWidth20MHz, WirelessMode::IEEE802_11N, TransmitPower::Medium);
    Json::Value restore(Json::arrayValue);
    restore.append(KEST::Wifi::Daemon::JsonSerializer::Serialize(old24));
    restore.append(KEST::Wifi::Daemon::JsonSerializer::Serialize(old5));
    // The restore file sits beside radio.json with a .restore suffix.
    WriteFile(std::string(kRadioJson) + ".restore", Json::FastWriter().write(restore));

    Start();

    // The restore file is consumed: it is removed once its values are taken.
    EXPECT_FALSE(kest::test::Exists(std::string(kRadioJson) + ".restore"));
    const auto radios = subject_.GetRadioSettings();
    ASSERT_EQ(radios.size(), 3u);
    // The 2.4 GHz entry's power comes over; its channel 11, 20 MHz width and 802.11n mode do not.
    EXPECT_EQ(radios[0].transmit_power, TransmitPower::Medium);
    EXPECT_EQ(radios[0].channel, 0);  // channels, widths and modes keep their defaults
    EXPECT_EQ(radios[0].wireless_mode, WirelessMode::IEEE802_11B_G_N);
    // The single 5 GHz radio of the old unit stands for both halves.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(radios[i].radio_frequency, i == 1 ? RF::Band5GHz_1 : RF::Band5GHz_2);
        EXPECT_EQ(radios[i].transmit_power, TransmitPower::Low);
        EXPECT_TRUE(radios[i].enable_auto_switch_dfs);
        EXPECT_FALSE(radios[i].enable_reduce_usb_interference);
        EXPECT_FALSE(radios[i].enable_5_9G_compatibility_mode);
        EXPECT_EQ(radios[i].channel, 0);
        EXPECT_EQ(radios[i].channel_width, CW::BandWidth20_40_80MHz);
    }
    // The stored file is rewritten with all three radios of this model.
    EXPECT_EQ(ReadJson(kRadioJson).size(), 3u);

    // Channel selection runs once, at the very end, on every backhaul interface.
    const auto calls = ToolCalls();
    // Only the last three calls are compared, each a channel 0 on a backhaul. The count below
    // proves that no earlier selection ran.
    ASSERT_GE(calls.size(), 3u);
    const std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{Cfg(InterfaceHelper::GetBackhaul(RF::Band2_4GHz), "channel", "0"),
                                              Cfg(InterfaceHelper::GetBackhaul(RF::Band5GHz_1), "channel", "0"),
                                              Cfg(InterfaceHelper::GetBackhaul(RF::Band5GHz_2), "channel", "0")}));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& l) { return l.find(" channel 0") != std::string::npos; }),
              3);
}

// Which restored radio stands for a band: the same band, else its substitute
// (which follows the backhaul swap); a unit in a mesh keeps power High.
TEST_F(RadioSubjectTest, RestoreTakesSubstituteByTheSwapFlagAndKeepsHighPowerInAMesh)
{
    // In the rows, the dual-band model takes a stored 5G_2 for its single 5 GHz band only when
    // swapped. The tri-band model in a mesh takes a stored 5G_1 for that same band but keeps High
    // power.
    struct Case {
        SupportedModel model;
        bool mesh;
        bool swapped;
        RF stored;                    // the one radio of the restore file
        std::vector<bool> restored;   // per default radio: took the stored values
        TransmitPower power;          // of the radios that took them
    } cases[] = {
        {SupportedModel::HX1410BN, false, true, RF::Band5GHz_2, {false, true}, TransmitPower::Low},
        {SupportedModel::HX1410BN, false, false, RF::Band5GHz_2, {false, false}, TransmitPower::Low},
        {SupportedModel::HX3520BN, true, false, RF::Band5GHz_1, {false, true, false}, TransmitPower::High},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KEST::Wifi::Util::EnumToString(c.model) + (c.mesh ? " mesh" : "") + (c.swapped ? " swapped" : ""));
        // Prepare runs again per case; linksMade_ keeps the links from the first case.
        Prepare(c.model, c.mesh, CountryCode::US, c.swapped);
        RadioSetting stored = Radio(c.stored, 100, CW::BandWidth20MHz, WirelessMode::IEEE802_11AC, TransmitPower::Low);
        stored.enable_auto_switch_dfs = true;
        stored.enable_5_9G_compatibility_mode = false;
        Json::Value restore(Json::arrayValue);
        restore.append(KEST::Wifi::Daemon::JsonSerializer::Serialize(stored));
        ::unlink(kRadioJson);
        WriteFile(std::string(kRadioJson) + ".restore", Json::FastWriter().write(restore));
        kest::test::SyslogCapture syslog;

        // A fresh subject with no observer per case, so no state or notification carries from one
        // case to the next.
        RadioSubject subject;
        subject.Subscribed(data_);
        const auto radios = subject.GetRadioSettings();
        ASSERT_EQ(radios.size(), c.restored.size());
        for (std::size_t i = 0; i < radios.size(); ++i) {
            SCOPED_TRACE(i);
            // The stored radio flips both switches. A radio that took its values shows the DFS
            // auto-switch on and compatibility mode off; the others keep their defaults.
            EXPECT_EQ(radios[i].enable_auto_switch_dfs, c.restored[i]);
            EXPECT_EQ(radios[i].enable_5_9G_compatibility_mode, !c.restored[i]);
            EXPECT_EQ(radios[i].transmit_power, c.restored[i] ? c.power : TransmitPower::High);
            EXPECT_EQ(radios[i].channel, 0);  // never restored
        }
        // The 2.4 GHz radio has no entry in any case's restore file, which the subject logs before
        // falling back to defaults.
        EXPECT_TRUE(syslog.WaitFor("radio frequency [1] is not in restore files, so use default value."));
    }
}

TEST_F(RadioSubjectTest, StoredChannelTheDriverNoLongerOffersBecomesAutomatic)
{
    Prepare(SupportedModel::HX1410BN);
    Json::Value file(Json::arrayValue);
    file.append(KEST::Wifi::Daemon::JsonSerializer::Serialize(
        Radio(RF::Band2_4GHz, 11, CW::BandWidth20MHz, WirelessMode::IEEE802_11N)));
    // Channel 173 is not in Prepare's 5 GHz list, so the loaded value cannot be kept; channel2 42
    // is cleared with it.
    RadioSetting r5 = Radio(RF::Band5GHz, 173, CW::BandWidth20MHz, WirelessMode::IEEE802_11AC);
    r5.channel2 = 42;
    file.append(KEST::Wifi::Daemon::JsonSerializer::Serialize(r5));
    // Written as radio.json itself, so startup loads it rather than restoring from it.
    WriteFile(kRadioJson, Json::FastWriter().write(file));

    Start();
    const auto radios = subject_.GetRadioSettings();
    EXPECT_EQ(radios[0].channel, 11);
    EXPECT_EQ(radios[1].channel, 0);
    EXPECT_EQ(radios[1].channel2, 0);
    // The corrected channel is saved back during startup.
    EXPECT_EQ(ReadJson(kRadioJson)[1]["channel"].asInt(), 0);
    // Loaded, not restored: no channel selection.
    for (const auto& l : ToolCalls()) EXPECT_EQ(l.find(" channel 0"), std::string::npos) << l;
}

TEST_F(RadioSubjectTest, DefaultsFollowModelAndHardware)
{
    // With a width answer of 3 the models differ. The dual-band model stays at 80 MHz and the
    // tri-band model gets 160 MHz. The last model gets 160 MHz unless it offers 149 without any
    // 5.9 GHz channel. A width answer of 1 caps 5 GHz at 40 MHz. The AX wireless modes follow the
    // model alone.
    struct Case {
        SupportedModel model;
        int max5;  // the 5 GHz radios' widest width, as the driver reports it
        std::vector<int> channels5;
        CW width5;
        WirelessMode mode24;
        WirelessMode mode5;
    };
    const auto normal = Concat({k5GLow, k5GDFS, k5GHigh});
    const Case cases[] = {
        {SupportedModel::HX1410BN, 3, normal, CW::BandWidth20_40_80MHz, WirelessMode::IEEE802_11B_G_N,
         WirelessMode::IEEE802_11A_N_AC},
        {SupportedModel::HX7840, 3, normal, CW::BandWidth20_40_80MHz, WirelessMode::IEEE802_11B_G_N_AXG,
         WirelessMode::IEEE802_11A_N_AC_AX},
        {SupportedModel::HX7840, 1, normal, CW::BandWidth20_40MHz, WirelessMode::IEEE802_11B_G_N_AXG,
         WirelessMode::IEEE802_11A_N_AC_AX},
        {SupportedModel::HX3520BN, 3, normal, CW::BandWidth20_40_80_160MHz, WirelessMode::IEEE802_11B_G_N,
         WirelessMode::IEEE802_11A_N_AC},
        // 160 MHz hardware offering 149 and no 5.9 GHz channel: 80 MHz.
        {SupportedModel::HX5730BQ, 3, normal, CW::BandWidth20_40_80MHz, WirelessMode::IEEE802_11B_G_N_AXG,
         WirelessMode::IEEE802_11A_N_AC_AX},
        {SupportedModel::HX5730BQ, 3, Concat({normal, k5_9G}), CW::BandWidth20_40_80_160MHz,
         WirelessMode::IEEE802_11B_G_N_AXG, WirelessMode::IEEE802_11A_N_AC_AX},
        {SupportedModel::HX5730BQ, 3, Concat({k5GLow, k5GDFS}), CW::BandWidth20_40_80_160MHz,
         WirelessMode::IEEE802_11B_G_N_AXG, WirelessMode::IEEE802_11A_N_AC_AX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KEST::Wifi::Util::EnumToString(c.model) + " max " + std::to_string(c.max5));
        Prepare(c.model);
        // The lists carry only 20 MHz entries, yet rows still expect 80 or 160 MHz, so the default
        // width here does not follow the per-channel width lists.
        SetFiveGChannels(Channels(c.channels5, {CW::BandWidth20MHz}));
        for (RF rf : {RF::Band5GHz, RF::Band5GHz_1, RF::Band5GHz_2}) {
            SetQueryAnswer(InterfaceHelper::GetRadio(rf), "get_max_chwidth", c.max5);
        }
        ::unlink(kRadioJson);
        RadioSubject subject;
        subject.Subscribed(data_);
        const auto radios = subject.GetRadioSettings();
        ASSERT_EQ(radios.size(), data_->IsTriBand() ? 3u : 2u);
        // The 2.4 GHz default is 20/40 MHz in every row.
        EXPECT_EQ(radios[0].channel_width, CW::BandWidth20_40MHz);
        EXPECT_EQ(radios[0].wireless_mode, c.mode24);
        for (std::size_t i = 1; i < radios.size(); ++i) {
            EXPECT_EQ(radios[i].channel_width, c.width5) << i;
            EXPECT_EQ(radios[i].wireless_mode, c.mode5) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Update

TEST_F(RadioSubjectTest, UpdateNotifiesOnlyBandsWhoseAccessPointsMustRestart)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    auto radios = subject_.GetRadioSettings();

    // Three updates on one evolving list. Power and the DFS auto-switch restart nothing, so the
    // first notify names no band. A 5 GHz width change restarts 5 GHz. 5.9 GHz compatibility mode
    // on 2.4 GHz together with a 5 GHz channel restarts both.
    radios[0].transmit_power = TransmitPower::Low;
    radios[1].enable_auto_switch_dfs = true;
    subject_.Update(radios);
    radios[1].channel_width = CW::BandWidth20MHz;
    subject_.Update(radios);
    radios[0].enable_5_9G_compatibility_mode = false;
    radios[1].channel = 36;
    subject_.Update(radios);

    EXPECT_EQ(observer_.events, (std::vector<std::string>{"subscribed", "notify", "notify Band5GHz",
                                                          "notify Band2_4GHz Band5GHz"}));
    // Seen through the shared pointer the observer received at subscription.
    EXPECT_EQ(observer_.radios_->at(1).channel, 36);  // observers share the list
    // Every update is saved; the file holds the latest channel and the power by name.
    EXPECT_EQ(ReadJson(kRadioJson)[1]["channel"].asInt(), 36);
    EXPECT_EQ(ReadJson(kRadioJson)[0]["transmit_power"].asString(), "Low");
}

TEST_F(RadioSubjectTest, UpdateAppliesUsbPowerAndBlockListsBeforeNotifying)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    auto radios = subject_.GetRadioSettings();
    radios[0].transmit_power = TransmitPower::Medium;
    radios[1].enable_auto_switch_5_9G = true;  // no 5.9 GHz channel here: still blocked
    radios[1].enable_auto_switch_dfs = true;
    // Counting calls first lets the test compare only what this update ran.
    const std::size_t before = ToolCalls().size();
    subject_.Update(radios);

    const auto all = ToolCalls();
    const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
    // The boot flag is read first; it reads 1, matching the setting, so nothing is written. Then
    // come power at 60 % on 2.4 GHz, the flush and the new lists. 5 GHz now blocks only the 5.9
    // GHz channels, because the DFS auto-switch is on.
    const std::vector<std::string> expected{
        std::string(kFwPrintenv) + " -n usb3_disable",
        TxPower("wlan000", 12),  // 60 % of 20
        TxPower("wlan100", 23),
        Block("wlan000", "0"),
        Block("wlan100", "0"),
        Block("wlan000", "0"),
        Query("wifi0", "get_dfsdomain"),
        Block("wlan100", "165,169,173,177"),
    };
    EXPECT_EQ(calls, expected);
    // The notification's call count equals the total, so no tool ran after observers were told.
    EXPECT_EQ(observer_.toolCallsAt.back(), all.size());
}

TEST_F(RadioSubjectTest, InvalidListsAreRejectedAndChangeNothing)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    const std::string fileBefore = ReadFile(kRadioJson);
    const auto current = subject_.GetRadioSettings();
    const std::size_t callsBefore = ToolCalls().size();

    // A band this dual-band unit outside a mesh does not have is rejected with RangeOutOfBound.
    auto unknown = current;
    unknown[1].radio_frequency = RF::Band5GHz_1;
    try {
        subject_.Update(unknown);
        FAIL();
    } catch (const KEST::Wifi::RangeOutOfBound& e) {
        EXPECT_NE(std::string(e.what()).find("radio is not found, freq: 3"), std::string::npos) << e.what();
    }
    // A list shorter than the unit's radio count is rejected with RuntimeError.
    try {
        subject_.Update({current[0]});
        FAIL();
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("radio size is invalid. size: 1"), std::string::npos) << e.what();
    }
    // The same band twice would drop the other band's settings.
    auto twice = current;
    twice[1] = current[0];
    twice[1].channel = 11;
    EXPECT_THROW(subject_.Update(twice), KEST::Wifi::InvalidArgument);
    EXPECT_THROW(subject_.UpdateWithMesh(twice), KEST::Wifi::InvalidArgument);

    // No rejected call saved, ran a tool, notified or changed the list.
    EXPECT_EQ(ReadFile(kRadioJson), fileBefore);
    EXPECT_EQ(ToolCalls().size(), callsBefore);
    EXPECT_EQ(observer_.events, std::vector<std::string>{"subscribed"});
    EXPECT_EQ(subject_.GetRadioSettings()[1].radio_frequency, RF::Band5GHz);
}

TEST_F(RadioSubjectTest, FailedSaveIsTakenBackAndTheRetryStoresAndNotifies)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    const int before = subject_.GetRadioSettings()[1].channel;
    // With the directory gone, writing radio.json fails during the update.
    std::filesystem::remove_all("/usr/kest/etc/wifi");
    const std::size_t callsBefore = ToolCalls().size();
    auto radios = subject_.GetRadioSettings();
    radios[1].channel = 44;
    // The failing update is taken back as a whole. Both the subject's list and the observer's
    // shared list keep the old channel, no tool runs and nobody is notified.
    EXPECT_ANY_THROW(subject_.Update(radios));
    EXPECT_EQ(subject_.GetRadioSettings()[1].channel, before);
    EXPECT_EQ(observer_.radios_->at(1).channel, before);
    EXPECT_EQ(observer_.events, std::vector<std::string>{"subscribed"});
    EXPECT_EQ(ToolCalls().size(), callsBefore);

    // The retry with the same list is a change again because the first attempt was taken back, so
    // it saves and notifies 5 GHz.
    std::filesystem::create_directories("/usr/kest/etc/wifi");
    subject_.Update(radios);
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"subscribed", "notify Band5GHz"}));
    // Loaded with RestoreUtils to check that the subject's own stored format reads back.
    const auto stored = RestoreUtils::LoadFile<std::vector<RadioSetting>>("/usr/kest/etc/wifi/radio.json");
    EXPECT_EQ(stored.at(1).channel, 44);
}

TEST_F(RadioSubjectTest, FailingObserverDoesNotStopTheNextOne)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    RecordingObserver second;
    // Subscribed after observer_, so it is notified after the one that throws.
    subject_.Subscribe(second);
    observer_.throwOnNotify = true;
    kest::test::SyslogCapture syslog;
    auto radios = subject_.GetRadioSettings();
    radios[1].channel = 40;
    // The throwing observer's exception is caught and logged inside Update.
    EXPECT_NO_THROW(subject_.Update(radios));
    EXPECT_EQ(second.events, (std::vector<std::string>{"subscribed", "notify Band5GHz"}));
    EXPECT_TRUE(syslog.WaitFor("Radio observer notify failed: observer broke"));
}

TEST_F(RadioSubjectTest, UpdateWithMeshActsOnlyOnADifference)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    const std::size_t callsBefore = ToolCalls().size();
    // An unchanged list and an empty list leave everything as it is: no tool call and no event.
    // Unlike Update with a short list, the empty list is not rejected.
    subject_.UpdateWithMesh(subject_.GetRadioSettings());
    subject_.UpdateWithMesh({});
    EXPECT_EQ(ToolCalls().size(), callsBefore);
    EXPECT_EQ(observer_.events, std::vector<std::string>{"subscribed"});

    auto radios = subject_.GetRadioSettings();
    radios[0].enable_reduce_usb_interference = false;  // restarts nothing, but is a change
    // A change that needs no restart still notifies, with an empty band set.
    subject_.UpdateWithMesh(radios);
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"subscribed", "notify"}));
    EXPECT_FALSE(subject_.GetRadioSettings()[0].enable_reduce_usb_interference);

    // The 5G_2 half does not exist on this unit outside a mesh, and the error names the band.
    radios[1].radio_frequency = RF::Band5GHz_2;
    try {
        subject_.UpdateWithMesh(radios);
        FAIL();
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid radio frequency value: Band5GHz_2"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// USB 3 interference: the boot flag reads 1 while USB 3 is off.

TEST_F(RadioSubjectTest, UsbInterferenceWritesTheBootFlagOnlyWhenItDiffers)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    // Cases run in order on one subject. Each sets the flag fw_printenv prints and the radio's
    // setting, and expects a write only when the two disagree: 1 when reduction is wanted, 0 when
    // it is not. An eventId of 0 means no new event.
    struct Case {
        const char* flag;  // what fw_printenv prints
        bool reduce;       // the radio's setting
        std::vector<std::string> written;
        unsigned eventId;  // 0: none
    } cases[] = {
        {"1", true, {}, 0},
        {"0", false, {}, 0},
        {"0", true, {std::string(kFwSetenv) + " usb3_disable 1"}, 0x13C01014},
        {"1", false, {std::string(kFwSetenv) + " usb3_disable 0"}, 0x13C01015},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + (c.reduce ? " reduce" : " keep"));
        StubPrograms::SetAnswer(kFwPrintenv, std::string(c.flag) + "\n");
        // Clearing fw_setenv's calls per case makes CallLines show only this case's writes.
        StubPrograms::ClearCalls(kFwSetenv);
        // Event log size before the update, so a new event shows as exactly one more entry.
        const auto eventsBefore = kest::sdk::ReadEventLog().size();
        auto radios = subject_.GetRadioSettings();
        radios[0].enable_reduce_usb_interference = c.reduce;
        subject_.Update(radios);
        EXPECT_EQ(StubPrograms::CallLines(kFwSetenv), c.written);
        const auto events = kest::sdk::ReadEventLog();
        if (c.eventId == 0) {
            EXPECT_EQ(events.size(), eventsBefore);
        } else {
            ASSERT_EQ(events.size(), eventsBefore + 1);
            EXPECT_EQ(events.back().eventId, c.eventId);
        }
    }
}

TEST_F(RadioSubjectTest, FailingBootFlagWriteIsReportedAndTheRestStillRuns)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    // A flag of 0 with reduction on means the subject must write 1, and the fw_setenv stub exits
    // with 1, so the write fails.
    StubPrograms::SetAnswer(kFwPrintenv, "0\n");
    StubPrograms::SetAnswer(kFwSetenv, "", 1);
    kest::test::SyslogCapture syslog;
    auto radios = subject_.GetRadioSettings();
    radios[1].channel = 44;
    subject_.Update(radios);
    const auto events = kest::sdk::ReadEventLog();
    ASSERT_FALSE(events.empty());
    // The failure logs an event at level 3 and a syslog line, and the update still goes on to
    // notify 5 GHz for the channel change.
    EXPECT_EQ(events.back().eventId, 0x13C01016u);  // enabling failed
    EXPECT_EQ(events.back().level, 3);
    EXPECT_TRUE(syslog.WaitFor("Failed to call KESTUSBSetUSB3DisableUbootEnv"));
    EXPECT_EQ(observer_.events.back(), "notify Band5GHz");
}

// ---------------------------------------------------------------------------
// Global changes

TEST_F(RadioSubjectTest, CountryChangeResetsRadiosAndRunsStepsInOrder)
{
    Prepare(SupportedModel::HX1410BN);
    SetQueryAnswer("wifi0", "get_max_chwidth", 3);  // 160 MHz hardware, capped at 80 on this model
    Start();
    auto radios = subject_.GetRadioSettings();
    // Non-default channels, power and 5 GHz width come first, so the reset is visible.
    radios[0].channel = 6;
    radios[0].transmit_power = TransmitPower::Low;
    radios[1].channel = 36;
    radios[1].channel_width = CW::BandWidth20MHz;
    subject_.Update(radios);
    // The country change runs no USB step; the expected list has no fw_printenv call.
    StubPrograms::SetAnswer(kFwPrintenv, "1\n");
    const std::size_t before = ToolCalls().size();

    // The subject learns of the new country through the changed global data passed to Notify.
    data_->SetCountryCodeSetting(KEST::Wifi::CountryCodeSetting{CountryCode::JP});
    subject_.Notify(data_);

    const auto after = subject_.GetRadioSettings();
    for (const auto& r : after) {
        EXPECT_EQ(r.channel, 0);
        EXPECT_EQ(r.transmit_power, TransmitPower::High);
    }
    EXPECT_EQ(after[0].channel_width, CW::BandWidth20_40MHz);
    EXPECT_EQ(after[1].channel_width, CW::BandWidth20MHz);  // never widened
    EXPECT_EQ(ReadJson(kRadioJson)[0]["transmit_power"].asString(), "High");

    const auto all = ToolCalls();
    const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
    // Expected order: flush, country steps per radio, width queries, precac and ch144 per radio,
    // final block lists, then channel selection on both backhauls. No power or USB step appears.
    const std::vector<std::string> expected{
        Block("wlan000", "0"),
        Block("wlan100", "0"),
        Cfg("wifi1", "enable_5_9g", "1"),
        Cfg("wifi1", "country", "JP"),
        Query("wifi1", "get_dfsdomain"),
        Cfg("wifi1", "country_abbr", "JP"),
        Cfg("wifi0", "enable_5_9g", "1"),
        Cfg("wifi0", "country", "JP"),
        Query("wifi0", "get_dfsdomain"),
        Cfg("wifi0", "country_abbr", "JP"),
        Query("wifi1", "get_max_chwidth"),
        Query("wifi0", "get_max_chwidth"),
        Cfg("wifi1", "precac", "1"),
        Cfg("wifi1", "ch144", "1"),
        Cfg("wifi0", "precac", "1"),
        Cfg("wifi0", "ch144", "1"),
        Block("wlan000", "0"),
        Query("wifi0", "get_dfsdomain"),
        Block("wlan100", kDFSList + ",165,169,173,177"),
        Cfg("bwlan0", "channel", "0"),
        Cfg("bwlan1", "channel", "0"),
    };
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(observer_.events.back(), "notify Band2_4GHz Band5GHz");
    // Observers hear of it after the block lists and before channel selection.
    EXPECT_EQ(observer_.toolCallsAt.back(), all.size() - 2);
}

TEST_F(RadioSubjectTest, CountryWithA5_9GHzChannelTurns5_9GHzOffAgain)
{
    Prepare(SupportedModel::HX3520BN, false, CountryCode::US);
    // This unit offers 5.9 GHz channels and no DFS channels.
    auto fiveG = Channels(Concat({k5GLow, k5GHigh, k5_9G}), {CW::BandWidth20MHz});
    SetFiveGChannels(fiveG);
    // A fixed domain answer for the 5G_1 radio, read during its country steps.
    SetQueryAnswer(InterfaceHelper::GetRadio(RF::Band5GHz_1), "get_dfsdomain", 2);
    Start();
    const std::size_t before = ToolCalls().size();
    data_->SetCountryCodeSetting(KEST::Wifi::CountryCodeSetting{CountryCode::FR});
    subject_.Notify(data_);
    const auto all = ToolCalls();
    const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
    const std::string r1 = InterfaceHelper::GetRadio(RF::Band5GHz_1);
    // Finds the first radio's country steps and compares the seven calls from there. That radio's
    // country steps run once, then again with 5.9 GHz off, before the next radio starts.
    const auto at = std::find(calls.begin(), calls.end(), Cfg(r1, "enable_5_9g", "1"));
    ASSERT_NE(at, calls.end());
    const std::vector<std::string> country(at, at + 7);
    EXPECT_EQ(country, (std::vector<std::string>{Cfg(r1, "enable_5_9g", "1"), Cfg(r1, "country", "FR"),
                                                 Query(r1, "get_dfsdomain"), Cfg(r1, "country_abbr", "DE"),
                                                 Cfg(r1, "enable_5_9g", "0"), Cfg(r1, "country", "FR"),
                                                 Cfg(InterfaceHelper::GetRadio(RF::Band5GHz_2), "enable_5_9g", "1")}));
}

TEST_F(RadioSubjectTest, BlockListInEtsiDomainWithoutAutoSwitches)
{
    Prepare(SupportedModel::HX3520BN);
    auto fiveG = Channels(Concat({k5GLow, k5GDFS, k5GHigh}), {CW::BandWidth20MHz});
    // Channel 169 is added to the 5 GHz list.
    fiveG.push_back({169, {CW::BandWidth20MHz}, 0});
    SetFiveGChannels(fiveG);
    const std::string radio1 = InterfaceHelper::GetRadio(RF::Band5GHz_1);
    SetQueryAnswer(radio1, "get_dfsdomain", 2);
    Start();
    const auto calls = ToolCalls();
    const std::string ap1 = InterfaceHelper::GetFronthaul(RF::Band5GHz_1, 0);
    // With both switches off, both halves block DFS and 5.9 GHz channels, and the 5G_2 list is the
    // last call of startup.
    EXPECT_EQ(calls.back(), Block(InterfaceHelper::GetFronthaul(RF::Band5GHz_2, 0), kDFSList + ",165,169,173,177"));
    EXPECT_NE(std::find(calls.begin(), calls.end(), Block(ap1, kDFSList + ",165,169,173,177")), calls.end());

    // With both auto-switches on and channels of both kinds offered, only the
    // ETSI weather-radar channels and 116 stay blocked.
    auto radios = subject_.GetRadioSettings();
    radios[1].enable_auto_switch_dfs = true;
    radios[1].enable_auto_switch_5_9G = true;
    subject_.Update(radios);
    const auto after = ToolCalls();
    // Only calls after the update are searched; the 5G_1 half now blocks just 116 to 128.
    EXPECT_NE(std::find(after.begin() + static_cast<long>(calls.size()), after.end(), Block(ap1, "116,120,124,128")),
              after.end());
}

TEST_F(RadioSubjectTest, AllDfsRadioKeepsItsDfsChannels)
{
    Prepare(SupportedModel::HX3520BN);
    // Only DFS channels are offered. The DFS channels stay open, so the last list holds only the
    // 5.9 GHz channels, and the subject logs why.
    SetFiveGChannels(Channels(k5GDFS, {CW::BandWidth20MHz}));
    kest::test::SyslogCapture syslog;
    Start();
    EXPECT_EQ(ToolCalls().back(), Block(InterfaceHelper::GetFronthaul(RF::Band5GHz_2, 0), "165,169,173,177"));
    EXPECT_TRUE(syslog.WaitFor("Do not block dfs, all channel are DFS for radio freq Band5GHz_2"));
}

TEST_F(RadioSubjectTest, DualBandUnitJoiningAndLeavingAMesh)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    auto radios = subject_.GetRadioSettings();
    // Channel, power and DFS switch are changed on 5 GHz before joining, to see what the split
    // keeps.
    radios[1].channel = 36;
    radios[1].transmit_power = TransmitPower::Low;
    radios[1].enable_auto_switch_dfs = true;
    subject_.Update(radios);
    SetCurrent(RF::Band5GHz_1, 36);  // a 5G_2 channel on the 5G_1 half: adjustment needed

    KEST::Wifi::MeshInfo mesh;
    // A MeshInfo with one connected model is enough here to move the unit into a mesh.
    mesh.connected_models.insert(SupportedModel::HX1410BN);
    data_->SetMeshInfo(mesh);
    subject_.Notify(data_);

    auto inMesh = subject_.GetRadioSettings();
    ASSERT_EQ(inMesh.size(), 3u);
    EXPECT_EQ(inMesh[1].radio_frequency, RF::Band5GHz_1);
    EXPECT_EQ(inMesh[2].radio_frequency, RF::Band5GHz_2);
    // Both halves start on an automatic channel at High power, while the DFS switch carries over
    // from the single 5 GHz radio.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(inMesh[i].channel, 0);
        EXPECT_EQ(inMesh[i].transmit_power, TransmitPower::High);
        EXPECT_TRUE(inMesh[i].enable_auto_switch_dfs);
    }
    EXPECT_EQ(observer_.events.back(), "mesh on");
    EXPECT_EQ(observer_.radios_->size(), 3u);
    EXPECT_EQ(ReadJson(kRadioJson).size(), 3u);
    // The 5G_2 half carries the backhaul: no block list for it; the 5G_1
    // half blocks the mesh channels and the other half's channels.
    const auto calls = ToolCalls();
    EXPECT_EQ(calls.back(), Cfg("bwlan1", "channel", "0"));
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        Block("wlan100", "36,40,44,48,52,56,60,64,120,124,128,144,165,169,173,177")),
              calls.end());

    // Leaving: the half that is not the backhaul stays, as Band5GHz.
    inMesh[1].channel = 100;
    inMesh[2].channel = 44;
    subject_.Update(inMesh);
    data_->SetMeshInfo(KEST::Wifi::MeshInfo{});
    subject_.Notify(data_);
    const auto single = subject_.GetRadioSettings();
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[1].radio_frequency, RF::Band5GHz);
    EXPECT_EQ(single[1].channel, 100);
    EXPECT_EQ(observer_.events.back(), "mesh off");
}

// The exact steps of a mesh change, the traffic sampler's apstats runs
// included: block lists, then the observers, then channel selection (only
// when a channel was reset), and the sampler rebuilt last.
TEST_F(RadioSubjectTest, MeshChangeRunsItsStepsInOrder)
{
    Prepare(SupportedModel::HX1410BN);
    SetCurrent(RF::Band5GHz_1, 36);  // a 5G_2 channel on the 5G_1 half: adjustment needed
    Start();
    // Returns the calls since its last use, sampler runs included, and moves its start forward
    // each time; it is mutable because it updates its captured count.
    auto sinceNow = [before = StubPrograms::AllCallLines().size()]() mutable {
        const auto all = StubPrograms::AllCallLines();
        const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
        before = all.size();
        return calls;
    };
    // The form the sampler rebuild takes in the call stream, one run per radio entry.
    const auto apstats = [](const std::string& radio) { return std::string(kApstats) + " -r -i " + radio; };
    const std::string dfsAnd5_9 = kDFSList + ",165,169,173,177";

    KEST::Wifi::MeshInfo mesh;
    mesh.connected_models.insert(SupportedModel::HX1410BN);
    data_->SetMeshInfo(mesh);
    subject_.Notify(data_);
    // Not swapped: the 5G_2 half carries the backhaul and gets no block list.
    const std::vector<std::string> entering{
        Block("wlan000", "0"),
        Block("wlan100", "0"),
        Block("wlan000", "0"),
        Query("wifi0", "get_dfsdomain"),
        Block("wlan100", "36,40,44,48," + dfsAnd5_9),
        Cfg("bwlan0", "channel", "0"),
        Cfg("bwlan1", "channel", "0"),
        Cfg("bwlan1", "channel", "0"),
        apstats("wifi1"),
        apstats("wifi0"),
        apstats("wifi0"),
    };
    // After the block lists come three channel selections, with bwlan1 once for each 5 GHz half.
    // Then the sampler runs once per radio entry, wifi0 twice for its two halves.
    EXPECT_EQ(sinceNow(), entering);
    ASSERT_EQ(observer_.events.back(), "mesh on");
    // ToolCalls leaves out the sampler, so minus 3 places the notification right before the three
    // channel calls.
    EXPECT_EQ(observer_.toolCallsAt.back(), ToolCalls().size() - 3);  // before channel selection

    // Leaving resets no channel: no channel selection at all.
    data_->SetMeshInfo(KEST::Wifi::MeshInfo{});
    subject_.Notify(data_);
    const std::vector<std::string> leaving{
        Block("wlan000", "0"),
        Block("wlan100", "0"),
        Block("wlan000", "0"),
        Query("wifi0", "get_dfsdomain"),
        Block("wlan100", dfsAnd5_9),
        apstats("wifi1"),
        apstats("wifi0"),
    };
    EXPECT_EQ(sinceNow(), leaving);
    EXPECT_EQ(observer_.events.back(), "mesh off");
    // Here the notification comes after every call apart from the sampler's.
    EXPECT_EQ(observer_.toolCallsAt.back(), ToolCalls().size());
}

TEST_F(RadioSubjectTest, EightyPlusEightyWidthIsDroppedWhenEnteringAMesh)
{
    Prepare(SupportedModel::HX3520BN);
    SetCurrent(RF::Band5GHz_1, 100);
    SetCurrent(RF::Band5GHz_2, 36);
    Start();
    // The 5G_2 half runs at 80+80 MHz with second channel 106, and the 5G_1 half is on 100.
    auto radios = subject_.GetRadioSettings();
    radios[2].channel = 36;
    radios[2].channel2 = 106;
    radios[2].channel_width = CW::BandWidth80_80MHz;
    radios[1].channel = 100;
    subject_.Update(radios);
    const std::size_t before = ToolCalls().size();

    KEST::Wifi::MeshInfo mesh;
    mesh.connected_models.insert(SupportedModel::HX3520BN);
    data_->SetMeshInfo(mesh);
    subject_.Notify(data_);

    const auto after = subject_.GetRadioSettings();
    EXPECT_EQ(after[1].channel, 100);  // nothing to adjust on that radio
    EXPECT_EQ(after[2].channel, 0);
    EXPECT_EQ(after[2].channel2, 0);
    // Entering the mesh clears both channels of that half and falls back to 20/40/80 MHz.
    EXPECT_EQ(after[2].channel_width, CW::BandWidth20_40_80MHz);
    const auto calls = ToolCalls();
    EXPECT_NE(std::find(calls.begin() + static_cast<long>(before), calls.end(),
                        Cfg(InterfaceHelper::GetBackhaul(RF::Band5GHz_2), "channel", "0")),
              calls.end());
}

TEST_F(RadioSubjectTest, BackhaulSwapReappliesBlockListsAndSelectsChannels)
{
    // Already in a mesh at startup, so the unit has three radios.
    Prepare(SupportedModel::HX1410BN, /*mesh=*/true);
    Start();
    ASSERT_EQ(subject_.GetRadioSettings().size(), 3u);
    const std::string fileBefore = ReadFile(kRadioJson);
    const std::size_t before = ToolCalls().size();

    // Only the swap flag changes.
    data_->SetBackhaulSwapped(true);
    subject_.Notify(data_);

    const auto all = ToolCalls();
    const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
    // Swapped: the 5G_1 half carries the backhaul now and is skipped; the
    // 5G_2 half blocks the mesh channels and the other half's channels.
    const std::vector<std::string> expected{
        Block("wlan000", "0"),
        Block("wlan100", "0"),
        Block("wlan000", "0"),
        Query("wifi0", "get_dfsdomain"),
        Block("wlan100", "52,56,60,64,100,104,108,112,116,120,124,128,132,136,140,144,149,153,157,161,165,169,173,177"),
        Cfg("bwlan0", "channel", "0"),
        Cfg("bwlan1", "channel", "0"),
        Cfg("bwlan1", "channel", "0"),
    };
    // Block lists and channel selection only, with no country or power step.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(observer_.events.back(), "swap on");
    EXPECT_EQ(observer_.toolCallsAt.back(), all.size() - 3);
    EXPECT_EQ(ReadFile(kRadioJson), fileBefore);  // a swap does not rewrite radio.json
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(RadioSubjectTest, DriverStatisticsAreSwitchedOnAtMostEvery300Seconds)
{
    Prepare(SupportedModel::HX1410BN);
    // wifi1 already reports statistics on, so only wifi0 ever gets the enable call.
    SetQueryAnswer("wifi1", "get_ol_stats", 1);  // already on there
    Start();
    const auto count = [] {
        const auto calls = ToolCalls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& l) { return l.find("_ol_stats") != std::string::npos; });
    };
    // Each step sets the uptime and calls EnableDriverStats once; totals count every call line
    // containing "_ol_stats". The gate works on the distance between uptimes. 299 s either way
    // does nothing, and 300 s either way runs again, even when uptime goes back. A run queries
    // both radios and enables wifi0: 3 lines.
    const std::pair<int, long> steps[] = {
        {1000, 3},  // first time: two queries, one setting (wifi0 only)
        {1299, 3},  // within 300 s: nothing
        {1300, 6},
        {1001, 6},  // 299 s back: nothing
        {1000, 9},  // 300 s back: again
    };
    long expected = 0;
    for (const auto& [uptime, total] : steps) {
        KEST::Wifi::Util::SetSystemUptimeForTesting(uptime);
        subject_.EnableDriverStats();
        expected = total;
        EXPECT_EQ(count(), expected) << uptime;
    }
    const auto calls = ToolCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), Cfg("wifi0", "enable_ol_stats", "1")), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), Cfg("wifi1", "enable_ol_stats", "1")), calls.end());
}

TEST_F(RadioSubjectTest, RadioStatusesOnADualBandMeshUnit)
{
    Prepare(SupportedModel::HX1410BN, /*mesh=*/true);
    Start();
    // Set after Start, so the statuses show the driver's current channel at the time of the call.
    SetCurrent(RF::Band5GHz_1, 100);
    const RadioSubject::SSIDMap ssids{{RF::Band2_4GHz, {"home", "guest"}}, {RF::Band5GHz_1, {"home"}}};

    const auto statuses = subject_.GetRadioStatuses(ssids);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].radio_frequency, RF::Band2_4GHz);
    EXPECT_EQ(statuses[0].network_ssids, (std::vector<std::string>{"home", "guest"}));
    EXPECT_EQ(statuses[0].channel, 6);
    // The BSSID is the address of the link named like the first fronthaul, made in Prepare; only
    // the first 17 characters of the sysfs address file are compared.
    EXPECT_EQ(statuses[0].bssid.ToString(), ReadFile("/sys/class/net/wlan000/address").substr(0, 17));
    EXPECT_EQ(statuses[1].channel, 100);
    EXPECT_EQ(statuses[2].channel, 0);  // the half that carries the backhaul
    EXPECT_TRUE(statuses[2].network_ssids.empty());
    for (const auto& s : statuses) {
        // With the stubbed sampler and fake driver, utilization reads 0 and the rate is not
        // negative.
        EXPECT_EQ(s.channel_utilization, 0);
        EXPECT_GE(s.rate_tx, 0.0);
    }

    const auto simple = subject_.GetRadioStatusesSimple(ssids);
    ASSERT_EQ(simple.size(), 3u);
    EXPECT_EQ(simple[1].channel, 100);
    EXPECT_EQ(simple[2].channel, 0);
}

TEST_F(RadioSubjectTest, InterfaceMapAndAccessPointInterfaces)
{
    Prepare(SupportedModel::HX1410BN, /*mesh=*/true);
    Start();
    const auto map = subject_.GetInterfaceRadioMap();
    // In the mesh both 5 GHz halves run on wifi0, and the map gives wifi0 only the 5G_1 half.
    EXPECT_EQ(map, (std::map<std::string, RF>{{"wifi1", RF::Band2_4GHz}, {"wifi0", RF::Band5GHz_1}}));

    // No hostapd runs: no access point interface is added anywhere.
    const auto statuses = subject_.GetRadioIfStatuses({2, 1});
    // Statuses still list all three radio entries, the 5G_2 half with wifi0 as its radio
    // interface.
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].radio_interface, "wifi1");
    EXPECT_EQ(statuses[2].radio_interface, "wifi0");
    for (const auto& s : statuses) EXPECT_TRUE(s.ap_interfaces.empty());
}

std::string BssText(const std::string& ifname)
{
    // A minimal hostapd configuration for one BSS on the given interface, with its control socket
    // under /var/run/hostapd.
    return "interface=" + ifname +
           "\ndriver=none\nctrl_interface=/var/run/hostapd\nssid=kest\nhw_mode=g\nchannel=1\n";
}

TEST_F(RadioSubjectTest, AccessPointInterfacesAreThoseTheRunningHostapdServes)
{
    Prepare(SupportedModel::HX1410BN);
    Start();
    // The global socket's directory must exist before hostapd starts.
    kest::test::MakeDirs("/run/hostapd");
    kest::test::Background hostapd({"/usr/sbin/hostapd", "-g", KEST::Wifi::Util::HostapdCommandHelper::kGlobalSocket},
                                   "/tmp/hostapd.log");
    // Waits for the socket, so AddInterface does not run before hostapd listens.
    ASSERT_TRUE(kest::test::WaitUntil([] { return kest::test::Exists("/run/hostapd/global"); }));
    // wlan001 and wlan002 follow the 2.4 GHz radio's fronthaul naming and wlan103 the 5 GHz
    // radio's, and the statuses group them by radio that way.
    for (const char* ap : {"wlan001", "wlan002", "wlan103"}) {
        KEST::Wifi::Util::HostapdCommandHelper::AddInterface(ap, BssText(ap));
    }

    const auto statuses = subject_.GetRadioIfStatuses({3, 2, 1});
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].radio_frequency, RF::Band2_4GHz);
    EXPECT_EQ(statuses[0].radio_interface, "wifi1");
    EXPECT_EQ(statuses[0].ap_interfaces, (std::vector<std::string>{"wlan001", "wlan002"}));
    EXPECT_EQ(statuses[1].radio_frequency, RF::Band5GHz);
    EXPECT_EQ(statuses[1].radio_interface, "wifi0");
    EXPECT_EQ(statuses[1].ap_interfaces, (std::vector<std::string>{"wlan103"}));
}

TEST(RadioSubjectPower, TransmitPowerPercentages)
{
    // ToPercentage is static, so this test needs no fixture.
    EXPECT_EQ(RadioSubject::ToPercentage(TransmitPower::Low), 20);
    EXPECT_EQ(RadioSubject::ToPercentage(TransmitPower::Medium), 60);
    EXPECT_EQ(RadioSubject::ToPercentage(TransmitPower::High), 100);
    kest::test::SyslogCapture syslog;
    // An Error power falls back to 100 % and logs the fallback.
    EXPECT_EQ(RadioSubject::ToPercentage(TransmitPower::Error), 100);
    EXPECT_TRUE(syslog.WaitFor("Invalid value of TransmitPower: -1, use high power"));
}

}  // namespace
