/*
 * Checks the sandbox the tests run in and its helpers. Writes to system folders land inside the
 * sandbox. Each test gets a fresh view, with its own network and process namespaces. Stub programs
 * record their argument vectors and give set answers. Syslog records, including those of child
 * processes, are captured. A private system bus enforces its policy. The test binary refuses to
 * run without namespaces.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/dbus_system_bus.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

using namespace kest::test;

TEST(Sandbox, WritesStayInsideTheSandbox) {
    ASSERT_TRUE(InSandbox());
    const char* env = std::getenv("KEST_PROBE_TOKEN");
    // A token from the environment lets a run choose its own file name; otherwise "probe-local" is
    // used, which later tests look for.
    std::string token = env ? env : "probe-local";
    for (std::string dir :
         {"/usr/kest/etc/wifi", "/etc/hostapd", "/var/run", "/tmp", "/sbin", "/etc.defaults", "/volume1/@kest"}) {
        // Writes into system folders such as /sbin and /etc/hostapd, which must work and read back
        // inside the sandbox.
        WriteFile(dir + "/" + token, "written inside\n");
        EXPECT_EQ(ReadFile(dir + "/" + token), "written inside\n");
    }
}

TEST(Sandbox, UnitFoldersMissingOnTheHostAreFreshAndEmpty) {
    // /etc.defaults and /volume1 belong to the unit: every test gets them
    // empty, whatever the host has.
    for (const char* dir : {"/etc.defaults", "/volume1"}) {
        ASSERT_TRUE(Exists(dir)) << dir;
        EXPECT_FALSE(Exists(std::string(dir) + "/probe-local")) << dir;
    }
    // The rest of the root is the host's, seen through the sandbox.
    EXPECT_TRUE(Exists("/usr/bin/env"));
    EXPECT_TRUE(Exists("/bin/sh"));
}

TEST(Sandbox, EachTestStartsFresh) {
    // The writer test above ran in another process: nothing of it is left.
    EXPECT_FALSE(Exists("/usr/kest/etc/wifi/probe-local"));
    EXPECT_FALSE(Exists("/etc/hostapd/probe-local"));
}

TEST(Sandbox, HasOnlyItsOwnNetworkAndPids) {
    // The one-line output format gives one line per interface, which the newline count below
    // relies on.
    auto r = RunProgram({"ip", "-o", "link", "show"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("lo:"), std::string::npos);
    EXPECT_NE(r.output.find("UP"), std::string::npos) << r.output;
    // Only the loopback interface exists in a new network namespace.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_TRUE(Exists("/proc/1"));
    // A parent pid of 1 means this test process runs directly under the first process of its own
    // pid namespace.
    EXPECT_EQ(getppid(), 1);
    EXPECT_TRUE(Exists("/run/lock"));
    EXPECT_TRUE(Exists(SourceDir() + "/CMakeLists.txt"));
}

TEST(Sandbox, VethPairsCanBeMade) {
    // Making a veth pair needs network rights that the sandbox grants inside its namespace; the
    // peer's sysfs entry proves the kernel created it.
    auto r = RunProgram({"ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Exists("/sys/class/net/veth1"));
}

TEST(StubPrograms, RecordArgumentVectorsAndAnswerFromFixture) {
    StubPrograms::Install("/sbin/start", "hostap-global start/running\n", 0);
    auto r = RunProgram({"/sbin/start", "hostap-global"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "hostap-global start/running\n");

    // SetAnswer changes the output and exit code for later calls of an installed stub, here an
    // empty output and exit code 3.
    StubPrograms::SetAnswer("/sbin/start", "", 3);
    r = RunProgram({"/sbin/start", "an argument with spaces", ""});
    EXPECT_EQ(r.exit_code, 3);

    auto calls = StubPrograms::Calls("/sbin/start");
    // The recorded vectors leave out the program path and keep spaces and empty arguments;
    // CallLines joins path and arguments with single spaces.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"hostap-global"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"an argument with spaces", ""}));
    EXPECT_EQ(StubPrograms::CallLines("/sbin/start")[0], "/sbin/start hostap-global");
}

TEST(StubPrograms, AllCallsKeepTheirOrderAcrossPrograms) {
    StubPrograms::Install("/sbin/stop");
    StubPrograms::Install("/usr/sbin/cfg80211tool");
    RunProgram({"/sbin/stop", "lbd"});
    RunProgram({"/usr/sbin/cfg80211tool", "wifi0", "channel", "36"});
    RunProgram({"/sbin/stop", "hyd"});
    // AllCallLines interleaves the calls of every stub in the order they ran, not grouped by
    // program.
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/stop lbd", "/usr/sbin/cfg80211tool wifi0 channel 36", "/sbin/stop hyd"}));
}

TEST(SyslogCapture, CapturesWholeRecords) {
    SyslogCapture capture;
    openlog("kestwifi", LOG_PID, LOG_DAEMON);
    // A 3000-character message checks that long records arrive whole and are not cut.
    std::string long_text(3000, 'x');
    syslog(LOG_ERR, "%s:%d Failed with errno [%d]", "global/global_subject", 42, 2);
    syslog(LOG_DEBUG, "%s", long_text.c_str());
    closelog();
    auto records = capture.Drain();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "global/global_subject:42 Failed with errno [2]");
    EXPECT_EQ(records[0].level(), LOG_ERR);
    // priority holds facility and level together, while level() gives the level alone.
    EXPECT_EQ(records[0].priority, LOG_DAEMON | LOG_ERR);
    EXPECT_EQ(records[0].tag, "kestwifi");
    EXPECT_EQ(records[1].message, long_text);
    EXPECT_EQ(records[1].level(), LOG_DEBUG);
}

TEST(SyslogCapture, SeesRecordsOfChildProcesses) {
    SyslogCapture capture;
    RunProgram({"logger", "-t", "childtag", "from a child"});
    // logger runs as a separate process, so its record may arrive after RunProgram returns;
    // WaitFor blocks until that text is seen.
    ASSERT_TRUE(capture.WaitFor("from a child"));
    auto records = capture.Drain();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().tag, "childtag");
}

namespace {

// Lets only root own the test name and send to it; the unprivileged request later in the test
// relies on this.
const char* kPolicy = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root"><allow own="com.kestrova.sandboxtest"/><allow send_destination="com.kestrova.sandboxtest"/></policy>
</busconfig>
)";

const char* kIntrospection = R"(<node><interface name="com.kestrova.sandboxtest.Echo">
  <method name="Ping"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
</interface></node>)";

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer) {
    const gchar* text = nullptr;
    // "&s" takes a pointer to the string inside params without copying it, and it is only used
    // before the handler returns.
    g_variant_get(params, "(&s)", &text);
    std::string reply = std::string("pong:") + text;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", reply.c_str()));
}

}  // namespace

TEST(DbusSystemBus, NameCanBeOwnedAndCalled) {
    DbusSystemBus bus({}, {{"sandboxtest.conf", kPolicy}});
    GError* error = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    ASSERT_NE(conn, nullptr) << (error ? error->message : "");
    // Turning off exit-on-close keeps GDBus from raising SIGTERM in this process when the
    // connection closes at the end of the test.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    GDBusInterfaceVTable vtable{OnCall, nullptr, nullptr, {}};
    guint reg = g_dbus_connection_register_object(conn, "/com/kestrova/sandboxtest", info->interfaces[0], &vtable,
                                                  nullptr, nullptr, &error);
    ASSERT_GT(reg, 0u);
    GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "com.kestrova.sandboxtest", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(owned, nullptr) << (error ? error->message : "");
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    // A result of 1 means this connection became the primary owner of the name.
    EXPECT_EQ(result, 1u);  // primary owner

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The main loop runs on its own thread so the registered object can answer while RunProgram
    // blocks waiting for gdbus; the loop is quit and the thread joined before the output is
    // checked.
    std::thread serve([loop] { g_main_loop_run(loop); });
    auto r = RunProgram({"gdbus", "call", "--system", "--dest", "com.kestrova.sandboxtest", "--object-path",
                  "/com/kestrova/sandboxtest", "--method", "com.kestrova.sandboxtest.Echo.Ping", "hello"});
    g_main_loop_quit(loop);
    serve.join();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "('pong:hello',)\n");

    // A second bus client that is not root may not own the name.
    auto denied = RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "gdbus", "call", "--system",
                       "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                       "org.freedesktop.DBus.RequestName", "com.kestrova.sandboxtest", "0"});
    EXPECT_NE(denied.exit_code, 0);
    EXPECT_NE(denied.output.find("AccessDenied"), std::string::npos) << denied.output;

    // Unregisters the object before its interface info and the connection are released.
    g_dbus_connection_unregister_object(conn, reg);
    g_dbus_node_info_unref(info);
    g_object_unref(conn);
    g_main_loop_unref(loop);
}

TEST(Sandbox, RefusesToRunTestsWithoutNamespaces) {
    char exe[4096];
    // readlink does not add a terminating NUL, so one byte is kept free and the terminator is
    // written by hand.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    // Reruns this test binary as an unprivileged user with KEST_NO_SANDBOX removed; without the
    // rights to create namespaces, the runner must exit with code 2 and say that it refuses to run
    // tests.
    auto r = RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u", "KEST_NO_SANDBOX", exe,
                  "--gtest_filter=Sandbox.EachTestStartsFresh"});
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("refusing to run tests"), std::string::npos) << r.output;
}
