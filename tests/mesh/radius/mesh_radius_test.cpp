#include "kestmesh/radius/mesh_radius.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/time.hpp"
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

// The server's upstart job, standing in for upstart around the real
// FreeRADIUS: start runs it in the background, stop ends it, status reports it
// as upstart does, restart is stop and start.
enum class Job {
    // start returns once the server is ready, or fails when it dies first.
    WaitsForTheServer,
    // start returns as soon as the server is spawned (a plain upstart job);
    // status reads stopped once the process is gone.
    ReturnsOnceSpawned,
    // Likewise, but status keeps reading running after the process is gone
    // (as for a job upstart still has as started, or respawns): only the
    // server's ports tell.
    ReturnsOnceSpawnedAndStaysRunning,
};

void InstallServerJob(Job job = Job::WaitsForTheServer)
{
    const std::string pid = "/run/radiusd-job.pid";
    const std::string alive = "[ -s " + pid + " ] && kill -0 \"$(cat " + pid + ")\" 2>/dev/null";
    const std::string running = job == Job::ReturnsOnceSpawnedAndStaysRunning ? "[ -s " + pid + " ]" : alive;
    const std::string spawn = running + " && exit 1\n"
                                        ": > /tmp/radiusd.log\n"
                                        "/usr/sbin/freeradius -f -X -d " + kConf + " >> /tmp/radiusd.log 2>&1 &\n"
                                        "echo $! > " + pid + "\n";
    const std::string waitReady = "i=0; while [ $i -lt 80 ]; do\n"
                                  "  grep -q 'Ready to process requests' /tmp/radiusd.log && exit 0\n"
                                  "  kill -0 $! 2>/dev/null || { rm -f " + pid + "; exit 1; }\n"
                                  "  sleep 0.05; i=$((i+1)); done; exit 1";
    StubPrograms::Install("/sbin/start", "", 0, spawn + (job == Job::WaitsForTheServer ? waitReady : "exit 0"));
    StubPrograms::Install("/sbin/stop", "", 0,
                          running + " || exit 1\n"
                                    "p=$(cat " + pid + "); kill $p 2>/dev/null; rm -f " + pid + "\n"
                                    "i=0; while kill -0 $p 2>/dev/null && [ $i -lt 80 ]; do sleep 0.05; i=$((i+1)); done");
    StubPrograms::Install("/sbin/status", "", 0,
                          "if " + running + "; then echo \"$1 start/running, process $(cat " + pid +
                              ")\"; else echo \"$1 stop/waiting\"; fi");
    StubPrograms::Install("/sbin/restart", "", 0, "/sbin/stop \"$@\" || exit 1; /sbin/start \"$@\" || exit 1");
}

// A node's request to the proxy port of its network reaches the home server
// (here the same FreeRADIUS on 127.0.0.1:1812, as its stock localhost
// client), and the answer comes back. The node's secret holds characters that
// mean something in the configuration language.
TEST(MeshRadiusProxyEndToEnd, ANodesRequestIsProxiedToTheHomeServer)
{
    PrepareServerFolder();
    InstallServerJob();
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "addr", "add", "fd00::2/128", "dev", "lo"}).exit_code, 0);
    const std::string suffix = "#x'\" ${confdir} $INCLUDE ../";
    MeshRadiusProxyService proxy(RadiusService(kConf, "radiusd"));
    ASSERT_EQ(proxy.ConfigureAndStart("eth0",
                                      {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2,
                                               "127.0.0.1", 1812),
                                       Network(1, RadioFrequency::Band5GHz, SecurityMode::PersonalWPA2, "10.0.0.9",
                                               1812)},
                                      {RadiusProxyClientInfo{"node1", suffix, {IPAddress("fd00::2")}}}),
              0)
        << ReadFile("/tmp/radiusd.log");
    std::string output;
    ASSERT_TRUE(ConfigurationIsAccepted(output)) << output;

    EXPECT_NE(Radclient("[fd00::2]:7780", "node1" + suffix, "pw").find("Access-Accept"), std::string::npos)
        << ReadFile("/tmp/radiusd.log");
    EXPECT_NE(Radclient("[fd00::2]:7780", "node1" + suffix, "bad").find("Access-Reject"), std::string::npos);
    const std::string log = ReadFile("/tmp/radiusd.log");
    EXPECT_NE(log.find("Sent Access-Request"), std::string::npos) << log;
    EXPECT_NE(log.find("to 127.0.0.1:1812"), std::string::npos) << log;
}

