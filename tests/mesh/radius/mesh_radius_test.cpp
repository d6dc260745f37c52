#include "kestmesh/radius/mesh_radius.hpp"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestmesh/exception/mesh_exception.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"
#include "utils/wifi_enums.hpp"

namespace {

using KEST::MESH::SDK::Radius::MeshRadius;
using KEST::MESH::SDK::Radius::MeshRadiusProxyService;
using KEST::MESH::SDK::Radius::RadiusProxyClientInfo;
using KEST::MESH::SDK::Radius::RadiusProxyServerInfo;
using KEST::MESH::SDK::Radius::RadiusService;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SecurityMode;
using kest::net::utils::IPAddress;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WriteFile;

const std::string kConf = "/etc/freeradius/3.0";

std::vector<std::string> ErrorTexts(SyslogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.Drain()) {
        if (r.level() == LOG_ERR) out.push_back(r.message.substr(r.message.find(' ') + 1));
    }
    return out;
}

TEST(MeshRadiusPorts, EveryNetworkAndBandHasItsPortAndOthersThrow)
{
    EXPECT_EQ(MeshRadius::GetRadiusProxyPort(0, RadioFrequency::SmartConnect), 7779);
    EXPECT_EQ(MeshRadius::GetRadiusProxyPort(0, RadioFrequency::Band2_4GHz), 7780);
    EXPECT_EQ(MeshRadius::GetRadiusProxyPort(0, RadioFrequency::Band5GHz_2), 7782);
    EXPECT_EQ(MeshRadius::GetRadiusProxyPort(1, RadioFrequency::SmartConnect), 7785);
    EXPECT_EQ(MeshRadius::GetRadiusProxyPort(3, RadioFrequency::Band5GHz_1), 7795);
    EXPECT_EQ(MeshRadius::GetRadiusProxyPort(4, RadioFrequency::Band5GHz_2), 7800);
    EXPECT_EQ(MeshRadius::_portMap.size(), 20u);
    for (const auto& [key, port] : MeshRadius::_portMap) {
        EXPECT_TRUE(port != 7783 && port != 7784 && port >= 7779 && port <= 7800) << port;
    }
    struct Case {
        int index;
        RadioFrequency band;
        std::string message;
    } cases[] = {{0, RadioFrequency::Band5GHz, "Invalid argument [0][5GHz]"},
                 {5, RadioFrequency::Band2_4GHz, "Invalid argument [5][2.4GHz]"},
                 {-1, RadioFrequency::SmartConnect, "Invalid argument [-1][SmartConnect]"}};
    for (const Case& c : cases) {
        try {
            MeshRadius::GetRadiusProxyPort(c.index, c.band);
            ADD_FAILURE() << c.message;
        } catch (const KEST::MESH::SDK::Exception::RuntimeException& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("radius/mesh_radius:GetRadiusProxyPort:", 0), 0u) << text;
            EXPECT_EQ(text.substr(text.find(": ") + 2), c.message);
        }
    }
    EXPECT_EQ(MeshRadius::GetRadiusProxyClientSecret("node", "x'y"), "nodex'y");
}

// A FreeRADIUS configuration folder as the distribution ships it, made quick
// to reject, with one user for the home server.
void PrepareServerFolder()
{
    std::string conf = ReadFile(kConf + "/radiusd.conf");
    for (std::size_t at; (at = conf.find("reject_delay = 1")) != std::string::npos;) {
        conf.replace(at, 16, "reject_delay = 0");
    }
    WriteFile(kConf + "/radiusd.conf", conf, 0640);
    const std::string users = kConf + "/mods-config/files/authorize";
    WriteFile(users, "bob Cleartext-Password := \"pw\"\n" + ReadFile(users), 0640);
    StubPrograms::Install("/sbin/restart", "", 1);  // not running yet
    StubPrograms::Install("/sbin/start");
    StubPrograms::Install("/sbin/stop");
}

RadiusProxyServerInfo Network(int index, RadioFrequency band, SecurityMode mode, const std::string& address,
                              int port, const std::string& secret = "testing123")
{
    return RadiusProxyServerInfo{index, band, mode, secret, address, port};
}

std::string Radclient(const std::string& target, const std::string& secret, const std::string& password)
{
    const auto run = RunProgram({"/usr/bin/radclient", "-r", "1", "-t", "3", target, "auth", secret},
                                std::chrono::seconds(8),
                                "User-Name = \"bob\", User-Password = \"" + password +
                                    "\", Message-Authenticator = 0x00\n");
    return run.output;
}

bool ConfigurationIsAccepted(std::string& output)
{
    const auto check = RunProgram({"/usr/sbin/freeradius", "-XC", "-d", kConf}, std::chrono::seconds(20));
    output = check.output;
    return check.exit_code == 0 && check.output.find("Configuration appears to be OK") != std::string::npos;
}

