// The D-Bus server base class against a real system bus with the Wi-Fi
// service's policy: name ownership, the main loop, replies and errors through
// the command-line clients, refusal of non-root callers.
#include "kestdbus/dbus_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "kestdbus/gdbus_wifi.h"
#include "support/dbus_system_bus.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using kest::dbus::DbusServer;
using kest::test::RunProgram;
using kest::test::WaitUntil;

namespace {

const char* kName = "com.kestrova.wifi";
const char* kPath = "/com/kestrova/wifi/v1";
const char* kIface = "com.kestrova.wifi.Wifi";

// Bounds every wait on the bus, the service's loop and its log: generous, so
// that a machine busy with parallel builds and tests does not fail a test
// that only waits for something bound to happen.
constexpr std::chrono::seconds kBusWait{20};

// A tiny service on the Wi-Fi binding: three methods answered, the rest not.
class TestServer : public DbusServer {
public:
    explicit TestServer(bool throw_on_acquired = false)
        : DbusServer(kName, kPath, G_BUS_TYPE_SYSTEM, reinterpret_cast<void* (*)()>(&gdbus_wifi_skeleton_new),
                     {{"handle_get_context_for_topo", G_CALLBACK(&TestServer::GetContext)},
                      {"handle_deactivate_for_topo", G_CALLBACK(&TestServer::Deactivate)},
                      {"handle_modify_networks", G_CALLBACK(&TestServer::ModifyNetworks)}}),
          throw_on_acquired_(throw_on_acquired) {}

    void OnNameAcquired(GDBusConnection* connection) override {
        DbusServer::OnNameAcquired(connection);
        acquired_thread = std::this_thread::get_id();
        acquired = true;
        if (throw_on_acquired_) throw std::runtime_error("start-up step failed");
    }

    std::atomic<bool> acquired{false};
    std::thread::id acquired_thread;
    std::atomic<int> calls{0};

    // Written on the loop thread, read by the test after the client process
    // saw the reply: that ordering goes through another process, which no
    // thread checker can see, so the bytes are handed over under a lock.
    std::string LastBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_bytes_;
    }

private:
    static gboolean GetContext(GdbusWifi* object, GDBusMethodInvocation* invocation, gpointer self) {
        ++static_cast<TestServer*>(self)->calls;
        gdbus_wifi_complete_get_context_for_topo(object, invocation, "ctx-main");
        return TRUE;
    }
    static gboolean Deactivate(GdbusWifi*, GDBusMethodInvocation* invocation, gint id, gpointer) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, 1005, "%s",
                                              ("network id out of range: " + std::to_string(id)).c_str());
        return TRUE;
    }
    static gboolean ModifyNetworks(GdbusWifi* object, GDBusMethodInvocation* invocation, GVariant* networks,
                                   gpointer self) {
        gsize n = 0;
        auto* data = static_cast<const char*>(g_variant_get_fixed_array(networks, &n, 1));
        auto* server = static_cast<TestServer*>(self);
        std::lock_guard<std::mutex> lock(server->mutex_);
        server->last_bytes_.assign(data, n);
        gdbus_wifi_complete_modify_networks(object, invocation);
        return TRUE;
    }

    bool throw_on_acquired_;
    mutable std::mutex mutex_;
    std::string last_bytes_;
};