bool PortIsFree(int port)
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return free;
}

// Nodes reach the proxy from an IPv6 and from an IPv4 address; both are
// clients in the form the server takes for the family, and the site listens
// on both sides of its port.
TEST(MeshRadiusProxyEndToEnd, NodesWithIPv4AndIPv6AddressesAreBothAnswered)
{
    PrepareServerFolder();
    InstallServerJob();
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "addr", "add", "fd00::2/128", "dev", "lo"}).exit_code, 0);
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "addr", "add", "10.9.0.2/32", "dev", "lo"}).exit_code, 0);
    MeshRadiusProxyService proxy(RadiusService(kConf, "radiusd"));
    ASSERT_EQ(proxy.ConfigureAndStart(
                  "eth0", {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "127.0.0.1", 1812)},
                  {RadiusProxyClientInfo{"node1", "s1", {IPAddress("fd00::2")}},
                   RadiusProxyClientInfo{"node2", "s2", {IPAddress("10.9.0.2")}}}),
              0)
        << ReadFile("/tmp/radiusd.log");
    EXPECT_NE(ReadFile(kConf + "/node2_10.9.0.2.conf").find("\tipaddr = 10.9.0.2\n"), std::string::npos);
    EXPECT_NE(Radclient("[fd00::2]:7780", "node1s1", "pw").find("Access-Accept"), std::string::npos)
        << ReadFile("/tmp/radiusd.log");
    EXPECT_NE(Radclient("10.9.0.2:7780", "node2s2", "pw").find("Access-Accept"), std::string::npos)
        << ReadFile("/tmp/radiusd.log");
    EXPECT_NE(Radclient("10.9.0.2:7780", "node2s2", "bad").find("Access-Reject"), std::string::npos);
    EXPECT_EQ(proxy.Stop(), 0);
}

