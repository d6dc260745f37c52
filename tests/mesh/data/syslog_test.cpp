/*
 * Checks the mesh syslog relay helpers in a sandbox. The start, stop and restart operations run
 * stub Upstart programs with a job name. SaveServerIP writes the server address and its type into
 * the relay config. The client list helpers save and clear serial keys, and both kinds of write
 * run under a flock on a fixed relay lock file. Stub programs record each command line and can be
 * made to fail, and SyslogCapture collects what the code logs. Config contents are read back
 * either raw or through the key-value reader in Value.
 */
#include "kestmesh/data/syslog.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestcore/key_value_read.h"
#include "kestmesh/exception/mesh_exception.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

namespace {

using KEST::MESH::SDK::Data::FileLockWrapper;
using KEST::MESH::SDK::Data::Syslog;
using kest::test::ReadFile;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WriteFile;

// Relay config that every write in these tests targets.
constexpr const char* kConf = "/etc/kestsyslog/mesh.conf";

// Reads one key with the same key-value reader and a 2048-byte buffer. A negative return becomes
// the text "<error>", so a failed read never equals an expected value.
std::string Value(const std::string& key)
{
    char buf[2048];
    const int rc = KLIBCFileGetKeyValue(kConf, key.c_str(), buf, sizeof buf, 0);
    return rc < 0 ? std::string("<error>") : std::string(buf);
}

// One relay job operation: the call, the Upstart program and job name it must run, whether a
// failing command throws, and the error text expected both in the exception and in the log.
struct JobCase {
    const char* name;
    std::function<void()> run;
    const char* program;
    const char* job;
    bool throwsOnFailure;
    const char* failure;
};

std::vector<JobCase> JobCases()
{
    return {
        {"StartServer", Syslog::StartServer, "/sbin/start", "syslog-mesh-server", true,
         "Failed to start syslog server for mesh."},
        {"StartClient", Syslog::StartClient, "/sbin/start", "syslog-mesh-client", true,
         "Failed to start syslog client for mesh."},
        {"StopServer", Syslog::StopServer, "/sbin/stop", "syslog-mesh-server", false,
         "Failed to stop syslog server for mesh."},
        {"StopClient", Syslog::StopClient, "/sbin/stop", "syslog-mesh-client", false,
         "Failed to stop syslog client for mesh."},
        {"RestartServer", Syslog::RestartServer, "/sbin/restart", "syslog-mesh-server", true,
         "Failed to restart syslog server for mesh."},
        {"RestartClient", Syslog::RestartClient, "/sbin/restart", "syslog-mesh-client", true,
         "Failed to restart syslog client for mesh."},
    };
}

// Clearing each stub's record before its run means exactly one call line, program then job name,
// is expected per operation. Successful runs must log nothing at all.
TEST(MeshSyslogRelayJobs, EachOperationRunsItsUpstartCommandWithTheJobName)
{
    for (const char* p : {"/sbin/start", "/sbin/stop", "/sbin/restart"}) StubPrograms::Install(p);
    SyslogCapture capture;
    for (const JobCase& c : JobCases()) {
        SCOPED_TRACE(c.name);
        StubPrograms::ClearCalls(c.program);
        EXPECT_NO_THROW(c.run());
        EXPECT_EQ(StubPrograms::CallLines(c.program), std::vector<std::string>{std::string(c.program) + " " + c.job});
    }
    EXPECT_TRUE(capture.Messages().empty());
}

TEST(MeshSyslogRelayJobs, AFailedCommandThrowsExceptForStopWhichOnlyLogs)
{
    // Every stub is installed to fail here, so each command reports an error.
    for (const char* p : {"/sbin/start", "/sbin/stop", "/sbin/restart"}) StubPrograms::Install(p, "", 1);
    SyslogCapture capture;
    for (const JobCase& c : JobCases()) {
        SCOPED_TRACE(c.name);
        // Start and restart throw the failure text; stop only logs it.
        if (c.throwsOnFailure) {
            try {
                c.run();
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.failure);
            }
        } else {
            EXPECT_NO_THROW(c.run());
        }
        // WaitFor blocks until the failure text has been captured. The last record must then be
        // error level and start with the data/syslog source tag.
        ASSERT_TRUE(capture.WaitFor(c.failure));
        const auto records = capture.Drain();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().level(), LOG_ERR);
        EXPECT_EQ(records.back().message.rfind("data/syslog:", 0), 0u) << records.back().message;
    }
}

// Without the program, StartServer throws just as it does for a command that fails.
TEST(MeshSyslogRelayJobs, AMissingUpstartProgramIsAFailure)
{
    // No stub installed: the program does not exist in the sandbox.
    ::unlink("/sbin/start");
    EXPECT_THROW(Syslog::StartServer(), std::runtime_error);
}