// Runs a server's loop on a thread of its own; stops it before the bus goes.
class LoopThread {
public:
    explicit LoopThread(DbusServer& server) : server_(server) {
        thread_ = std::thread([this] {
            server_.StartLoop();
            done_ = true;
        });
    }
    ~LoopThread() { Stop(); }
    void Stop() {
        if (thread_.joinable()) {
            server_.StopLoop();
            thread_.join();
        }
    }
    bool Done() const { return done_; }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    DbusServer& server_;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

// A method call through dbus-send (dbus-bin), the bus's own client.
kest::test::RunResult DbusSend(const std::string& method, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"dbus-send", "--system", "--print-reply", std::string("--dest=") + kName, kPath,
                                     std::string(kIface) + "." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

std::vector<std::string> AsNobody(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
}

class DbusServerTest : public ::testing::Test {
protected:
    kest::test::DbusSystemBus bus_{{kest::test::SourceDir() + "/host/com.kestrova.wifi.conf"}};
};

}  // namespace

TEST_F(DbusServerTest, OwnsItsNameAndAnswersFromItsLoop) {
    TestServer server;
    EXPECT_EQ(server.GetName(), kName);
    EXPECT_EQ(server.GetPath(), kPath);
    EXPECT_NE(server.CheckAndGetDbusObj(), nullptr);
    // Nothing is dispatched before the loop runs, and the name is not on the
    // bus yet: a client waiting for it must find a service that answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(server.acquired);
    const auto owner = RunProgram({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", kName});
    EXPECT_EQ(owner.output, "(false,)\n") << owner.output;
    {
        LoopThread loop(server);
        ASSERT_TRUE(WaitUntil([&] { return server.acquired.load(); }, kBusWait));
        EXPECT_EQ(server.acquired_thread, loop.Id());

        auto r = RunProgram({"gdbus", "call", "--system", "--dest", kName, "--object-path", kPath, "--method",
                             std::string(kIface) + ".GetContextForTopo"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output, "('ctx-main',)\n");

        r = DbusSend("GetContextForTopo");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("string \"ctx-main\""), std::string::npos) << r.output;
        EXPECT_EQ(server.calls, 2);

        // A method without a handler is answered with an error, not dropped.
        r = DbusSend("GetNetworks");
        EXPECT_NE(r.exit_code, 0);
    }
}

TEST_F(DbusServerTest, ErrorReplyReachesTheCaller) {
    TestServer server;
    LoopThread loop(server);
    ASSERT_TRUE(WaitUntil([&] { return server.acquired.load(); }, kBusWait));
    auto r = RunProgram({"gdbus", "call", "--system", "--dest", kName, "--object-path", kPath, "--method",
                         std::string(kIface) + ".DeactivateForTopo", "7"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("network id out of range: 7"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Code1005"), std::string::npos) << r.output;
}

TEST_F(DbusServerTest, ByteArrayArgumentsKeepTheirZeroBytes) {
    TestServer server;
    LoopThread loop(server);
    ASSERT_TRUE(WaitUntil([&] { return server.acquired.load(); }, kBusWait));
    auto r = DbusSend("ModifyNetworks", {"array:byte:0,1,0,0,255"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(server.LastBytes(), std::string("\0\1\0\0\xff", 5));
}

TEST_F(DbusServerTest, NonRootCallerIsRefused) {
    TestServer server;
    LoopThread loop(server);
    ASSERT_TRUE(WaitUntil([&] { return server.acquired.load(); }, kBusWait));
    auto r = RunProgram(AsNobody({"gdbus", "call", "--system", "--dest", kName, "--object-path", kPath, "--method",
                                  std::string(kIface) + ".GetContextForTopo"}));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("AccessDenied"), std::string::npos) << r.output;
    EXPECT_EQ(server.calls, 0);

    // Nor may it take the name.
    const std::string own =
        "import gi\n"
        "from gi.repository import Gio, GLib\n"
        "c = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)\n"
        "try:\n"
        "    c.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',\n"
        "                GLib.Variant('(su)', ('com.kestrova.wifi', 4)), None, 0, 3000, None)\n"
        "    print('owned')\n"
        "except GLib.Error as e:\n"
        "    print(e.message)\n";
    r = RunProgram(AsNobody({"/usr/bin/python3", "-c", own}));
    EXPECT_NE(r.output.find("AccessDenied"), std::string::npos) << r.output;
}

TEST_F(DbusServerTest, SecondOwnerLosesTheNameAndItsLoopEnds) {
    TestServer first;
    LoopThread loop1(first);
    ASSERT_TRUE(WaitUntil([&] { return first.acquired.load(); }, kBusWait));
    kest::test::SyslogCapture log;
    TestServer second;
    LoopThread loop2(second);
    EXPECT_TRUE(WaitUntil([&] { return loop2.Done(); }, kBusWait));
    EXPECT_FALSE(second.acquired);
    EXPECT_TRUE(log.WaitFor("Lost dbus name [com.kestrova.wifi]", kBusWait));
    // The first owner still serves.
    auto r = DbusSend("GetContextForTopo");
    EXPECT_NE(r.output.find("string \"ctx-main\""), std::string::npos) << r.output;
}

TEST_F(DbusServerTest, ExceptionFromNameAcquiredIsLoggedAndServiceGoesOn) {
    kest::test::SyslogCapture log;
    TestServer server(/*throw_on_acquired=*/true);
    LoopThread loop(server);
    ASSERT_TRUE(WaitUntil([&] { return server.acquired.load(); }, kBusWait));
    // Wait for this very line: the name-acquired info line comes first.
    const std::string text = "Failed to handle acquired dbus name [com.kestrova.wifi], error: start-up step failed";
    ASSERT_TRUE(log.WaitFor(text, kBusWait));
    bool found = false;
    for (const auto& m : log.Messages()) {
        if (m.find(text) != std::string::npos) {
            found = true;
            EXPECT_EQ(m.rfind("dbus_server:", 0), 0u) << m;
        }
    }
    EXPECT_TRUE(found);
    auto r = DbusSend("GetContextForTopo");
    EXPECT_NE(r.output.find("string \"ctx-main\""), std::string::npos) << r.output;
}

TEST_F(DbusServerTest, StopBeforeStartEndsTheLoopAtOnce) {
    TestServer server;
    server.StopLoop();
    auto done = std::async(std::launch::async, [&] { server.StartLoop(); });
    EXPECT_EQ(done.wait_for(kBusWait), std::future_status::ready);
}

TEST_F(DbusServerTest, SignalsEmittedFromAnotherThreadReachListeners) {
    TestServer server;
    LoopThread loop(server);
    ASSERT_TRUE(WaitUntil([&] { return server.acquired.load(); }, kBusWait));
    kest::test::Background monitor({"gdbus", "monitor", "--system", "--dest", kName}, "/tmp/monitor.log");
    // The monitor subscribes at some point after it starts: emit, from a
    // thread other than the loop's, until it has seen the signals.
    auto emit_from_thread = [&] {
        std::thread emitter([&] {
            auto* obj = GDBUS_WIFI(server.CheckAndGetDbusObj());
            gdbus_wifi_emit_on_network_change(obj);
            const guchar mac[] = {0x00, 0x11, 0x00, 0x00, 0xaa, 0x00};
            gdbus_wifi_emit_on_macaddress_block(obj, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, mac, 6, 1));
        });
        emitter.join();
    };
    // The subscription may land between the two emissions of one round, so
    // keep going until both signals have been seen, not just the last one.
    const std::string network_change = std::string(kIface) + ".OnNetworkChange ()";
    const std::string block_payload = "[byte 0x00, 0x11, 0x00, 0x00, 0xaa, 0x00]";
    const auto seen_both = [&] {
        if (!kest::test::Exists("/tmp/monitor.log")) return false;
        const std::string text = kest::test::ReadFile("/tmp/monitor.log");
        return text.find(network_change) != std::string::npos && text.find(block_payload) != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil(
        [&] {
            emit_from_thread();
            return WaitUntil(seen_both, std::chrono::milliseconds(100));
        },
        kBusWait));
    auto text = kest::test::ReadFile("/tmp/monitor.log");
    EXPECT_NE(text.find(network_change), std::string::npos) << text;
    EXPECT_NE(text.find(block_payload), std::string::npos) << text;
}

TEST_F(DbusServerTest, LosingTheBusEndsTheLoopAndSparesTheProcess) {
    kest::test::SyslogCapture log;
    TestServer server;
    LoopThread loop(server);
    ASSERT_TRUE(WaitUntil([&] { return server.acquired.load(); }, kBusWait));
    bus_.Stop();
    EXPECT_TRUE(WaitUntil([&] { return loop.Done(); }, kBusWait));
    EXPECT_TRUE(log.WaitFor("Lost dbus name [com.kestrova.wifi] (no bus connection)", kBusWait));
}

TEST(DbusServerNoBus, ConstructionFailsWithoutABus) {
    EXPECT_THROW(TestServer server, std::runtime_error);
}