// A node's request to the proxy port of its network reaches the home server
// (here the same FreeRADIUS on 127.0.0.1:1812, as its stock localhost
// client), and the answer comes back. The node's secret holds characters that
// mean something in the configuration language.
TEST(MeshRadiusProxyEndToEnd, ANodesRequestIsProxiedToTheHomeServer)
{
    PrepareServerFolder();
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "addr", "add", "fd00::2/128", "dev", "lo"}).exit_code, 0);
    const std::string suffix = "#x'\" ${confdir} $INCLUDE ../";
    MeshRadiusProxyService proxy(RadiusService(kConf, "radiusd"));
    ASSERT_EQ(proxy.ConfigureAndStart("eth0",
                                      {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2,
                                               "127.0.0.1", 1812),
                                       Network(1, RadioFrequency::Band5GHz, SecurityMode::PersonalWPA2, "10.0.0.9",
                                               1812)},
                                      {RadiusProxyClientInfo{"node1", suffix, {IPAddress("fd00::2")}}}),
              0);
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/restart radiusd", "/sbin/start radiusd"}));
    std::string output;
    ASSERT_TRUE(ConfigurationIsAccepted(output)) << output;

    kest::test::Background server({"/usr/sbin/freeradius", "-X", "-d", kConf}, "/tmp/radiusd.log");
    ASSERT_TRUE(kest::test::WaitUntil(
        [] { return Exists("/tmp/radiusd.log") && ReadFile("/tmp/radiusd.log").find("Ready to process requests") != std::string::npos; },
        std::chrono::seconds(5)))
        << ReadFile("/tmp/radiusd.log");
    EXPECT_NE(Radclient("[fd00::2]:7780", "node1" + suffix, "pw").find("Access-Accept"), std::string::npos)
        << ReadFile("/tmp/radiusd.log");
    EXPECT_NE(Radclient("[fd00::2]:7780", "node1" + suffix, "bad").find("Access-Reject"), std::string::npos);
    const std::string log = ReadFile("/tmp/radiusd.log");
    EXPECT_NE(log.find("Sent Access-Request"), std::string::npos) << log;
    EXPECT_NE(log.find("to 127.0.0.1:1812"), std::string::npos) << log;
}

const std::string kDir = "/tmp/raddb";

MeshRadiusProxyService Service(bool withClientList = true)
{
    kest::test::MakeDirs(kDir + "/sites-available");
    kest::test::MakeDirs(kDir + "/sites-enabled");
    if (withClientList) WriteFile(kDir + "/clients.conf", "", 0640);
    StubPrograms::Install("/sbin/restart");
    StubPrograms::Install("/sbin/start");
    StubPrograms::Install("/sbin/stop");
    return MeshRadiusProxyService(RadiusService(kDir, "radiusd"));
}

const std::string kProxyHead = "proxy server {\n\tdefault_fallback = no\n}\n";

TEST(MeshRadiusProxyService, WithoutARadiusNetworkOnlyTheProxyBlockIsWrittenAndNothingStarts)
{
    MeshRadiusProxyService proxy = Service();
    bool changed = true;
    ASSERT_EQ(proxy.SetRadiusProxy("br0", {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::PersonalWPA2, "10.0.0.1", 1812)},
                                   changed),
              0);
    EXPECT_FALSE(changed);
    ASSERT_EQ(proxy.ConfigureAndStart("br0", {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::Disabled, "10.0.0.1", 1812)},
                                      {}),
              0);
    EXPECT_EQ(ReadFile(kDir + "/proxy.conf"), kProxyHead);
    EXPECT_EQ(RunProgram({"/usr/bin/ls", kDir + "/sites-available"}).output, "");
    EXPECT_TRUE(StubPrograms::AllCallLines().empty());
    EXPECT_EQ(proxy.Stop(), 0);
    EXPECT_EQ(StubPrograms::AllCallLines(), std::vector<std::string>{"/sbin/stop radiusd"});
}

TEST(MeshRadiusProxyService, NetworksOfOneServerShareItsHomeServerAndTheRunningServerIsRestarted)
{
    MeshRadiusProxyService proxy = Service();
    ASSERT_EQ(proxy.ConfigureAndStart(
                  "br0",
                  {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812, "first"),
                   Network(2, RadioFrequency::Band5GHz_1, SecurityMode::EnterpriseWPA3, "10.0.0.1", 1812, "second")},
                  {}),
              0);
    const std::string conf = ReadFile(kDir + "/proxy.conf");
    EXPECT_EQ(conf.find("home_server 10.0.0.1_1812 {"), conf.rfind("home_server 10.0.0.1_1812 {"));
    EXPECT_NE(conf.find("secret = 'first'"), std::string::npos);
    EXPECT_EQ(conf.find("second"), std::string::npos);
    EXPECT_NE(conf.find("realm 2.4GHz_0 {"), std::string::npos);
    EXPECT_NE(conf.find("realm 5GHz-1_2 {"), std::string::npos);
    EXPECT_NE(conf.find("home_server_pool 5GHz-1_2_pool {\n\ttype = fail-over\n\thome_server = 10.0.0.1_1812\n"),
              std::string::npos);
    EXPECT_TRUE(Exists(kDir + "/sites-enabled/2.4GHz_0_7780"));
    EXPECT_TRUE(Exists(kDir + "/sites-enabled/5GHz-1_2_7791"));
    EXPECT_EQ(StubPrograms::AllCallLines(), std::vector<std::string>{"/sbin/restart radiusd"});
}