// A configuration the server refuses (a RADIUS server port it cannot take)
// fails, and the running server keeps answering with the last working one,
// also after a restart. The last enterprise network gone, nothing listens on
// the proxy ports any more.
TEST(MeshRadiusProxyEndToEnd, ARefusedConfigurationKeepsTheWorkingOneAndNoNetworkStopsTheServer)
{
    PrepareServerFolder();
    InstallServerJob();
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "addr", "add", "fd00::2/128", "dev", "lo"}).exit_code, 0);
    MeshRadiusProxyService proxy(RadiusService(kConf, "radiusd"));
    const std::vector<RadiusProxyClientInfo> nodes{RadiusProxyClientInfo{"node1", "s1", {IPAddress("fd00::2")}}};
    ASSERT_EQ(proxy.ConfigureAndStart(
                  "eth0", {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "127.0.0.1", 1812)},
                  nodes),
              0)
        << ReadFile("/tmp/radiusd.log");
    ASSERT_NE(Radclient("[fd00::2]:7780", "node1s1", "pw").find("Access-Accept"), std::string::npos);
    const std::string working = ReadFile(kConf + "/proxy.conf");

    // (No log capture here: the stock clients.conf makes the purge log two
    // lines for each of its own lines, more than a capture socket queues.)
    StubPrograms::ClearCalls("all");
    EXPECT_EQ(proxy.ConfigureAndStart(
                  "eth0",
                  {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "127.0.0.1", 1812),
                   Network(1, RadioFrequency::SmartConnect, SecurityMode::EnterpriseWPA2, "127.0.0.1", 99999)},
                  nodes),
              -1);
    EXPECT_TRUE(StubPrograms::AllCallLines().empty());  // the server was left alone
    EXPECT_EQ(ReadFile(kConf + "/proxy.conf"), working);
    EXPECT_FALSE(Exists(kConf + "/sites-enabled/SmartConnect_1_7785"));
    EXPECT_NE(Radclient("[fd00::2]:7780", "node1s1", "pw").find("Access-Accept"), std::string::npos);
    ASSERT_EQ(RunProgram({"/sbin/restart", "radiusd"}).exit_code, 0) << ReadFile("/tmp/radiusd.log");
    EXPECT_NE(Radclient("[fd00::2]:7780", "node1s1", "pw").find("Access-Accept"), std::string::npos);

    // A good change is checked while the server runs and loaded by the
    // restart: the second network answers on its own port.
    ASSERT_EQ(proxy.ConfigureAndStart(
                  "eth0",
                  {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "127.0.0.1", 1812),
                   Network(1, RadioFrequency::SmartConnect, SecurityMode::EnterpriseWPA2, "127.0.0.1", 1812)},
                  nodes),
              0)
        << ReadFile("/tmp/radiusd.log");
    EXPECT_NE(Radclient("[fd00::2]:7785", "node1s1", "pw").find("Access-Accept"), std::string::npos);

    ASSERT_EQ(proxy.ConfigureAndStart(
                  "eth0", {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::PersonalWPA2, "127.0.0.1", 1812)},
                  nodes),
              0);
    EXPECT_NE(RunProgram({"/sbin/status", "radiusd"}).output.find("stop/waiting"), std::string::npos);
    EXPECT_TRUE(PortIsFree(7780));
    EXPECT_TRUE(PortIsFree(1812));
}

// Every path below the folder with its type, mode, owner, group and link
// target, and the SHA-256 of every file, in name order: equal fingerprints are
// the same folder byte for byte.
std::vector<std::string> FolderFingerprint(const std::string& dir)
{
    std::vector<std::string> lines;
    for (const auto& argv : {std::vector<std::string>{"/usr/bin/find", dir, "-printf", "%p %y %m %u %g %l\n"},
                             std::vector<std::string>{"/usr/bin/find", dir, "-type", "f", "-exec",
                                                      "/usr/bin/sha256sum", "{}", "+"}}) {
        const auto run = RunProgram(argv, std::chrono::seconds(10));
        EXPECT_EQ(run.exit_code, 0) << run.output;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Another program's socket on a UDP port (both families), closed on scope exit.
class HeldPort {
public:
    explicit HeldPort(int port) : fd_(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const int both = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof(both));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~HeldPort() { ::close(fd_); }
    bool Bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

class MeshRadiusProxyUnserved : public ::testing::TestWithParam<Job> {};

// A port of the new configuration is held by another program: the server's
// check passes, but the new server cannot bind it. Whether the job's start
// waits for the server or returns once it is spawned, the call fails, the
// folder is as it was, and the server that ran before answers again with the
// previous configuration. A server that was not running is left stopped.
TEST_P(MeshRadiusProxyUnserved, ANewConfigurationWithAHeldPortFailsAndThePreviousOneServesAgain)
{
    // The call's waits run four times faster (a server that never serves is
    // given 2.5 s of real time).
    KEST::MESH::SDK::ScopedTimeSeam seam(std::make_shared<KEST::MESH::SDK::AcceleratedTimeSeam>(4));
    PrepareServerFolder();
    InstallServerJob(GetParam());
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "addr", "add", "fd00::2/128", "dev", "lo"}).exit_code, 0);
    MeshRadiusProxyService proxy(RadiusService(kConf, "radiusd"));
    const std::vector<RadiusProxyClientInfo> nodes{RadiusProxyClientInfo{"node1", "s1", {IPAddress("fd00::2")}}};
    const auto first = Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "127.0.0.1", 1812);
    const auto second = Network(1, RadioFrequency::SmartConnect, SecurityMode::EnterpriseWPA2, "127.0.0.1", 1812);
    ASSERT_EQ(proxy.ConfigureAndStart("eth0", {first}, nodes), 0) << ReadFile("/tmp/radiusd.log");
    ASSERT_NE(Radclient("[fd00::2]:7780", "node1s1", "pw").find("Access-Accept"), std::string::npos);

    const HeldPort held(7785);  // the second network's port
    ASSERT_TRUE(held.Bound());
    const auto folder = FolderFingerprint(kConf);
    EXPECT_EQ(proxy.ConfigureAndStart("eth0", {first, second}, nodes), -1) << ReadFile("/tmp/radiusd.log");
    EXPECT_EQ(FolderFingerprint(kConf), folder);
    EXPECT_NE(RunProgram({"/sbin/status", "radiusd"}).output.find("start/running"), std::string::npos);
    EXPECT_NE(Radclient("[fd00::2]:7780", "node1s1", "pw").find("Access-Accept"), std::string::npos)
        << ReadFile("/tmp/radiusd.log");

    ASSERT_EQ(proxy.Stop(), 0);
    EXPECT_EQ(proxy.ConfigureAndStart("eth0", {first, second}, nodes), -1) << ReadFile("/tmp/radiusd.log");
    EXPECT_EQ(FolderFingerprint(kConf), folder);
    EXPECT_NE(RunProgram({"/sbin/status", "radiusd"}).output.find("stop/waiting"), std::string::npos);
    EXPECT_TRUE(PortIsFree(7780));
}