// IPv4 addresses get type 4 and IPv6 addresses type 6. A link-local IPv6 address without a zone
// gets the interface name appended after %. An address that already has a zone keeps it and
// ignores the interface.
TEST(MeshSyslogRelayServer, AddressTextAndTypeByKindOfAddress)
{
    struct Case {
        const char* address;
        const char* ifname;
        const char* text;
        const char* type;
    } cases[] = {
        {"192.168.1.20", "eth0", "192.168.1.20", "4"},
        {"2001:db8::5", "eth0", "2001:db8::5", "6"},
        {"fe80::211:32ff:fe00:1", "eth1", "fe80::211:32ff:fe00:1%eth1", "6"},
        {"fe80::1%br0", "eth1", "fe80::1%br0", "6"},  // zoned already: kept
    };
    WriteFile(kConf, "# relay\nother=\"kept\"\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Syslog::SaveServerIP(kest::net::utils::IPAddress(c.address), c.ifname);
        EXPECT_EQ(Value("server_addr"), c.text);
        EXPECT_EQ(Value("server_addr_type"), c.type);
    }
    // The existing lines stay, and each save replaces the two keys in place rather than adding
    // more. Only the last case's values remain, after the lines that were there first.
    EXPECT_EQ(ReadFile(kConf),
              "# relay\nother=\"kept\"\nserver_addr=\"fe80::1%br0\"\nserver_addr_type=\"6\"\n");
}

// A default-constructed address is refused before any file is touched: the config is never
// created, and the error text is also logged.
TEST(MeshSyslogRelayServer, AnEmptyAddressThrowsAndWritesNothing)
{
    SyslogCapture capture;
    try {
        Syslog::SaveServerIP(kest::net::utils::IPAddress(), "eth0");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid IP address");
    }
    EXPECT_FALSE(kest::test::Exists(kConf));
    EXPECT_TRUE(capture.WaitFor("Invalid IP address"));
}

// An interface name holding a line break is refused and the file stays byte-for-byte the same, so
// no extra key line can enter through the zone suffix.
TEST(MeshSyslogRelayServer, AnInterfaceNameWithALineBreakCannotAddALine)
{
    WriteFile(kConf, "server_addr=\"10.0.0.1\"\n");
    EXPECT_THROW(Syslog::SaveServerIP(kest::net::utils::IPAddress("fe80::1"), "eth0\nclient_serials=\"x"),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(kConf), "server_addr=\"10.0.0.1\"\n");
}

// An exclusive flock held on the relay lock file blocks SaveServerIP. After 150 ms the writer has
// not finished and the config does not exist yet. Releasing the lock lets the write complete with
// the address.
TEST(MeshSyslogRelayServer, WaitsWhileAnotherHolderHasTheRelayLock)
{
    kest::test::MakeDirs("/tmp/lock");
    kest::test::MakeDirs("/etc/kestsyslog");
    const int fd = ::open("/tmp/lock/mesh_syslog.conf", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        Syslog::SaveServerIP(kest::net::utils::IPAddress("10.1.2.3"), "eth0");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(kest::test::Exists(kConf));
    ASSERT_EQ(::flock(fd, LOCK_UN), 0);
    writer.join();
    ::close(fd);
    EXPECT_EQ(Value("server_addr"), "10.1.2.3");
}

// A regular file at /tmp/lock means the lock file cannot be opened under it. FileLockWrapper then
// throws the SDK's RuntimeException naming the lock path, and no config is written.
TEST(MeshSyslogRelayServer, AnUnusableLockFileThrowsTheKitExceptionAndWritesNothing)
{
    WriteFile("/tmp/lock", "not a folder");
    try {
        Syslog::SaveServerIP(kest::net::utils::IPAddress("10.1.2.3"), "eth0");
        FAIL() << "no exception";
    } catch (const KEST::MESH::SDK::Exception::RuntimeException& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("data/syslog:FileLockWrapper:", 0), 0u) << what;
        EXPECT_NE(what.find(": Fail to acquire filelock [/tmp/lock/mesh_syslog.conf]"), std::string::npos) << what;
    }
    EXPECT_FALSE(kest::test::Exists(kConf));
}

