// hostapd and wpa_supplicant helpers against the real daemons: hostapd with
// driver=none serving its global and per-interface control sockets, and
// wpa_supplicant with the wired driver on a veth.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "kestwifi/helper_error.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/wpa_helper.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"

using namespace KEST::Wifi::Util;
using kest::test::Exists;
using kest::test::FileMode;
using kest::test::ReadFile;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::WaitUntil;
using kest::test::WriteFile;

namespace {

// One raw request on a control socket, independent of the code under test.
std::string Raw(const std::string& socketPath, const std::string& command)
{
    // Binding with only the family asks Linux to autobind an abstract address, which gives the
    // daemon somewhere to send its reply. An unbound datagram socket would get no answer.
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(sa_family_t));
    sockaddr_un dest{};
    dest.sun_family = AF_UNIX;
    // The path is cut to fit sun_path with room left for the terminator.
    std::strncpy(dest.sun_path, socketPath.c_str(), sizeof dest.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0 &&
        send(fd, command.data(), command.size(), 0) >= 0) {
        // The 3-second receive timeout keeps a silent daemon from blocking the test. On a timeout
        // or error the reply stays empty.
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reply.assign(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return reply;
}

// A minimal WPA2-PSK BSS using hostapd's driver=none. ctrl_interface gives each interface the
// socket the tests reach under /run/hostapd, and extra lines go at the end.
std::string BssText(const std::string& ifname, const std::string& ssid, const std::string& extra = "")
{
    return "interface=" + ifname +
           "\ndriver=none\nctrl_interface=/var/run/hostapd\nssid=" + ssid +
           "\nhw_mode=g\nchannel=1\nwpa=2\nwpa_passphrase=correct horse\nwpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\n" +
           extra;
}

// Lines that turn WPS on with the built-in EAP server, passed to BssText as its extra text.
const std::string kWps = "wps_state=2\neap_server=1\n";

class Hostapd : public ::testing::Test {
protected:
    // Each test starts its own hostapd with only the global control socket, then waits until it
    // answers PING so no request races its start-up.
    void SetUp() override
    {
        kest::test::MakeDirs("/run/hostapd");
        hostapd_ = std::make_unique<kest::test::Background>(
            std::vector<std::string>{"/usr/sbin/hostapd", "-g", HostapdCommandHelper::kGlobalSocket},
            "/tmp/hostapd.log");
        ASSERT_TRUE(WaitUntil([] { return Raw(HostapdCommandHelper::kGlobalSocket, "PING") == "PONG\n"; }));
    }

    std::unique_ptr<kest::test::Background> hostapd_;
};

TEST_F(Hostapd, AddsChecksReplacesAndRemovesAnInterface)
{
    EXPECT_FALSE(HostapdCommandHelper::IsInterfaceAdded("wlan000"));
    // AddInterface also leaves the text at ConfigPath, readable only by its owner, since it holds
    // the passphrase.
    HostapdCommandHelper::AddInterface("wlan000", BssText("wlan000", "first"));
    EXPECT_TRUE(HostapdCommandHelper::IsInterfaceAdded("wlan000"));
    EXPECT_FALSE(HostapdCommandHelper::IsInterfaceAdded("wlan00"));  // whole names only
    const std::string conf = HostapdCommandHelper::ConfigPath("wlan000");
    EXPECT_EQ(FileMode(conf), 0600u);
    EXPECT_EQ(FileMode(HostapdCommandHelper::kConfigDir), 0700u);
    // GET_CONFIG on the interface's own socket shows the BSS hostapd is actually running, not just
    // the stored file.
    EXPECT_NE(Raw("/run/hostapd/wlan000", "GET_CONFIG").find("ssid=first\n"), std::string::npos);

    // Adding it again replaces the running BSS with the new text.
    HostapdCommandHelper::AddInterface("wlan000", BssText("wlan000", "second"));
    EXPECT_NE(Raw("/run/hostapd/wlan000", "GET_CONFIG").find("ssid=second\n"), std::string::npos);
    // After the replacing add, the global list still has a single entry.
    EXPECT_EQ(Raw(HostapdCommandHelper::kGlobalSocket, "INTERFACES"), "wlan000\n");

    HostapdCommandHelper::AddInterface("wlan101", BssText("wlan101", "guest"));
    HostapdCommandHelper::RemoveInterface("wlan000");
    EXPECT_FALSE(HostapdCommandHelper::IsInterfaceAdded("wlan000"));
    EXPECT_TRUE(HostapdCommandHelper::IsInterfaceAdded("wlan101"));
    // Removal deletes the stored configuration as well as the running BSS.
    EXPECT_FALSE(Exists(conf));
    EXPECT_NO_THROW(HostapdCommandHelper::RemoveInterface("wlan000"));  // already gone: no error
}

TEST_F(Hostapd, RefusesTextsThatHostapdOrTheHelperReject)
{
    // The name must match the text's interface= line, and it may hold neither a newline nor path
    // parts.
    EXPECT_THROW(HostapdCommandHelper::AddInterface("wlan000", BssText("wlan001", "x")), HelperError);
    EXPECT_THROW(HostapdCommandHelper::AddInterface("wlan000\nx", BssText("wlan000\nx", "x")), HelperError);
    EXPECT_THROW(HostapdCommandHelper::AddInterface("../../etc/x", BssText("../../etc/x", "x")), HelperError);
    // hostapd refuses a passphrase that is too short.
    std::string bad = BssText("wlan000", "x");
    // 13 is the length of "correct horse". "short" is below the eight-character minimum for a WPA
    // passphrase.
    bad.replace(bad.find("correct horse"), 13, "short");
    EXPECT_THROW(HostapdCommandHelper::AddInterface("wlan000", bad), HelperError);
    EXPECT_FALSE(HostapdCommandHelper::IsInterfaceAdded("wlan000"));
    EXPECT_FALSE(Exists(HostapdCommandHelper::ConfigPath("wlan000")));  // no passphrase left behind
}

TEST_F(Hostapd, WPSRunsAndStatuses)
{
    HostapdCommandHelper::AddInterface("wlan000", BssText("wlan000", "wps", kWps));
    // A fresh BSS is idle, PBC makes it active, and CancelWPS returns it to idle.
    EXPECT_EQ(HostapdCommandHelper::GetWPSStatus("wlan000"), HostapdCommandHelper::kWPSStatusIdle);
    HostapdCommandHelper::SetWPS_PBC("wlan000");
    EXPECT_EQ(HostapdCommandHelper::GetWPSStatus("wlan000"), HostapdCommandHelper::kWPSStatusActive);
    HostapdCommandHelper::CancelWPS("wlan000");
    EXPECT_EQ(HostapdCommandHelper::GetWPSStatus("wlan000"), HostapdCommandHelper::kWPSStatusIdle);
    EXPECT_NO_THROW(HostapdCommandHelper::SetWPSClientPIN("wlan000", "12345670"));
    EXPECT_NO_THROW(HostapdCommandHelper::SetWPS_AP_PIN("wlan000", "87654325"));
    EXPECT_NO_THROW(HostapdCommandHelper::SetWPS_AP_PIN("wlan000", ""));
    // Client PINs must be digits only, with no blank, newline or extra word. Seven digits and the
    // empty text are refused.
    for (const char* bad : {"1234567", "abcdefgh", "1234\n5670", "12345670 x", ""}) {
        EXPECT_THROW(HostapdCommandHelper::SetWPSClientPIN("wlan000", bad), HelperError) << bad;
    }
    // A semicolon in the AP PIN is refused as well.
    EXPECT_THROW(HostapdCommandHelper::SetWPS_AP_PIN("wlan000", "1234;567"), HelperError);
}

TEST_F(Hostapd, WPSCommandsFailWhereWPSIsOff)
{
    HostapdCommandHelper::AddInterface("wlan000", BssText("wlan000", "nowps"));
    // hostapd refuses PBC on a BSS without WPS, and the helper raises that refusal as HelperError.
    EXPECT_THROW(HostapdCommandHelper::SetWPS_PBC("wlan000"), HelperError);
    EXPECT_THROW(HostapdCommandHelper::GetWPSStatus("wlan001"), HelperError);  // no such interface
}

TEST_F(Hostapd, ReloadsTheMACListAsAcceptOrDenyList)
{
    HostapdCommandHelper::AddInterface("wlan000", BssText("wlan000", "acl"));
    const std::string list = HostapdCommandHelper::MACListPath("wlan000");
    EXPECT_EQ(list, "/etc/hostapd/hostapd-wlan000-mac.list");
    EXPECT_THROW(HostapdCommandHelper::ReloadMACFilter("wlan000", true), HelperError);  // no list yet

    // The # line is skipped, and each address joins the chosen list with VLAN 0.
    WriteFile(list, "#\n00:11:22:33:44:55\n00:11:22:33:44:66\n");
    HostapdCommandHelper::ReloadMACFilter("wlan000", true);
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "ACCEPT_ACL SHOW"),
              "00:11:22:33:44:55 VLAN_ID=0\n00:11:22:33:44:66 VLAN_ID=0\n");
    // Each reload leaves the list matching the file, so the two entries are not doubled.
    HostapdCommandHelper::ReloadMACFilter("wlan000", true);  // reloading does not duplicate
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "ACCEPT_ACL SHOW"),
              "00:11:22:33:44:55 VLAN_ID=0\n00:11:22:33:44:66 VLAN_ID=0\n");

    WriteFile(list, "#\naa:bb:cc:dd:ee:ff\n");
    // Deny mode empties the accept list as well as filling the deny list.
    HostapdCommandHelper::ReloadMACFilter("wlan000", false);
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "ACCEPT_ACL SHOW"), "");
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "DENY_ACL SHOW"), "aa:bb:cc:dd:ee:ff VLAN_ID=0\n");
}

