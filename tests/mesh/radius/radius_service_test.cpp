/*
 * Checks RadiusService, which writes RADIUS records into a server folder: client files listed by
 * $INCLUDE lines in clients.conf, site files in sites-available linked from sites-enabled, and
 * proxy.conf. It also checks that the service starts, stops and restarts its job. Each test builds
 * the folder with Folder(), giving the folder and clients.conf group 4242, so tests can check that
 * written files keep that group. Results are read from the 0 or -1 return, the files on disk and
 * the LOG_ERR lines from SyslogCapture. StubPrograms installs programs at /sbin paths whose exit
 * codes tests set and whose calls they read back, and the last test traces a probe program's file
 * calls to check write order.
 */
#include "kestmesh/radius/radius_service.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestmesh/radius/mesh_radius_proxy.hpp"
#include "support/failing_writes.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

namespace {

using namespace KEST::MESH::SDK::Radius;
using kest::net::utils::IPAddress;
using kest::test::Exists;
using kest::test::FileMode;
using kest::test::MakeDirs;
using kest::test::ReadFile;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WriteFile;

// Every test works in this one folder.
const std::string kDir = "/tmp/raddb";

// The error lines logged, each without its "file:line " prefix.
std::vector<std::string> Errors(SyslogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.Drain()) {
        // The message is cut after its first space. If a message has no space, find gives npos,
        // npos + 1 wraps to 0, and the whole message is kept.
        if (r.level() == LOG_ERR) out.push_back(r.message.substr(r.message.find(' ') + 1));
    }
    return out;
}

// A folder like the server's: owned by a group of its own, with the two site
// folders and a clients.conf of the server's.
RadiusService Folder(const std::string& clients = "client localhost {\n}\n")
{
    // Setting owner 0 and group 4242 needs privilege to change ownership. EXPECT rather than
    // ASSERT reports a failed chown but still returns the service.
    MakeDirs(kDir + "/sites-available");
    MakeDirs(kDir + "/sites-enabled");
    EXPECT_EQ(::chown(kDir.c_str(), 0, 4242), 0);
    // clients.conf starts at mode 0640 with group 4242, and later service writes are expected to
    // keep both.
    WriteFile(kDir + "/clients.conf", clients, 0640);
    EXPECT_EQ(::chown((kDir + "/clients.conf").c_str(), 0, 4242), 0);
    return RadiusService(kDir, "radiusd");
}

// The address and interface are fixed, so only the name and secret vary between clients.
MeshRadiusProxyClient Client(const std::string& name, const std::string& secret = "s3cret")
{
    return MeshRadiusProxyClient(name, secret, IPAddress("fe80::1"), "br0");
}