INSTANTIATE_TEST_SUITE_P(Jobs, MeshRadiusProxyUnserved,
                         ::testing::Values(Job::WaitsForTheServer, Job::ReturnsOnceSpawned,
                                           Job::ReturnsOnceSpawnedAndStaysRunning),
                         [](const ::testing::TestParamInfo<Job>& info) {
                             switch (info.param) {
                             case Job::WaitsForTheServer: return std::string("StartWaitsForTheServer");
                             case Job::ReturnsOnceSpawned: return std::string("StartReturnsOnceSpawned");
                             case Job::ReturnsOnceSpawnedAndStaysRunning: break;
                             }
                             return std::string("StartReturnsOnceSpawnedStatusStaysRunning");
                         });

const std::string kDir = "/tmp/raddb";

// Stands in for the server of the stubbed job: binds the UDP port of every
// listen section of the enabled sites, as the server does, says it is ready
// and stays.
const char* const kListenerScript = R"(import glob, re, socket, sys, time
v6only = sys.argv[2:] == ['v6only']
held = []
for path in glob.glob(sys.argv[1] + '/sites-enabled/*'):
    try:
        text = open(path).read()
    except OSError:
        continue
    for family, port in re.findall(r'\t\t(ipv6addr|ipaddr) = [^\n]*\n\t\tport = (\d+)\n', text):
        if v6only and family == 'ipaddr':
            continue
        s = socket.socket(socket.AF_INET6 if family == 'ipv6addr' else socket.AF_INET, socket.SOCK_DGRAM)
        if family == 'ipv6addr':
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind(('::' if family == 'ipv6addr' else '0.0.0.0', int(port)))
        held.append(s)
open('/run/radiusd-listener.ready', 'w').close()
while True:
    time.sleep(60)
)";