TEST_F(Hostapd, UnitDriverReplacesTheDriverOfTheText)
{
    // A text for a driver this machine lacks: hostapd refuses it as written.
    std::string text = BssText("wlan000", "unit");
    // 11 is the length of "driver=nl80211"'s counterpart "driver=none".
    text.replace(text.find("driver=none"), 11, "driver=nl80211");
    EXPECT_THROW(HostapdCommandHelper::AddInterface("wlan000", text), HelperError);

    // hostapd_driver in kestinfo.conf overrides the text's driver= line, and the stored file holds
    // the replaced line.
    WriteFile("/etc/kestinfo.conf", "hostapd_driver=none\n");
    HostapdCommandHelper::AddInterface("wlan000", text);
    EXPECT_TRUE(HostapdCommandHelper::IsInterfaceAdded("wlan000"));
    const std::string stored = ReadFile(HostapdCommandHelper::ConfigPath("wlan000"));
    EXPECT_NE(stored.find("\ndriver=none\n"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("nl80211"), std::string::npos) << stored;
    HostapdCommandHelper::RemoveInterface("wlan000");

    // A value that is not one word is ignored.
    WriteFile("/etc/kestinfo.conf", "hostapd_driver=\"none x\"\n");
    EXPECT_THROW(HostapdCommandHelper::AddInterface("wlan000", text), HelperError);
}

// A stand-in interface socket answering WPS_GET_STATUS with a fixed text, for
// the outcomes a real run without stations cannot reach.
class FakeInterfaceSocket {
public:
    // Binds a datagram socket at the path hostapd would use for the interface, then answers
    // exactly one request on a thread, replying to the sender's address.
    FakeInterfaceSocket(const std::string& path, const std::string& reply)
    {
        kest::test::MakeDirs("/run/hostapd");
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // Removing the path first keeps a socket file left by an earlier case from making bind
        // fail.
        unlink(path.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // reply is captured by value because the thread outlives the constructor's reference
        // argument.
        thread_ = std::thread([this, reply] {
            char buf[256];
            sockaddr_un from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) {
                request_.assign(buf, static_cast<std::size_t>(n));
                // The reply goes to the sender's autobound address taken from recvfrom, where the
                // helper waits for its answer.
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~FakeInterfaceSocket()
    {
        // Joining before closing keeps the thread from using a closed descriptor.
        Join();
        close(fd_);
    }
    // The request received (after the answering thread has finished).
    const std::string& Request()
    {
        // Joining first ensures request_ is completely written before it is read.
        Join();
        return request_;
    }

private:
    void Join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }


    int fd_ = -1;
    std::string request_;
    std::thread thread_;
};

TEST(HostapdWPSStatus, RepliesMapToTheDocumentedCodes)
{
    struct Case {
        const char* reply;
        int code;
    };
    // An Active PBC status wins whatever the last result. Otherwise a Success or Failed result
    // decides, Overlap has its own code, and a timed-out or disabled run with no result is idle.
    const Case cases[] = {
        {"PBC Status: Active\nLast WPS result: None\n", HostapdCommandHelper::kWPSStatusActive},
        {"PBC Status: Active\nLast WPS result: Success\n", HostapdCommandHelper::kWPSStatusActive},
        {"PBC Status: Disabled\nLast WPS result: Success\nPeer Address: 02:00:00:00:00:01\n",
         HostapdCommandHelper::kWPSStatusSuccess},
        {"PBC Status: Timed-out\nLast WPS result: Failed\nReason: Invalid PIN\n",
         HostapdCommandHelper::kWPSStatusFailed},
        {"PBC Status: Overlap\nLast WPS result: None\n", HostapdCommandHelper::kWPSStatusOverlap},
        {"PBC Status: Timed-out\nLast WPS result: None\n", HostapdCommandHelper::kWPSStatusIdle},
        {"PBC Status: Disabled\nLast WPS result: None\n", HostapdCommandHelper::kWPSStatusIdle},
    };
    for (const Case& c : cases) {
        // Each case gets a new fake, since each one answers once, on the otherwise unused name
        // wlan009.
        FakeInterfaceSocket fake("/run/hostapd/wlan009", c.reply);
        EXPECT_EQ(HostapdCommandHelper::GetWPSStatus("wlan009"), c.code) << c.reply;
    }
    // A FAIL reply raises HelperError, and the captured request shows the exact command text sent.
    FakeInterfaceSocket fake("/run/hostapd/wlan009", "FAIL\n");
    EXPECT_THROW(HostapdCommandHelper::GetWPSStatus("wlan009"), HelperError);
    EXPECT_EQ(fake.Request(), "WPS_GET_STATUS");
}

// No hostapd runs here, so the global socket has no listener.
TEST(HostapdAbsent, NothingIsAddedAndAddingFails)
{
    EXPECT_FALSE(HostapdCommandHelper::IsInterfaceAdded("wlan000"));
    EXPECT_NO_THROW(HostapdCommandHelper::RemoveInterface("wlan000"));
    EXPECT_THROW(HostapdCommandHelper::AddInterface("wlan000", BssText("wlan000", "x")), HelperError);
    EXPECT_FALSE(Exists(HostapdCommandHelper::ConfigPath("wlan000")));  // no passphrase left behind
    EXPECT_THROW(HostapdCommandHelper::SetWPS_PBC("wlan000"), HelperError);
}

// ---- wpa_supplicant ----

const std::string kStation =
    "ctrl_interface=/var/run/wpa_supplicant/\nupdate_config=0\nap_scan=0\n"
    "network={\n key_mgmt=IEEE8021X\n eap=MD5\n identity=\"user\"\n password=\"secret\"\n}\n";

// Counts processes whose comm is exactly wpa_supplicant by scanning /proc, so a replacement or a
// stop shows as a change in the count.
int SupplicantCount()
{
    return std::stoi(RunProgram({"sh", "-c", "grep -l '^wpa_supplicant$' /proc/[0-9]*/comm 2>/dev/null | wc -l"})
                         .output);
}

class Supplicant : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The veth pair gives the station a wired link with a peer: vwa1 runs the supplicant, and
        // vwa0 is free for an authenticator.
        ASSERT_EQ(RunProgram({"ip", "link", "add", "vwa0", "type", "veth", "peer", "name", "vwa1"}).exit_code, 0);
        RunProgram({"ip", "link", "set", "vwa0", "up"});
        RunProgram({"ip", "link", "set", "vwa1", "up"});
        WriteFile("/etc/kestinfo.conf", "wpa_supplicant_driver=wired\n");
    }
};

TEST_F(Supplicant, AddsTalksToAndRemovesOneSupplicantPerInterface)
{
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("vwa1"));
    WPAHelper::AddInterface("vwa1", kStation, false, "");
    EXPECT_TRUE(WPAHelper::IsInterfaceAdded("vwa1"));
    EXPECT_EQ(FileMode(WPAHelper::ConfigPath("vwa1")), 0600u);
    EXPECT_EQ(SupplicantCount(), 1);

    EXPECT_NE(WPAHelper::SendCommand("vwa1", "status", {}, false).find("wpa_state="), std::string::npos);
    // scan_result becomes SCAN_RESULTS, whose reply starts with its header line even with no
    // results. rfind at 0 tests that prefix.
    EXPECT_EQ(WPAHelper::SendCommand("vwa1", "scan_result", {}, false).rfind("bssid / frequency", 0), 0u);
    // With the last argument true a FAIL reply raises HelperError, and with false it comes back as
    // the raw text.
    EXPECT_EQ(WPAHelper::SendCommand("vwa1", "set", {"bss_expiration_age", "200"}, true), "OK\n");
    EXPECT_THROW(WPAHelper::SendCommand("vwa1", "set", {"no_such_variable", "1"}, true), HelperError);
    EXPECT_EQ(WPAHelper::SendCommand("vwa1", "set", {"no_such_variable", "1"}, false), "FAIL\n");
    EXPECT_NO_THROW(WPAHelper::UpdateVariable("vwa1", "bss_expiration_age", "300"));
    EXPECT_THROW(WPAHelper::UpdateVariable("vwa1", "kest_mesh_scan", "1"), HelperError);  // unknown to this build
    EXPECT_NO_THROW(WPAHelper::UpdateChannelList("vwa1"));

    // Adding again replaces the running supplicant.
    WPAHelper::AddInterface("vwa1", kStation, false, "");
    // The count is polled to give the old process time to exit.
    EXPECT_TRUE(WaitUntil([] { return SupplicantCount() == 1; }));

    WPAHelper::RemoveInterface("vwa1", false);
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("vwa1"));
    EXPECT_TRUE(WaitUntil([] { return SupplicantCount() == 0; }));
    EXPECT_FALSE(Exists(WPAHelper::ConfigPath("vwa1")));
    // Removing an interface that is no longer added does not throw.
    EXPECT_NO_THROW(WPAHelper::RemoveInterface("vwa1", false));
}