gid_t Group(const std::string& path)
{
    struct stat st{};
    // lstat reports a symlink's own group rather than its target's. A missing path gives
    // (gid_t)-1, so a comparison with 4242 fails instead of matching.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

TEST(MeshRadiusService, AClientFileIsWrittenPrivatelyAndListedOnce)
{
    RadiusService service = Folder();
    ASSERT_EQ(service.AddClient(Client("node1_fe80::1")), 0);
    ASSERT_EQ(service.AddClient(Client("node1_fe80::1", "new")), 0);
    const std::string file = kDir + "/node1_fe80::1.conf";
    EXPECT_EQ(ReadFile(file), Client("node1_fe80::1", "new").DumpSetting());
    EXPECT_EQ(FileMode(file), 0640u);
    EXPECT_EQ(Group(file), 4242u);
    // The include line holds the absolute path kDir + "/name.conf" and is appended after the
    // existing content.
    EXPECT_EQ(ReadFile(kDir + "/clients.conf"), "client localhost {\n}\n$INCLUDE " + file + "\n");
    EXPECT_EQ(Group(kDir + "/clients.conf"), 4242u);  // the server still reads its list

    // DelClient removes both the file and its include line, restoring the list to what Folder
    // wrote.
    ASSERT_EQ(service.DelClient("node1_fe80::1"), 0);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(ReadFile(kDir + "/clients.conf"), "client localhost {\n}\n");
}

TEST(MeshRadiusService, DeletingAClientWhoseFileIsGoneStillRemovesItsLine)
{
    RadiusService service = Folder("$INCLUDE " + kDir + "/gone.conf\n");
    SyslogCapture capture;
    // The missing file is logged with its strerror text, yet DelClient still returns 0 and drops
    // the line, which leaves clients.conf empty.
    EXPECT_EQ(service.DelClient("gone"), 0);
    EXPECT_EQ(ReadFile(kDir + "/clients.conf"), "");
    const auto errors = Errors(capture);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Fail to delete " + kDir + "/gone.conf: No such file or directory");
}

TEST(MeshRadiusService, PurgeRemovesOnlyTheClientFilesItListedItself)
{
    const std::string ours1 = kDir + "/a_fe80::1.conf";
    const std::string ours2 = kDir + "/b_fe80::2.conf";
    // Only the two lines of the form "$INCLUDE kDir/x.conf", at the start of the line and without
    // "..", count as the service's own. The commented, foreign, indented and escaping lines must
    // survive.
    const std::string list = "\n"
                             "# $INCLUDE /tmp/commented.conf\n"
                             "$INCLUDE " + ours1 + "\n"
                             "$INCLUDE /tmp/foreign.conf\n"
                             "  $INCLUDE " + kDir + "/indented.conf\n"
                             "$INCLUDE " + kDir + "/../escape.conf\n"
                             "$INCLUDE " + ours2 + "\n"
                             "client localhost {\n"
                             "}\n";
    RadiusService service = Folder(list);
    // ours1 exists, so it can be deleted; the missing ours2 shows that a failed delete is logged
    // while the purge carries on.
    WriteFile(ours1, "x");  // ours2 is already gone
    for (const std::string& keep : {std::string("/tmp/commented.conf"), std::string("/tmp/foreign.conf"),
                                    kDir + "/indented.conf", std::string("/tmp/escape.conf")}) {
        WriteFile(keep, "keep");
    }
    SyslogCapture capture;
    // PurgeClient returns 0 even though it logs errors along the way.
    ASSERT_EQ(service.PurgeClient(), 0);
    EXPECT_FALSE(Exists(ours1));
    for (const std::string& keep : {std::string("/tmp/commented.conf"), std::string("/tmp/foreign.conf"),
                                    kDir + "/indented.conf", std::string("/tmp/escape.conf")}) {
        EXPECT_TRUE(Exists(keep)) << keep;
    }
    EXPECT_EQ(ReadFile(kDir + "/clients.conf"), "\n"
                                                "# $INCLUDE /tmp/commented.conf\n"
                                                "$INCLUDE /tmp/foreign.conf\n"
                                                "  $INCLUDE " + kDir + "/indented.conf\n"
                                                "$INCLUDE " + kDir + "/../escape.conf\n"
                                                "client localhost {\n"
                                                "}\n");
    const auto errors = Errors(capture);
    // Traced in order: the blank line gives errors 0 and 1; the commented, foreign, indented and
    // escaping lines give errors 2 to 5; ours1 is deleted silently; ours2 gives error 6; "client
    // localhost {" and "}" give two each. That makes 3 × 2 + 4 + 1 = 11.
    EXPECT_EQ(errors.size(), 11u);  // 2 per plain line, 1 per foreign include, 1 missing file
    EXPECT_EQ(errors[0], "No [$INCLUDE] found in []");
    EXPECT_EQ(errors[1], "Invalid format [] in file [" + kDir + "/clients.conf]");
    EXPECT_EQ(errors[2], "Leaving [# $INCLUDE /tmp/commented.conf] in file [" + kDir +
                             "/clients.conf]: not a client file of this service");
    EXPECT_EQ(errors[6], "Fail to delete " + ours2 + ": No such file or directory");
}

TEST(MeshRadiusService, PurgeNeedsTheClientList)
{
    RadiusService service = Folder();
    ::unlink((kDir + "/clients.conf").c_str());
    SyslogCapture capture;
    // With no clients.conf the purge fails at once with a single error line.
    EXPECT_EQ(service.PurgeClient(), -1);
    EXPECT_EQ(Errors(capture), std::vector<std::string>{"Fail to open [" + kDir + "/clients.conf]"});
}

TEST(MeshRadiusService, UnsafeRecordsAreRefusedWithoutWritingOrLoggingTheSecret)
{
    RadiusService service = Folder();
    // Each case pairs a record with the one line expected. An unsafe name is logged only by its
    // byte count, "../../etc/x" as 11 bytes, and a secret is never logged, only the record's name.
    struct Case {
        MeshRadiusProxyClient client;
        std::string log;
    } cases[] = {
        {Client(""), "Refusing RADIUS record [(0 bytes)]: unsafe name"},
        {Client("a b"), "Refusing RADIUS record [(3 bytes)]: unsafe name"},
        {Client("#x"), "Refusing RADIUS record [(2 bytes)]: unsafe name"},
        {Client("x\"y"), "Refusing RADIUS record [(3 bytes)]: unsafe name"},
        {Client("a\nb"), "Refusing RADIUS record [(3 bytes)]: unsafe name"},
        {Client("../../etc/x"), "Refusing RADIUS record [(11 bytes)]: unsafe name"},
        {Client("$INCLUDE"), "Refusing RADIUS record [(8 bytes)]: unsafe name"},
        {Client("n1", "top\nsecret"), "Refusing RADIUS record [n1]: unsafe secret"},
        {Client("n1", "top\\secret"), "Refusing RADIUS record [n1]: unsafe secret"},
        {MeshRadiusProxyClient("n1", "s", IPAddress("fe80::1 }"), "br0"), "Refusing RADIUS record [n1]: unsafe address"},
        {MeshRadiusProxyClient("n1", "s", IPAddress("fe80::1"), "br0\n}"),
         "Refusing RADIUS record [n1]: unsafe interface name"},
    };
    // A fresh capture per case ensures each refusal logs exactly one line.
    for (const Case& c : cases) {
        SyslogCapture capture;
        EXPECT_EQ(service.AddClient(c.client), -1) << c.log;
        EXPECT_EQ(Errors(capture), std::vector<std::string>{c.log});
    }
    // No refused record touched the list, and the escaping name wrote nothing to /etc.
    EXPECT_EQ(ReadFile(kDir + "/clients.conf"), "client localhost {\n}\n");
    EXPECT_FALSE(Exists("/etc/x.conf"));

    MeshRadiusProxy proxy;
    std::shared_ptr<RadiusProxyHomeServer> used;
    proxy.AddTarget(std::make_shared<MeshRadiusProxyAuthHomeServer>(1812, "a\rb", IPAddress("10.0.0.1")), used);
    SyslogCapture capture;
    EXPECT_EQ(service.AddProxy(proxy), -1);
    EXPECT_EQ(Errors(capture), std::vector<std::string>{"Refusing RADIUS record [10.0.0.1_1812]: unsafe secret"});
    // The realm "../x" makes the site name "../x_7780", which is refused, and DelSite and
    // DelClient refuse names that climb out of the folder, so clients.conf survives.
    EXPECT_EQ(service.AddSite(MeshRadiusProxyAuthServer(IPAddress("::"), "br0", 7780, "../x")), -1);
    EXPECT_EQ(service.DelSite("../clients.conf"), -1);
    EXPECT_EQ(service.DelClient("../clients"), -1);
    EXPECT_TRUE(Exists(kDir + "/clients.conf"));
}

TEST(MeshRadiusService, SitesAreWrittenLinkedReplacedAndDeleted)
{
    RadiusService service = Folder();
    const MeshRadiusProxyAuthServer site(IPAddress("::"), "br0", 7780, "2.4GHz_0");
    const std::string file = kDir + "/sites-available/2.4GHz_0_7780";
    const std::string link = kDir + "/sites-enabled/2.4GHz_0_7780";
    // A stale file and a dangling link already exist; AddSite must overwrite the file and repoint
    // the link at the file's absolute path.
    WriteFile(file, "old");
    ASSERT_EQ(::symlink("/nowhere", link.c_str()), 0);
    ASSERT_EQ(service.AddSite(site), 0);
    EXPECT_EQ(ReadFile(file), site.DumpSetting());
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(std::string(target), file);
    EXPECT_TRUE(service.IsSiteEnabled("2.4GHz_0_7780"));

    // DelSite removes both the file and the link, so the site no longer reads as enabled.
    ASSERT_EQ(service.DelSite("2.4GHz_0_7780"), 0);
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(service.IsSiteEnabled("2.4GHz_0_7780"));

    ASSERT_EQ(service.AddSite(site), 0);
    ::unlink(link.c_str());
    SyslogCapture capture;
    EXPECT_EQ(service.DelSite("2.4GHz_0_7780"), -1);
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(Errors(capture), std::vector<std::string>{"Fail to delete: [2] No such file or directory"});
}

TEST(MeshRadiusService, SitesNeedBothSiteFolders)
{
    RadiusService service = Folder();
    const MeshRadiusProxyAuthServer site(IPAddress("::"), "br0", 7780, "R");
    ::rmdir((kDir + "/sites-enabled").c_str());
    SyslogCapture capture;
    // Without sites-enabled, the site file is still written but linking fails, so AddSite returns
    // -1 with the link error first of two.
    EXPECT_EQ(service.AddSite(site), -1);
    EXPECT_TRUE(Exists(kDir + "/sites-available/R_7780"));
    auto errors = Errors(capture);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Fail to create symbolic link [" + kDir + "/sites-enabled/R_7780] for " + kDir +
                             "/sites-available/R_7780");
    ::unlink((kDir + "/sites-available/R_7780").c_str());
    ::rmdir((kDir + "/sites-available").c_str());
    // Without sites-available the write itself fails, with a single error.
    EXPECT_EQ(service.AddSite(site), -1);
    EXPECT_EQ(Errors(capture), std::vector<std::string>{"Fail to write to " + kDir + "/sites-available/R_7780"});
}