// The snippet of a stubbed "start" or "restart": when the stub's answer is
// success, the listener of the previous start ends and a new one binds the
// ports of the folder as it is now (its IPv6 sides only with "v6only"); the
// stub returns once it is ready.
std::string StartListener(const std::string& stubId, const std::string& option = "")
{
    const std::string pid = "/run/radiusd-listener.pid";
    const std::string ready = "/run/radiusd-listener.ready";
    return "read -r rc < /run/kest-stubs/" + stubId + ".rc; [ \"$rc\" = 0 ] || exit \"$rc\"\n"
           "if [ -s " + pid + " ]; then p=$(cat " + pid + "); kill $p; while kill -0 $p 2>/dev/null; do sleep 0.01; done; fi\n"
           "rm -f " + ready + "\n"
           "/usr/bin/python3 /run/radiusd-listener.py " + kDir + " " + option + " >/dev/null 2>&1 &\n"
           "echo $! > " + pid + "\n"
           "i=0; while [ ! -e " + ready + " ] && [ $i -lt 300 ]; do sleep 0.01; i=$((i+1)); done";
}

MeshRadiusProxyService Service(bool withClientList = true)
{
    kest::test::MakeDirs(kDir + "/sites-available");
    kest::test::MakeDirs(kDir + "/sites-enabled");
    if (withClientList) WriteFile(kDir + "/clients.conf", "", 0640);
    WriteFile("/run/radiusd-listener.py", kListenerScript);
    StubPrograms::Install("/sbin/restart", "", 0, StartListener("_sbin_restart"));
    StubPrograms::Install("/sbin/start", "", 0, StartListener("_sbin_start"));
    StubPrograms::Install("/sbin/stop");
    StubPrograms::Install("/sbin/status", "radiusd start/running, process 42\n");
    // The server's check of the folder (this one is no whole server folder).
    StubPrograms::Install("/usr/sbin/radiusd");
    return MeshRadiusProxyService(RadiusService(kDir, "radiusd"));
}

const std::string kCheck = "/usr/sbin/radiusd -XC -d " + kDir;

const std::string kProxyHead = "proxy server {\n\tdefault_fallback = no\n}\n";

TEST(MeshRadiusProxyService, WithoutARadiusNetworkOnlyTheProxyBlockIsWrittenAndNothingStarts)
{
    MeshRadiusProxyService proxy = Service();
    StubPrograms::SetAnswer("/sbin/status", "radiusd stop/waiting\n");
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
    EXPECT_EQ(StubPrograms::AllCallLines(), std::vector<std::string>{"/sbin/status radiusd"});
    EXPECT_EQ(proxy.Stop(), 0);
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/status radiusd", "/sbin/stop radiusd"}));
}

// The last network leaves RADIUS: a server still running would go on
// answering on the old ports, so it is stopped, and a stop that fails while
// it keeps running is a failure.
TEST(MeshRadiusProxyService, TheLastRadiusNetworkGoneStopsARunningServer)
{
    MeshRadiusProxyService proxy = Service();
    const auto personal = Network(0, RadioFrequency::Band2_4GHz, SecurityMode::PersonalWPA2, "10.0.0.1", 1812);
    ASSERT_EQ(proxy.ConfigureAndStart("br0", {personal}, {}), 0);
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/status radiusd", "/sbin/stop radiusd"}));

    StubPrograms::ClearCalls("all");
    StubPrograms::SetAnswer("/sbin/stop", "stop: Job failed\n", 1);
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {personal}, {}), -1);
    EXPECT_EQ(ErrorTexts(capture), std::vector<std::string>{"Fail to stop radiusd upstart job"});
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
    // The state before the restart, then at the first look and once more
    // after the settle time.
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{kCheck, "/sbin/status radiusd", "/sbin/restart radiusd", "/sbin/status radiusd",
                                        "/sbin/status radiusd"}));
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
    // Taken back whole: no site of the first network either, so a later
    // start cannot load half a configuration.
    EXPECT_FALSE(Exists(kDir + "/sites-enabled/2.4GHz_0_7780"));
    EXPECT_FALSE(Exists(kDir + "/sites-available/2.4GHz_0_7780"));
    EXPECT_FALSE(Exists(kDir + "/proxy.conf"));
    EXPECT_TRUE(StubPrograms::AllCallLines().empty());
}