TEST_F(Supplicant, UplinkFlagDrivesTheActionJobAndBridgeIsPassed)
{
    // start and stop are stubbed, so the uplink job's commands are recorded instead of run.
    StubPrograms::Install("/sbin/start");
    StubPrograms::Install("/sbin/stop");
    ASSERT_EQ(RunProgram({"ip", "link", "add", "brk0", "type", "bridge"}).exit_code, 0);
    WPAHelper::AddInterface("vwa1", kStation, true, "brk0");
    // The pid file names the process. Its /proc cmdline is NUL-separated, so the NULs are turned
    // into blanks before searching for the options.
    std::ifstream pidFile(WPAHelper::PidPath("vwa1"));
    int pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline) {
        c = c == '\0' ? ' ' : c;
    }
    EXPECT_NE(cmdline.find("-D wired"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("-b brk0"), std::string::npos) << cmdline;
    // With the uplink flag, Add starts the wpa_cli job for the interface and Remove stops it.
    // AllCallLines shows these were the only stub calls.
    WPAHelper::RemoveInterface("vwa1", true);
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/start wpa_cli IFACE=vwa1", "/sbin/stop wpa_cli IFACE=vwa1"}));
}

TEST_F(Supplicant, ScanSpoofingNeedsDriverSupport)
{
    WPAHelper::AddInterface("vwa1", kStation, false, "");
    // The wired driver cannot randomise addresses, so the command is refused.
    EXPECT_THROW(WPAHelper::EnableScanSpoofingMACAddress("vwa1", MACAddress("12:4b:9e:00:00:01")), HelperError);
}

