/*
 * Tests the backhaul handler through a fixture that prepares the sandbox for each test. It sets up
 * veth pairs standing in for the station interfaces, fake radio files, and unit information that
 * selects no hostapd driver and the wired supplicant driver. Start builds the global data and a
 * fresh handler, which loads or creates the stored backhaul files; only tests that look at access
 * points also need StartHostapd. The helpers query hostapd's global control socket, the
 * supplicants' interfaces and pid files, and file inodes, so the checks look at the running
 * daemons. TearDown destroys the handler, then removes the supplicants, then stops hostapd.
 */
#include <filesystem>
// Backhaul handler: band choice, files and validation; the backhaul access
// point in a real hostapd (driver=none) and the backhaul station as real
// wpa_supplicant processes (wired driver on veth pairs named like the
// unit's station interfaces); the band swap and the monitor's restart of a
// stuck station.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../../common/radio_test_env.hpp"
#include "../ap_test_env.hpp"
#include "ap/backhaul_handler.hpp"
#include "global/global_data.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/wpa_helper.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::BackhaulInput;
using KEST::Wifi::BackhaulSTAInput;
using KEST::Wifi::BackhaulSetting;
using KEST::Wifi::InvalidArgument;
using KEST::Wifi::RadioSetting;
using KEST::Wifi::RuntimeError;
using KEST::Wifi::Daemon::BackhaulHandler;
using KEST::Wifi::Util::HostapdCommandHelper;
using KEST::Wifi::Util::WPAHelper;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::WaitUntil;
using kest::test::WriteFile;
using RF = KEST::Wifi::Util::RadioFrequency;
using WM = KEST::Wifi::Util::WirelessMode;
using CW = KEST::Wifi::Util::ChannelWidth;
using Model = KEST::Wifi::Util::SupportedModel;

// Returns the exception's text up to its last ": ", so "a: b: c" gives "a: b"; text without ": "
// is kept whole.
std::string Message(const std::exception& e)
{
    const std::string what = e.what();
    return what.substr(0, what.rfind(": "));
}

RadioSetting Radio(RF band, int channel)
{
    RadioSetting r;
    r.radio_frequency = band;
    r.channel = channel;
    // 2.4 GHz gets 20/40 MHz and the b/g/n/ax mode; any other band gets 20/40/80 MHz and the
    // a/n/ac/ax mode.
    r.channel_width = band == RF::Band2_4GHz ? CW::BandWidth20_40MHz : CW::BandWidth20_40_80MHz;
    r.wireless_mode = band == RF::Band2_4GHz ? WM::IEEE802_11B_G_N_AXG : WM::IEEE802_11A_N_AC_AX;
    return r;
}

std::vector<RadioSetting> DualBand() { return {Radio(RF::Band2_4GHz, 6), Radio(RF::Band5GHz, 36)}; }

std::vector<RadioSetting> TriBand()
{
    // Three radios: 2.4 GHz, and the two 5 GHz bands on channels 36 and 40.
    return {Radio(RF::Band2_4GHz, 6), Radio(RF::Band5GHz_1, 36), Radio(RF::Band5GHz_2, 40)};
}