// What the server refuses, or a server that does not come up, leaves the
// folder exactly as it was: the files, their modes, the include lines and
// the site links of the last working configuration.
TEST(MeshRadiusProxyService, ARefusedOrFailedConfigurationLeavesThePreviousOneInPlace)
{
    MeshRadiusProxyService proxy = Service();
    const auto enterprise = [](int port) {
        return Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", port);
    };
    ASSERT_EQ(proxy.ConfigureAndStart("br0", {enterprise(1812)}, {RadiusProxyClientInfo{"a", "1", {IPAddress("fe80::1")}}}),
              0);
    // Every path with its mode and link target, in name order.
    const auto listing = [] {
        std::istringstream in(RunProgram({"/usr/bin/find", kDir, "-printf", "%p %m %l\n"}).output);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const auto files = listing();
    const std::string clients = ReadFile(kDir + "/clients.conf");
    const std::string proxyConf = ReadFile(kDir + "/proxy.conf");
    const std::string site = ReadFile(kDir + "/sites-available/2.4GHz_0_7780");

    // (Every start failing, the previous configuration cannot be started
    // again either, and says so.)
    struct Case {
        const char* what;
        const char* program;
        int exitCode;
        std::vector<std::string> lastErrors;
        std::vector<std::string> calls;
    } cases[] = {
        {"refused", "/usr/sbin/radiusd", 1, {"Radius configuration refused, previous one kept"}, {kCheck}},
        {"no start",
         "/sbin/start",
         1,
         {"Fail to start radiusd upstart job", "Fail to start the previous radius configuration again"},
         {kCheck, "/sbin/status radiusd", "/sbin/restart radiusd", "/sbin/start radiusd", "/sbin/restart radiusd",
          "/sbin/start radiusd"}},
    };
    for (const Case& c : cases) {
        StubPrograms::SetAnswer(c.program, "", c.exitCode);
        if (std::string(c.what) == "no start") StubPrograms::SetAnswer("/sbin/restart", "", 1);
        StubPrograms::ClearCalls("all");
        SyslogCapture capture;
        EXPECT_EQ(proxy.ConfigureAndStart("br0",
                                          {enterprise(1813), Network(1, RadioFrequency::SmartConnect,
                                                                     SecurityMode::EnterpriseWPA2, "10.0.0.2", 1812)},
                                          {RadiusProxyClientInfo{"b", "2", {IPAddress("fe80::2")}}}),
                  -1)
            << c.what;
        const auto errors = ErrorTexts(capture);
        ASSERT_GE(errors.size(), c.lastErrors.size()) << c.what;
        EXPECT_EQ(std::vector<std::string>(errors.end() - c.lastErrors.size(), errors.end()), c.lastErrors)
            << c.what;
        EXPECT_EQ(StubPrograms::AllCallLines(), c.calls) << c.what;
        EXPECT_EQ(listing(), files) << c.what;
        EXPECT_EQ(ReadFile(kDir + "/clients.conf"), clients) << c.what;
        EXPECT_EQ(ReadFile(kDir + "/proxy.conf"), proxyConf) << c.what;
        EXPECT_EQ(ReadFile(kDir + "/sites-available/2.4GHz_0_7780"), site) << c.what;
        StubPrograms::SetAnswer(c.program, "", 0);
        StubPrograms::SetAnswer("/sbin/restart", "", 0);
    }

    // A job that reports success yet is not running is no success either.
    StubPrograms::SetAnswer("/sbin/status", "radiusd stop/waiting\n");
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {enterprise(1813)}, {}), -1);
    EXPECT_EQ(ErrorTexts(capture).back(),
              "radiusd does not serve the new radius configuration: its upstart job is not running");
    EXPECT_EQ(listing(), files);
}

// Every record's level and text (after the source prefix).
std::vector<std::pair<int, std::string>> LogLines(SyslogCapture& capture)
{
    std::vector<std::pair<int, std::string>> out;
    for (const auto& r : capture.Drain()) out.emplace_back(r.level(), r.message.substr(r.message.find(' ') + 1));
    return out;
}