TEST_F(Supplicant, FailedStartLeavesNothingBehind)
{
    WriteFile("/etc/kestinfo.conf", "\n");  // default driver nl80211: not available here
    EXPECT_THROW(WPAHelper::AddInterface("vwa1", kStation, false, ""), HelperError);
    EXPECT_FALSE(Exists(WPAHelper::ConfigPath("vwa1")));
    EXPECT_FALSE(WPAHelper::IsInterfaceAdded("vwa1"));

    // A supplicant that cannot be run at all leaves nothing either.
    WriteFile("/etc/kestinfo.conf", "wpa_supplicant_driver=wired\n");
    // With the program gone the start fails at once, and the configuration written for it is
    // removed.
    ASSERT_EQ(::unlink(WPAHelper::kProgram), 0);  // the sandbox's own /usr
    EXPECT_THROW(WPAHelper::AddInterface("vwa1", kStation, false, ""), HelperError);
    EXPECT_FALSE(Exists(WPAHelper::ConfigPath("vwa1")));
}

TEST_F(Supplicant, AuthenticatesAgainstARealAuthenticator)
{
    // hostapd as a wired 802.1X authenticator on vwa0, added at run time
    // through the global socket; the station on vwa1 through WPAHelper.
    kest::test::MakeDirs("/run/hostapd");
    // This test uses the Supplicant fixture, so it starts its own hostapd the same way the Hostapd
    // fixture does.
    kest::test::Background hostapd({"/usr/sbin/hostapd", "-g", HostapdCommandHelper::kGlobalSocket},
                                   "/tmp/hostapd.log");
    ASSERT_TRUE(WaitUntil([] { return Raw(HostapdCommandHelper::kGlobalSocket, "PING") == "PONG\n"; }));
    WriteFile("/etc/hostapd/eap_users", "\"user\" MD5 \"secret\"\n");
    // ieee8021x with the built-in EAP server checks the station's MD5 identity and password
    // against the eap_users file.
    HostapdCommandHelper::AddInterface(
        "vwa0", "interface=vwa0\ndriver=wired\nctrl_interface=/var/run/hostapd\nieee8021x=1\neap_server=1\n"
                "eap_user_file=/etc/hostapd/eap_users\n");
    WPAHelper::AddInterface("vwa1", kStation, false, "");
    // Authorisation takes several EAP exchanges, so the status is polled for up to 8 seconds and
    // printed on failure.
    EXPECT_TRUE(WaitUntil(
        [] {
            const std::string status = WPAHelper::SendCommand("vwa1", "status", {}, false);
            return status.find("suppPortStatus=Authorized") != std::string::npos;
        },
        std::chrono::seconds(8)))
        << WPAHelper::SendCommand("vwa1", "status", {}, false);
    // STA-FIRST reports the first station the authenticator knows, which must be the authorised
    // supplicant.
    EXPECT_NE(Raw("/run/hostapd/vwa0", "STA-FIRST").find("AUTHORIZED"), std::string::npos);
    WPAHelper::RemoveInterface("vwa1", false);
    HostapdCommandHelper::RemoveInterface("vwa0");
}