// The wrapper locks /tmp/lock/mesh_syslog.conf rather than the path it is given, never creates
// that path, and unlocks when destroyed.
TEST(MeshSyslogRelayLock, LocksTheRelayFileWhateverPathIsPassed)
{
    {
        FileLockWrapper lock("/tmp/elsewhere.lock");
        const int fd = ::open("/tmp/lock/mesh_syslog.conf", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);  // held by the wrapper
        ::close(fd);
        EXPECT_FALSE(kest::test::Exists("/tmp/elsewhere.lock"));
    }
    const int fd = ::open("/tmp/lock/mesh_syslog.conf", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // released by the destructor
    ::close(fd);
}

TEST(MeshSyslogRelayClients, SavesNameLinesAndTheSortedListReplacingTheOldOnes)
{
    WriteFile(kConf,
              "server_addr=\"10.0.0.1\"\n"
              "client_serials=\"OLD1 OLD2\"\n"
              "OLD1=\"kitchen\"\n"
              "OLD2=\"garage\"\n");
    // The list is built in the map's sorted key order, so B and A become "A B". Keys named in the
    // old list are removed, and unrelated keys are kept.
    Syslog::SaveClientSerialsAndNames({{"B", "beta"}, {"A", "alpha \"den\""}});
    EXPECT_EQ(Value("client_serials"), "A B");
    EXPECT_EQ(Value("A"), "alpha \"den\"");
    EXPECT_EQ(Value("B"), "beta");
    const std::string text = ReadFile(kConf);
    EXPECT_EQ(text.find("OLD1"), std::string::npos) << text;
    EXPECT_EQ(text.find("OLD2"), std::string::npos) << text;
    EXPECT_NE(text.find("server_addr=\"10.0.0.1\"\n"), std::string::npos) << text;
    // The name is written as given, quote included.
    EXPECT_NE(text.find("A=\"alpha \"den\"\"\n"), std::string::npos) << text;
}

// With no clients, the old serial keys are removed and the list key remains with an empty value.
TEST(MeshSyslogRelayClients, AnEmptyMapLeavesAnEmptyList)
{
    WriteFile(kConf, "client_serials=\"S1\"\nS1=\"one\"\n");
    Syslog::SaveClientSerialsAndNames({});
    EXPECT_EQ(ReadFile(kConf), "client_serials=\"\"\n");
}

// The list is split on single blanks, so the double blank yields an empty piece that neither fails
// nor removes anything. Only keys named in the list are removed along with the list.
TEST(MeshSyslogRelayClients, ClearRemovesTheListAndEveryKeyItNames)
{
    WriteFile(kConf,
              "client_serials=\"S1  S2\"\n"  // two blanks: an empty piece between
              "S1=\"one\"\n"
              "keep=\"yes\"\n"
              "S2=\"two\"\n");
    Syslog::ClearClientSerialsAndNames();
    EXPECT_EQ(ReadFile(kConf), "keep=\"yes\"\n");
}

// A 1024-character list cannot be read back whole, so reading the serials fails and the clear
// throws "Failed to get serials.".
TEST(MeshSyslogRelayClients, AListTooLongToReadBackFailsToClear)
{
    WriteFile(kConf, "client_serials=\"" + std::string(1024, 'S') + "\"\n");
    try {
        Syslog::ClearClientSerialsAndNames();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to get serials.");
    }
}

// Each refused map leaves the file exactly as before. Refused are serials that hold a blank or an
// equals sign, an empty serial, and serials equal to server_addr or client_serials. Names with a
// line break or a NUL are refused too, and so is a list that would pass 1023 characters: 600 plus
// a blank plus 601 is 1202. The trace shows the first entry's name.
TEST(MeshSyslogRelayClients, RefusedMapsChangeNothing)
{
    const std::string before = "client_serials=\"S1\"\nS1=\"one\"\nserver_addr=\"10.0.0.1\"\n";
    std::string longSerial(600, 'X');
    const std::vector<std::map<std::string, std::string>> refused = {
        {{"S 2", "blank in serial"}},
        {{"server_addr", "would replace the server"}},
        {{"client_serials", "would replace the list"}},
        {{"", "empty serial"}},
        {{"S=2", "equals sign"}},
        {{"S2", "name\nserver_addr=\"6.6.6.6\""}},
        {{"S2", std::string("kitchen\0garage", 14)}},  // would be stored cut short at the NUL
        {{longSerial, "a"}, {longSerial + "Y", "b"}},  // list above 1023 characters
    };
    for (const auto& map : refused) {
        SCOPED_TRACE(map.begin()->second);
        WriteFile(kConf, before);
        EXPECT_THROW(Syslog::SaveClientSerialsAndNames(map), std::runtime_error);
        EXPECT_EQ(ReadFile(kConf), before);
    }
}

TEST(MeshSyslogRelayClients, AListAtTheReadableLimitIsSavedAndClearedAgain)
{
    // 1023 characters: two serials of 511 and one blank.
    const std::string a(511, 'A');
    const std::string b(511, 'B');
    WriteFile(kConf, "");
    // Two 511-character serials and one blank make 1023 characters, which still read back whole.
    Syslog::SaveClientSerialsAndNames({{a, "first"}, {b, "second"}});
    EXPECT_EQ(Value("client_serials").size(), 1023u);
    // The next save removes both long serials and their name lines. What remains is C's name line
    // followed by the new list.
    Syslog::SaveClientSerialsAndNames({{"C", "third"}});
    EXPECT_EQ(ReadFile(kConf), "C=\"third\"\nclient_serials=\"C\"\n");
}

}  // namespace