// The sockets of the server being replaced still hold the ports when the job
// is asked to restart: they are not the new server's, so a restart that left
// the old server in place did not load the new configuration.
TEST(MeshRadiusProxyService, OnlySocketsOpenedByTheStartCount)
{
    KEST::MESH::SDK::ScopedTimeSeam seam(std::make_shared<KEST::MESH::SDK::AcceleratedTimeSeam>(50));
    MeshRadiusProxyService proxy = Service();
    const auto network = Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812,
                                 "topsecret");
    ASSERT_EQ(proxy.ConfigureAndStart("br0", {network}, {RadiusProxyClientInfo{"a", "1", {IPAddress("fe80::1")}}}),
              0);
    const auto folder = FolderFingerprint(kDir);
    StubPrograms::Install("/sbin/restart");  // reports success, restarts nothing
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {network}, {RadiusProxyClientInfo{"b", "2", {IPAddress("fe80::2")}}}),
              -1);
    EXPECT_EQ(LogLines(capture),
              (std::vector<std::pair<int, std::string>>{
                  {LOG_ERR, "radiusd does not serve the new radius configuration: nothing new listens on UDP port 7780"},
                  {LOG_ERR, "radiusd does not serve the previous radius configuration again: nothing new listens on "
                            "UDP port 7780"}}));
    EXPECT_EQ(FolderFingerprint(kDir), folder);
}

// The server binds its listeners one after another and exits at the first
// that fails (a stock port held elsewhere, say), so its new sockets on our
// ports can be seen for a moment before it goes: they count only once they
// are still there a while later. Here the server of the new configuration
// dies right after the job's first state answer following the restart.
TEST(MeshRadiusProxyService, PortsBoundOnlyForAMomentDoNotCount)
{
    KEST::MESH::SDK::ScopedTimeSeam seam(std::make_shared<KEST::MESH::SDK::AcceleratedTimeSeam>(50));
    MeshRadiusProxyService proxy = Service();
    const auto network = Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812,
                                 "topsecret");
    ASSERT_EQ(proxy.ConfigureAndStart("br0", {network}, {RadiusProxyClientInfo{"a", "1", {IPAddress("fe80::1")}}}),
              0);
    const auto folder = FolderFingerprint(kDir);
    // Armed by the next restart; the second state answer after it ends the
    // listener, and the restart after that (the previous configuration)
    // finds nothing armed.
    const std::string armed = "/run/radiusd-brief.armed";
    const std::string count = "/run/radiusd-brief.count";
    StubPrograms::Install("/sbin/restart", "", 0,
                          StartListener("_sbin_restart") + "\n[ -e " + armed + " ] && mv " + armed + " " + count +
                              "; true");
    StubPrograms::Install("/sbin/status", "radiusd start/running, process 42\n", 0,
                          "if [ -e " + count + " ]; then\n"
                          "  n=$(($(cat " + count + ") + 1)); echo $n > " + count + "\n"
                          "  if [ $n = 2 ]; then rm -f " + count + "; p=$(cat /run/radiusd-listener.pid); kill $p;\n"
                          "    while kill -0 $p 2>/dev/null; do sleep 0.01; done; fi\n"
                          "fi");
    WriteFile(armed, "0\n");
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {network}, {RadiusProxyClientInfo{"b", "2", {IPAddress("fe80::2")}}}),
              -1);
    EXPECT_EQ(ErrorTexts(capture),
              (std::vector<std::string>{
                  "radiusd does not serve the new radius configuration: nothing new listens on UDP port 7780"}));
    EXPECT_EQ(FolderFingerprint(kDir), folder);
}