TEST(WPAHelperInput, CommandNamesArgumentsAndNamesAreChecked)
{
    // An exact name wins, so "scan" stays SCAN, and an unambiguous prefix such as "list_n" is
    // expanded. Either way the name is sent in upper case. "s" fits status, scan and set alike and
    // is refused.
    const std::pair<const char*, const char*> names[] = {{"status", "STATUS"},
                                                         {"scan", "SCAN"},
                                                         {"scan_result", "SCAN_RESULTS"},
                                                         {"STATUS", "STATUS"},
                                                         {"list_n", "LIST_NETWORKS"},
                                                         {"get", "GET"},
                                                         {"vendor_cmd", "VENDOR_CMD"}};
    for (const auto& [given, sent] : names) {
        EXPECT_EQ(WPAHelper::CommandName(given), sent) << given;
    }
    for (const char* bad : {"s", "wps_p", "", "status extra", "scan\n", "a;b"}) {
        EXPECT_THROW(WPAHelper::CommandName(bad), HelperError) << bad;
    }
    // An argument holding a newline is refused before anything is sent, so it cannot carry a
    // second command.
    EXPECT_THROW(WPAHelper::SendCommand("vwa1", "set", {"ssid", "x\nSET_NETWORK 0 psk y"}, true), HelperError);
    // A bridge name with a blank and an interface name that is a path are both refused, and no
    // configuration is written.
    EXPECT_THROW(WPAHelper::AddInterface("sta0", kStation, false, "br 0"), HelperError);
    EXPECT_THROW(WPAHelper::AddInterface("sta0/x", kStation, false, ""), HelperError);
    EXPECT_FALSE(Exists(WPAHelper::ConfigPath("sta0")));
    EXPECT_THROW(WPAHelper::SendCommand("sta0", "status", {}, false), HelperError);  // not running
}

}  // namespace