std::string Raw(const std::string& socketPath, const std::string& command)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // Binding with only the address family makes Linux autobind the socket to an abstract address,
    // which the daemon needs in order to send its reply.
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(sa_family_t));
    sockaddr_un dest{};
    dest.sun_family = AF_UNIX;
    // At most sun_path minus one characters are copied, so the zeroed last byte ends the path.
    std::strncpy(dest.sun_path, socketPath.c_str(), sizeof dest.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0 &&
        send(fd, command.data(), command.size(), 0) >= 0) {
        // recv gives up after 3 s; an empty string then stands for no reply or a failed send.
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) reply.assign(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

std::set<std::string> AccessPoints()
{
    std::set<std::string> out;
    // The global socket answers INTERFACES with one interface name per line; empty lines are
    // skipped.
    std::istringstream in(Raw(HostapdCommandHelper::kGlobalSocket, "INTERFACES"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.insert(line);
    }
    return out;
}

std::set<std::string> Stations()
{
    std::set<std::string> out;
    // Only the three station names the handler may use are checked.
    for (const char* ifname : {"sta0", "sta1", "sta2"}) {
        if (WPAHelper::IsInterfaceAdded(ifname)) out.insert(ifname);
    }
    return out;
}

int SupplicantPid(const std::string& ifname)
{
    // Returns 0 when the pid file is missing or holds no number.
    std::ifstream in(WPAHelper::PidPath(ifname));
    int pid = 0;
    in >> pid;
    return pid;
}

ino_t Inode(const std::string& path)
{
    struct stat st{};
    // Returns 0 when the file does not exist; a different inode means the path now names a new
    // file.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class BackhaulTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kest::test::radio::InstallVendorToolStubs();
        kest::test::MakeDirs("/usr/kest/etc/wifi");
        for (const std::string n : {"0", "1", "2"}) {
            // Each staN gets a peer stpN, and both ends are set up, so the wired driver has a live
            // link.
            ASSERT_EQ(RunProgram({"ip", "link", "add", "sta" + n, "type", "veth", "peer", "name", "stp" + n}).exit_code,
                      0);
            RunProgram({"ip", "link", "set", "sta" + n, "up"});
            RunProgram({"ip", "link", "set", "stp" + n, "up"});
        }
        // Writes the serial defaults too; the information file it writes is replaced just below by
        // one that also names the drivers.
        kest::test::ap::SetUpUnitInfo();
        // No Wi-Fi driver here: hostapd runs its BSSs without a radio, the
        // supplicants use the wired driver.
        WriteFile("/etc/kestinfo.conf", "upnpfriendlyname=\"Kest Router\"\nhostapd_driver=none\n"
                                        "wpa_supplicant_driver=wired\n");
        kest::test::ap::SetUpHostapdFolder();
        for (const std::string n : {"0", "1", "2"}) {
            const std::string ifname = "bwlan" + n;
            kest::test::ap::WriteInterfaceFile(ifname, "cfg80211_htcaps", std::string(kest::test::ap::kHTCaps) + "\n");
            kest::test::ap::WriteInterfaceFile(
                ifname, "cfg80211_vhtcaps",
                std::string(n == "0" ? kest::test::ap::kVHTCaps2G : kest::test::ap::kVHTCaps5G) + "\n");
            // bwlanN gets 02:00:00:00:0N:02 and staN gets 02:00:00:00:0N:03, so bwlan1 is
            // 02:00:00:00:01:02 and no two interfaces share a MAC.
            kest::test::ap::WriteInterfaceFile(ifname, "address", "02:00:00:00:0" + n + ":02\n");
            kest::test::ap::WriteInterfaceFile("sta" + n, "address", "02:00:00:00:0" + n + ":03\n");
        }
    }

    void TearDown() override
    {
        // The handler goes first, then any supplicants it left, then hostapd, so no test leaves
        // daemons behind for the next.
        handler_.reset();
        for (const char* ifname : {"sta0", "sta1", "sta2"}) {
            WPAHelper::RemoveInterface(ifname, false);
        }
        hostapd_.reset();
    }

    void StartHostapd()
    {
        kest::test::MakeDirs("/run/hostapd");
        hostapd_ = std::make_unique<kest::test::Background>(
            std::vector<std::string>{"/usr/sbin/hostapd", "-g", HostapdCommandHelper::kGlobalSocket},
            "/tmp/hostapd.log");
        // hostapd answers PING on its global socket with "PONG\n" once it is ready; WaitUntil's
        // default limit applies.
        ASSERT_TRUE(WaitUntil([] { return Raw(HostapdCommandHelper::kGlobalSocket, "PING") == "PONG\n"; }));
    }

    void Start(Model model = Model::HX7840, std::vector<RadioSetting> radios = DualBand(), bool swapped = false,
               bool mesh = false)
    {
        // Each call replaces data_, radios_ and handler_; a handler the test did not reset is
        // destroyed when handler_ is assigned.
        data_ = kest::test::radio::MakeGlobalData(model, mesh, KEST::Wifi::CountryCode::US, swapped);
        kest::test::radio::InitializeHelpers(data_);
        radios_ = std::make_shared<std::vector<RadioSetting>>(std::move(radios));
        handler_ = std::make_unique<BackhaulHandler>(true);
        // Subscribing hands the handler the radio list and the global data; afterwards the
        // backhaul files exist, as the tests check.
        handler_->Subscribed(radios_, data_);
    }

    std::shared_ptr<KEST::Wifi::Daemon::GlobalData> data_;
    std::shared_ptr<std::vector<RadioSetting>> radios_;
    std::unique_ptr<BackhaulHandler> handler_;
    std::unique_ptr<kest::test::Background> hostapd_;
};

TEST_F(BackhaulTest, BandsFollowTheRadioCountAndTheSwap)
{
    struct Case {
        const char* name;
        Model model;
        std::vector<RadioSetting> radios;
        bool swapped;
        std::set<RF> bands;
    };
    // Tri-band keeps the 2.4 GHz band and one 5 GHz band: the first 5 GHz band without the swap,
    // the second with it.
    const std::vector<Case> cases = {
        {"dual-band", Model::HX7840, DualBand(), false, {RF::Band2_4GHz, RF::Band5GHz}},
        {"tri-band", Model::HX5730BQ, TriBand(), false, {RF::Band2_4GHz, RF::Band5GHz_1}},
        {"tri-band swapped", Model::HX5730BQ, TriBand(), true, {RF::Band2_4GHz, RF::Band5GHz_2}},
    };
    for (const auto& c : cases) {
        Start(c.model, c.radios, c.swapped);
        EXPECT_EQ(handler_->GenerateRadios(), c.bands) << c.name;
        EXPECT_EQ(handler_->GetBackhaul().radio_frequencies, c.bands) << c.name;
        EXPECT_EQ(handler_->GetBackhaulSTA().radio_frequencies, c.bands) << c.name;
        // Removing both files makes each case start without stored files, so bands cannot carry
        // over from one case to the next.
        handler_.reset();
        ::unlink(BackhaulHandler::kBackhaulFile);
        ::unlink(BackhaulHandler::kBackhaulSTAFile);
    }
    for (std::size_t count : {1u, 4u}) {
        std::vector<RadioSetting> radios = TriBand();
        // A count of 1 cuts TriBand to its first radio; a count of 4 appends a 2.4 GHz radio on
        // channel 1.
        radios.resize(count, Radio(RF::Band2_4GHz, 1));
        try {
            Start(Model::HX5730BQ, radios);
            // Reached only if Start did not throw.
            ADD_FAILURE() << count;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(Message(e), "Unkonwn size of radio: " + std::to_string(count));
        }
    }
}

TEST_F(BackhaulTest, MissingFilesGiveFreshCredentialsAndStoredBandsAreReplaced)
{
    Start();
    const BackhaulSetting first = handler_->GetBackhaul();
    EXPECT_TRUE(first.enable);
    // Fresh credentials are a 24-character SSID and a 16-character password.
    EXPECT_EQ(first.ssid.size(), 24u);
    EXPECT_EQ(first.password.size(), 16u);
    EXPECT_FALSE(handler_->GetBackhaulSTA().enable);
    ASSERT_TRUE(Exists(BackhaulHandler::kBackhaulFile));
    ASSERT_TRUE(Exists(BackhaulHandler::kBackhaulSTAFile));
    handler_.reset();

    // Bands written by hand are not used; the credentials are kept.
    BackhaulSetting edited = first;
    edited.radio_frequencies = {RF::Band5GHz_2};
    KEST::Wifi::Util::JsonUtil::SaveJsonToFile(BackhaulHandler::kBackhaulFile,
                                               KEST::Wifi::Daemon::JsonSerializer::Serialize(edited));
    Start();
    EXPECT_EQ(handler_->GetBackhaul().ssid, first.ssid);
    EXPECT_EQ(handler_->GetBackhaul().radio_frequencies, (std::set<RF>{RF::Band2_4GHz, RF::Band5GHz}));
    handler_.reset();

    // Another unit's defaults differ.
    ::unlink(BackhaulHandler::kBackhaulFile);
    Start();
    EXPECT_NE(handler_->GetBackhaul().ssid, first.ssid);
}

TEST_F(BackhaulTest, InputsAreChecked)
{
    Start();
    struct Case {
        std::string ssid, password;
        const char* error;  // nullptr: accepted
    };
    // Passwords of 8 to 63 characters pass, while 7 and 64 fail; a newline in either field, or an
    // SSID of 33 characters, is refused.
    const std::vector<Case> cases = {
        {"", "", nullptr},
        {"MeshNet", "12345678", nullptr},
        {"MeshNet", std::string(63, 'p'), nullptr},
        {"MeshNet", "", "ssid and pwd can't be partial empty."},
        {"", "12345678", "ssid and pwd can't be partial empty."},
        {"MeshNet", "1234567", "password's length must between 8 and 64."},
        {"MeshNet", std::string(64, 'a'), "password's length must between 8 and 64."},
        {"MeshNet", "pass\nword1", "invalid password, length: 10"},
        {"Mesh\nNet", "password1", "invalid ssid, length: 8"},
        {std::string(33, 's'), "password1", "invalid ssid, length: 33"},
    };
    for (const auto& c : cases) {
        for (bool station : {false, true}) {
            try {
                if (station) {
                    handler_->Validate(BackhaulSTAInput{true, c.ssid, c.password});
                } else {
                    handler_->Validate(BackhaulInput{true, c.ssid, c.password});
                }
                EXPECT_EQ(c.error, nullptr) << c.ssid << "/" << c.password.size();
            } catch (const InvalidArgument& e) {
                ASSERT_NE(c.error, nullptr) << Message(e);
                // Only the partial-empty message depends on the input kind, which adds a
                // "station's " or "backhaul " prefix.
                const std::string expected = std::string(c.error).rfind("ssid and pwd", 0) == 0
                                                 ? (station ? "station's " : "backhaul ") + std::string(c.error)
                                                 : c.error;
                EXPECT_EQ(Message(e), expected);
            }
        }
    }
}

// A change that could not be stored is taken back; the retry stores it and
// a restart finds it.
TEST_F(BackhaulTest, FailedSaveIsTakenBackAndTheRetryStoresIt)
{
    Start();
    const std::string file = BackhaulHandler::kBackhaulFile;  // written first
    // Moves the stored file aside and puts a non-empty directory at its path, so writing the file
    // fails.
    const auto block = [&] {
        std::filesystem::rename(file, file + ".kept");
        kest::test::MakeDirs(file + "/blocker");
    };
    const auto mend = [&] {
        // remove_all is needed because the blocking directory is not empty.
        std::filesystem::remove_all(file);
        std::filesystem::rename(file + ".kept", file);
    };
    block();
    EXPECT_ANY_THROW(handler_->ModifyBackhaul(BackhaulInput{false, "MeshNet", "password1"}, false));
    EXPECT_ANY_THROW(handler_->ModifyBackhaulSTA(BackhaulSTAInput{false, "Uplink", "password2"}));
    EXPECT_NE(handler_->GetBackhaul().ssid, "MeshNet");
    EXPECT_NE(handler_->GetBackhaulSTA().ssid, "Uplink");
    mend();

    handler_->ModifyBackhaul(BackhaulInput{false, "MeshNet", "password1"}, false);
    handler_->ModifyBackhaulSTA(BackhaulSTAInput{false, "Uplink", "password2"});
    handler_.reset();
    // A fresh handler reads the files, which shows the retry reached them.
    Start();
    EXPECT_EQ(handler_->GetBackhaul().ssid, "MeshNet");
    EXPECT_EQ(handler_->GetBackhaulSTA().ssid, "Uplink");
}

TEST_F(BackhaulTest, RemoteBandFromTheFrequency)
{
    Start();
    // 2412 and 2484 are 2.4 GHz, 5180 and 5320 map to Band5GHz_2, and 5500 and 5745 map to
    // Band5GHz_1; 5000 matches no band and throws.
    EXPECT_EQ(handler_->GetRemoteRadioFrequency(2412), RF::Band2_4GHz);
    EXPECT_EQ(handler_->GetRemoteRadioFrequency(2484), RF::Band2_4GHz);
    EXPECT_EQ(handler_->GetRemoteRadioFrequency(5180), RF::Band5GHz_2);
    EXPECT_EQ(handler_->GetRemoteRadioFrequency(5320), RF::Band5GHz_2);
    EXPECT_EQ(handler_->GetRemoteRadioFrequency(5500), RF::Band5GHz_1);
    EXPECT_EQ(handler_->GetRemoteRadioFrequency(5745), RF::Band5GHz_1);
    EXPECT_THROW(handler_->GetRemoteRadioFrequency(5000), RuntimeError);
}

TEST_F(BackhaulTest, AccessPointFollowsTheFronthaulTheMeshAndTheScan)
{
    StartHostapd();
    Start();
    ASSERT_EQ(AccessPoints(), (std::set<std::string>{"bwlan0", "bwlan1"})) << ReadFile("/tmp/hostapd.log");
    // The generated BSS config for bwlan1 must carry the backhaul SSID and no bridge= line.
    const std::string text = ReadFile(HostapdCommandHelper::ConfigPath("bwlan1"));
    EXPECT_NE(text.find("ssid=" + handler_->GetBackhaul().ssid + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bridge="), std::string::npos) << text;

    // Every fronthaul access point off, not in a mesh: the backhaul goes.
    handler_->ForceDisableBackhaul(true);
    EXPECT_TRUE(AccessPoints().empty());
    // A scan brings it back, with the station's supplicants although the
    // station is disabled; stopping the scan takes both down again.
    handler_->EnableScan(KEST::Wifi::Util::ScanType::BestAP);
    EXPECT_EQ(AccessPoints(), (std::set<std::string>{"bwlan0", "bwlan1"}));
    EXPECT_EQ(Stations(), (std::set<std::string>{"sta0", "sta1"}));
    handler_->EnableScan(KEST::Wifi::Util::ScanType::Stop);
    EXPECT_TRUE(AccessPoints().empty());
    EXPECT_TRUE(Stations().empty());

    // Switching the backhaul off and on again keeps the credentials.
    const std::string ssid = handler_->GetBackhaul().ssid;
    handler_->ForceDisableBackhaul(false);
    EXPECT_EQ(AccessPoints().size(), 2u);
    handler_->ModifyBackhaul({false, "", ""}, false);
    EXPECT_TRUE(AccessPoints().empty());
    handler_->ModifyBackhaul({true, "", ""}, false);
    EXPECT_EQ(AccessPoints().size(), 2u);
    EXPECT_EQ(handler_->GetBackhaul().ssid, ssid);

    handler_->UpdateHWButton(false);
    EXPECT_TRUE(AccessPoints().empty());
    handler_->UpdateHWButton(true);
    EXPECT_EQ(AccessPoints().size(), 2u);
}

TEST_F(BackhaulTest, TriBandSwapMovesTheSecondBandAndRestartsTheFirst)
{
    // A wrapper around the supplicant notes each start and the supplicants
    // still running at that moment, which gives the order of the changes.
    ASSERT_EQ(::rename(WPAHelper::kProgram, "/usr/sbin/wpa_supplicant.real"), 0);
    WriteFile("/tmp/starts", "");
    // The script takes the argument after -i as the interface, lists every station whose control
    // socket exists, appends "iface: running" to /tmp/starts and then runs the real program.
    WriteFile(WPAHelper::kProgram,
              "#!/bin/sh\n"
              "i=; prev=; for a in \"$@\"; do [ \"$prev\" = -i ] && i=$a; prev=$a; done\n"
              "r=; for s in sta0 sta1 sta2; do [ -S /var/run/wpa_supplicant/$s ] && r=\"$r $s\"; done\n"
              "echo \"$i:$r\" >> /tmp/starts\n"
              "exec /usr/sbin/wpa_supplicant.real \"$@\"\n");
    ::chmod(WPAHelper::kProgram, 0755);

    StartHostapd();
    Start(Model::HX5730BQ, TriBand());
    handler_->ModifyBackhaulSTA({true, "MeshBackhaul", "password123"});
    ASSERT_EQ(AccessPoints(), (std::set<std::string>{"bwlan0", "bwlan1"})) << ReadFile("/tmp/hostapd.log");
    ASSERT_EQ(Stations(), (std::set<std::string>{"sta0", "sta1"}));
    // The inode of the bwlan0 config before the swap, compared after it.
    const ino_t bss0 = Inode(HostapdCommandHelper::ConfigPath("bwlan0"));
    // Empties the log so only the starts caused by the swap are seen.
    WriteFile("/tmp/starts", "");

    data_->SetBackhaulSwapped(true);
    // The data flag is set first so the handler sees the swapped layout when it is notified.
    handler_->NotifyBackhaulSwapChanged(true);

    EXPECT_EQ(AccessPoints(), (std::set<std::string>{"bwlan0", "bwlan2"}));
    EXPECT_NE(Inode(HostapdCommandHelper::ConfigPath("bwlan0")), bss0);  // added again
    EXPECT_EQ(Stations(), (std::set<std::string>{"sta0", "sta2"}));
    // sta1 went first, then sta0 was replaced, then sta2 came.
    EXPECT_EQ(ReadFile("/tmp/starts"), "sta0:\nsta2: sta0\n");
    EXPECT_EQ(handler_->GetBackhaulSTA().radio_frequencies, (std::set<RF>{RF::Band2_4GHz, RF::Band5GHz_2}));
    // The swapped band is also written to the backhaul file.
    EXPECT_NE(ReadFile(BackhaulHandler::kBackhaulFile).find("Band5GHz_2"), std::string::npos)
        << ReadFile(BackhaulHandler::kBackhaulFile);
}

TEST_F(BackhaulTest, StationStatusComesFromTheSupplicant)
{
    Start();
    // Disabled: start values only.
    auto statuses = handler_->GetBackhaulSTAStatuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].remote_radio_frequency, RF::Error);
    EXPECT_TRUE(statuses[0].wpa_state.empty());

    // Enabled without credentials: the supplicant idles, disconnected.
    handler_->ModifyBackhaulSTA({true, "", ""});
    statuses = handler_->GetBackhaulSTAStatuses();
    ASSERT_EQ(statuses.size(), 2u);
    // statuses[1] is the 5 GHz station.
    EXPECT_EQ(statuses[1].radio_frequency, RF::Band5GHz);
    EXPECT_EQ(statuses[1].wpa_state, "DISCONNECTED");
    EXPECT_FALSE(statuses[1].is_connected);
    EXPECT_EQ(statuses[1].remote_radio_frequency, RF::Error);
}

// The reply is read line by line to its end: a reply without a final
// newline, or one whose last line carries the state, loses nothing.
TEST_F(BackhaulTest, StationStatusReadsEveryLineOfTheReply)
{
    Start();
    // The cases are: a reply without a final newline whose last line holds wpa_state; a state
    // before freq; an empty line with neither state nor freq, which keeps the preset Error; a lone
    // freq; and an empty reply.
    struct Case {
        const char* reply;
        const char* state;
        bool connected;
        const char* bssid;
        RF remote;
    } cases[] = {
        {"bssid=02:00:00:00:00:09\nfreq=5180\nwpa_state=COMPLETED", "COMPLETED", true, "02:00:00:00:00:09",
         RF::Band5GHz_2},
        {"wpa_state=SCANNING\nfreq=2437\n", "SCANNING", false, "", RF::Band2_4GHz},
        {"address=02:00:00:05:00:01\n\nbssid=02:00:00:00:00:0a\n", "", false, "02:00:00:00:00:0a", RF::Error},
        {"freq=5745", "", false, "", RF::Band5GHz_1},
        {"", "", false, "", RF::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        KEST::Wifi::BackhaulSTAStatus status;
        // Preset to Error, so a reply without freq leaves it unchanged.
        status.remote_radio_frequency = RF::Error;
        handler_->ReadStationStatus(c.reply, status);
        EXPECT_EQ(status.wpa_state, c.state);
        EXPECT_EQ(status.is_connected, c.connected);
        EXPECT_EQ(status.bssid, c.bssid);
        EXPECT_EQ(status.remote_radio_frequency, c.remote);
    }
}

TEST_F(BackhaulTest, MonitorRestartsAStationThatStaysDisconnected)
{
    KEST::Wifi::Util::ScopedSleepScale fast(0.002);  // 30 s become 60 ms
    Start();
    int pid0 = 0;
    int pid1 = 0;
    {
        // Scoped: the capture only reads while it waits, and a full socket
        // would hold up the monitor's next log line.
        kest::test::SyslogCapture log;
        handler_->ModifyBackhaulSTA({true, "", ""});
        // Both supplicants must have written pid files before their pids are recorded.
        ASSERT_TRUE(WaitUntil([] { return SupplicantPid("sta0") != 0 && SupplicantPid("sta1") != 0; }));
        pid0 = SupplicantPid("sta0");
        pid1 = SupplicantPid("sta1");
        // Logged when the monitor acts on sta0, which cannot connect without credentials.
        EXPECT_TRUE(log.WaitFor("Try to kill station of sta0", std::chrono::seconds(5)));
    }
    // New pids on both interfaces show that both supplicants were restarted, not only sta0.
    EXPECT_TRUE(WaitUntil([&] { return Stations() == std::set<std::string>{"sta0", "sta1"} &&
                                       SupplicantPid("sta0") != pid0 && SupplicantPid("sta1") != pid1; }));

    // Disabled: the monitor leaves it alone, and destroying the handler
    // stops the monitor at once.
    handler_->ModifyBackhaulSTA({false, "", ""});
    EXPECT_TRUE(Stations().empty());
    const auto before = std::chrono::steady_clock::now();
    handler_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_TRUE(Stations().empty());
}

TEST_F(BackhaulTest, MonitorLosesTheCycleWhenTheStatusCannotBeRead)
{
    KEST::Wifi::Util::ScopedSleepScale fast(0.002);
    Start();
    // The wired driver reports "freq=0", which has no band: the status
    // query fails and no counter moves.
    std::string logged;
    {
        kest::test::SyslogCapture log;
        handler_->ModifyBackhaulSTA({true, "MeshBackhaul", "password123"});
        // Messages drains what arrived while the station was enabled, and it is shown if the pid
        // wait fails.
        for (const auto& m : log.Messages()) logged += m + "\n";
    }
    ASSERT_TRUE(WaitUntil([] { return SupplicantPid("sta0") != 0; })) << logged;
    const int pid0 = SupplicantPid("sta0");
    {
        kest::test::SyslogCapture log;  // scoped, as above
        // The monitor logs this when it cannot read the status.
        EXPECT_TRUE(log.WaitFor("Failed to monitor backhaul, error: ", std::chrono::seconds(5)));
    }
    // 400 ms at scale 0.002 is 200 s of the handler's sleeps, which is many monitor cycles; the
    // unchanged pid shows no restart happened in them.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(SupplicantPid("sta0"), pid0);
}

}  // namespace