TEST(MeshRadiusService, ProxyConfIsReplacedPrivatelyAndEmptied)
{
    RadiusService service = Folder();
    MeshRadiusProxy proxy;
    std::shared_ptr<RadiusProxyHomeServer> used;
    proxy.AddTarget(std::make_shared<MeshRadiusProxyAuthHomeServer>(1812, "s", IPAddress("10.0.0.1")), used);
    // proxy.conf gets the proxy's full text, mode 0640 and the folder's group.
    ASSERT_EQ(service.AddProxy(proxy), 0);
    EXPECT_EQ(ReadFile(kDir + "/proxy.conf"), proxy.DumpSetting());
    EXPECT_EQ(FileMode(kDir + "/proxy.conf"), 0640u);
    EXPECT_EQ(Group(kDir + "/proxy.conf"), 4242u);
    // DelProxy leaves proxy.conf in place but empties it.
    ASSERT_EQ(service.DelProxy(), 0);
    EXPECT_TRUE(Exists(kDir + "/proxy.conf"));
    EXPECT_EQ(ReadFile(kDir + "/proxy.conf"), "");
}

TEST(MeshRadiusService, JobCommandsSucceedOnlyWhenTheCommandDoes)
{
    RadiusService service = Folder();
    // Before any program is installed at /sbin/start the call fails.
    EXPECT_EQ(service.StartRadiusd(), -1);  // no upstart here
    StubPrograms::Install("/sbin/start");
    // The stop program is set up to fail, so StopRadiusd must return -1 while the other two return
    // 0.
    StubPrograms::Install("/sbin/stop", "", 1);
    StubPrograms::Install("/sbin/restart");
    EXPECT_EQ(service.StartRadiusd(), 0);
    EXPECT_EQ(service.StopRadiusd(), -1);
    EXPECT_EQ(service.RestartRadiusd(), 0);
    // Each command gets the job name as its only argument.
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/start radiusd", "/sbin/stop radiusd", "/sbin/restart radiusd"}));
}