// Nodes that talk to the server over IPv4 need the IPv4 side of each port as
// well; a server that binds only the IPv6 side does not serve them. The
// previous configuration (IPv6 nodes only) is served again.
TEST(MeshRadiusProxyService, IPv4NodesNeedTheIPv4SideOfEachPort)
{
    KEST::MESH::SDK::ScopedTimeSeam seam(std::make_shared<KEST::MESH::SDK::AcceleratedTimeSeam>(50));
    MeshRadiusProxyService proxy = Service();
    StubPrograms::Install("/sbin/restart", "", 0, StartListener("_sbin_restart", "v6only"));
    StubPrograms::Install("/sbin/start", "", 0, StartListener("_sbin_start", "v6only"));
    const auto network = Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812,
                                 "topsecret");
    ASSERT_EQ(proxy.ConfigureAndStart("br0", {network}, {RadiusProxyClientInfo{"a", "1", {IPAddress("fe80::1")}}}),
              0);
    const auto folder = FolderFingerprint(kDir);
    StubPrograms::ClearCalls("all");
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {network},
                                      {RadiusProxyClientInfo{"a", "1", {IPAddress("fe80::1")}},
                                       RadiusProxyClientInfo{"b", "2", {IPAddress("10.9.0.2")}}}),
              -1);
    EXPECT_EQ(LogLines(capture),
              (std::vector<std::pair<int, std::string>>{
                  {LOG_ERR, "radiusd does not serve the new radius configuration: nothing new listens on UDP port 7780 "
                            "(IPv4)"},
                  {LOG_INFO, "radiusd serves the previous radius configuration again"}}));
    EXPECT_EQ(FolderFingerprint(kDir), folder);
    const auto calls = StubPrograms::AllCallLines();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{kCheck, "/sbin/status radiusd", "/sbin/restart radiusd"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "/sbin/restart radiusd"), 2);
    EXPECT_EQ(calls.back(), "/sbin/status radiusd");
}

// When the job's state cannot be read, the ports alone decide, and the
// failure to read it is logged once per wait, not once per look.
TEST(MeshRadiusProxyService, AJobStateThatCannotBeReadLeavesThePortsToDecide)
{
    KEST::MESH::SDK::ScopedTimeSeam seam(std::make_shared<KEST::MESH::SDK::AcceleratedTimeSeam>(50));
    MeshRadiusProxyService proxy = Service();
    StubPrograms::SetAnswer("/sbin/status", "", 1);
    const auto network = Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812);
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {network}, {}), 0);
    EXPECT_EQ(ErrorTexts(capture), (std::vector<std::string>{"Fail to ask for the state of radiusd",
                                                             "Fail to ask for the state of radiusd"}));

    StubPrograms::Install("/sbin/restart");  // the server of the first call stays
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {network}, {}), -1);
    // Before the restart, then once per wait: the new configuration's and
    // the previous one's.
    EXPECT_EQ(ErrorTexts(capture),
              (std::vector<std::string>{
                  "Fail to ask for the state of radiusd", "Fail to ask for the state of radiusd",
                  "radiusd does not serve the new radius configuration: nothing new listens on UDP port 7780",
                  "Fail to ask for the state of radiusd",
                  "radiusd does not serve the previous radius configuration again: nothing new listens on UDP port "
                  "7780"}));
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
    StubPrograms::SetAnswer("/sbin/status", "radiusd stop/waiting\n");
    StubPrograms::SetAnswer("/sbin/restart", "", 1);
    StubPrograms::SetAnswer("/sbin/start", "", 1);
    SyslogCapture capture;
    EXPECT_EQ(proxy.ConfigureAndStart("br0", {Network(0, RadioFrequency::Band2_4GHz, SecurityMode::EnterpriseWPA2, "10.0.0.1", 1812)},
                                      {}),
              -1);
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{kCheck, "/sbin/status radiusd", "/sbin/restart radiusd", "/sbin/start radiusd",
                                        "/sbin/status radiusd"}));
    EXPECT_EQ(ErrorTexts(capture), std::vector<std::string>{"Fail to start radiusd upstart job"});
    EXPECT_FALSE(Exists(kDir + "/proxy.conf"));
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