TEST(MeshRadiusProxyService, ANetworkWithoutPortFailsBeforeItsSiteAndNothingStarts)
{
    MeshRadiusProxyService proxy = Service();
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart(
                  "br0",
                  {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812),
                   Network(1, RadioFrequency::Band5GHz, SecurityMode::EnterpriseWPA2, "10.0.0.2", 1812)},
                  {}),
              -1);
    EXPECT_EQ(ErrorTexts(capture), (std::vector<std::string>{"Fail to get radius proxy port for [5GHz_1]",
                                                             "Fail to generate radius proxy setting"}));
    EXPECT_TRUE(Exists(kDir + "/sites-enabled/2.4GHz_0_7780"));
    EXPECT_FALSE(Exists(kDir + "/proxy.conf"));
    EXPECT_TRUE(StubPrograms::AllCallLines().empty());
}

TEST(MeshRadiusProxyService, ClientsAreReplacedNodeByNodeAndABadAddressStopsOnlyItsNode)
{
    MeshRadiusProxyService proxy = Service();
    ASSERT_EQ(proxy.AddClients("br0", RadiusProxyClientInfo{"old", "x", {IPAddress("fe80::9")}}), 0);
    SyslogCapture capture;
    ASSERT_EQ(proxy.ConfigureAndStart(
                  "br0", {},
                  {RadiusProxyClientInfo{"a", "1", {IPAddress("fe80::1"), IPAddress("fe80::2 }"), IPAddress("fe80::3")}},
                   RadiusProxyClientInfo{"b", "2", {IPAddress("fe80::4")}}, RadiusProxyClientInfo{"c", "3", {}}}),
              0);
    EXPECT_EQ(ReadFile(kDir + "/clients.conf"), "$INCLUDE " + kDir + "/a_fe80::1.conf\n"
                                                "$INCLUDE " + kDir + "/b_fe80::4.conf\n");
    EXPECT_FALSE(Exists(kDir + "/old_fe80::9.conf"));
    EXPECT_FALSE(Exists(kDir + "/a_fe80::3.conf"));
    EXPECT_NE(ReadFile(kDir + "/a_fe80::1.conf").find("\tipv6addr = fe80::1%br0\n\tproto = *\n\tsecret = 'a1'\n"),
              std::string::npos);
    const auto errors = ErrorTexts(capture);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Refusing RADIUS record [(11 bytes)]: unsafe name");
    EXPECT_EQ(errors[1], "Fail to add id [a_fe80::2 }] radius client conf");
    EXPECT_EQ(errors[2], "Fail to add clients on [a]");
}

TEST(MeshRadiusProxyService, FailsAtOnceWithoutTheClientList)
{
    MeshRadiusProxyService proxy = Service(false);
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812)},
                                      {RadiusProxyClientInfo{"a", "1", {IPAddress("fe80::1")}}}),
              -1);
    const auto errors = ErrorTexts(capture);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Fail to purge all previous client");
    EXPECT_FALSE(Exists(kDir + "/a_fe80::1.conf"));
    EXPECT_FALSE(Exists(kDir + "/proxy.conf"));
}

TEST(MeshRadiusProxyService, AServerThatCannotBeStartedIsAFailure)
{
    MeshRadiusProxyService proxy = Service();
    StubPrograms::SetAnswer("/sbin/restart", "", 1);
    StubPrograms::SetAnswer("/sbin/start", "", 1);
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812)},
                                      {}),
              -1);
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/restart radiusd", "/sbin/start radiusd"}));
    EXPECT_EQ(ErrorTexts(capture), std::vector<std::string>{"Fail to start radiusd upstart job"});
}

TEST(MeshRadiusProxyService, ANetworkThatLeavesRadiusHasItsSiteRemoved)
{
    MeshRadiusProxyService proxy = Service();
    ASSERT_EQ(::symlink("../sites-available/default", (kDir + "/sites-enabled/default").c_str()), 0);
    ASSERT_EQ(proxy.ConfigureAndStart(
                  "br0",
                  {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812),
                   Network(1, RadioFrequency::SmartConnect, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812)},
                  {}),
              0);
    ASSERT_TRUE(Exists(kDir + "/sites-enabled/SmartConnect_1_7785"));
    ASSERT_EQ(proxy.ConfigureAndStart(
                  "br0",
                  {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812),
                   Network(1, RadioFrequency::SmartConnect, SecurityMode::PersonalWPA2, "10.0.0.1", 1812)},
                  {}),
              0);
    EXPECT_FALSE(Exists(kDir + "/sites-available/SmartConnect_1_7785"));
    struct stat st{};
    EXPECT_NE(::lstat((kDir + "/sites-enabled/SmartConnect_1_7785").c_str(), &st), 0);
    EXPECT_TRUE(Exists(kDir + "/sites-enabled/2.4GHz_0_7780"));
    EXPECT_EQ(::lstat((kDir + "/sites-enabled/default").c_str(), &st), 0);
    EXPECT_EQ(ReadFile(kDir + "/proxy.conf").find("SmartConnect"), std::string::npos);
}

}  // namespace