TEST(MeshRadiusService, CopiesWorkOnTheSameFolderAndTheConstructorMakesIt)
{
    // The constructor creates its folder when missing.
    const RadiusService original("/tmp/newdir", "job2");
    EXPECT_TRUE(Exists("/tmp/newdir"));
    RadiusService copy(original);
    RadiusService assigned = Folder();
    // Assignment takes over the copy's folder and job, so the start uses job2 and the client file
    // lands in /tmp/newdir.
    assigned = copy;
    StubPrograms::Install("/sbin/start");
    EXPECT_EQ(assigned.StartRadiusd(), 0);
    EXPECT_EQ(StubPrograms::AllCallLines(), std::vector<std::string>{"/sbin/start job2"});
    // The new folder is given an empty clients.conf before the client is added.
    WriteFile("/tmp/newdir/clients.conf", "");
    EXPECT_EQ(assigned.AddClient(Client("n1")), 0);
    EXPECT_TRUE(Exists("/tmp/newdir/n1.conf"));
}

// Client files and proxy.conf hold shared secrets: each reaches the disk
// before it replaces the old file, so a power cut leaves the old file or the
// new one, never an empty one.
TEST(MeshRadiusService, SecretFilesAreSyncedAfterTheLastWriteAndBeforeTheRename)
{
    // Only the folder setup is needed, so the returned service is discarded.
    Folder();
    // An existing proxy.conf makes the rename replace a real file.
    WriteFile(kDir + "/proxy.conf", "old\n", 0640);
    const struct {
        const char* what;
        std::string target;
    } cases[] = {{"proxy", kDir + "/proxy.conf"}, {"client", kDir + "/node_fe80::1.conf"}};
    for (const auto& c : cases) {
        // The probe writes one record of the named kind into kDir; the calls come back as names,
        // in order, for those touching the target file.
        const auto calls = kest::test::FileCallsUnderStrace({RADIUS_WRITE_PROBE, kDir, c.what}, c.target);
        ASSERT_FALSE(calls.empty()) << c.what;
        EXPECT_EQ(calls.front(), "create") << c.what << testing::PrintToString(calls);
        EXPECT_EQ(calls.back(), "rename") << c.what << testing::PrintToString(calls);
        const auto sync = std::find(calls.begin(), calls.end(), "fsync");
        ASSERT_NE(sync, calls.end()) << c.what << testing::PrintToString(calls);
        // No write may follow the first fsync, and at least one must come before it; together with
        // the single rename at the end, this pins the order create, write, fsync, rename.
        EXPECT_EQ(std::find(sync, calls.end(), "write"), calls.end()) << c.what << testing::PrintToString(calls);
        EXPECT_NE(std::find(calls.begin(), sync, "write"), sync) << c.what << testing::PrintToString(calls);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "rename"), 1) << c.what;
    }
    // The final proxy.conf holds the probe's home server at port 400, so the new file replaced the
    // old one.
    EXPECT_NE(ReadFile(kDir + "/proxy.conf").find("home_server 10.0.0.1_400 {"), std::string::npos);
}

}  // namespace
