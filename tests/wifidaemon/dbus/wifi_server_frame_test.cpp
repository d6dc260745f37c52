// The Wi-Fi D-Bus server's frame over a real system bus: error replies and
// their codes, undecodable arguments, the start-up steps once the name is
// owned, the clock callback's lifetime, the driver-event forwarders, the
// policy, many clients at once, and the server on a real manager.
#include <gtest/gtest.h>
#include <syslog.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/syslog_capture.hpp"
#include "utils/wifi_exception.hpp"
#include "wifi_server_test_env.hpp"

namespace {

using namespace kest::test::wifiserver;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::WaitUntil;
using kest::test::WriteFile;

const std::string kUnmapped = "org.gtk.GDBus.UnmappedGError.Quark._g_2ddbus_2derror_2dquark.Code";
const std::string kFailed = "org.freedesktop.DBus.Error.Failed";

// ---------------------------------------------------------------------------
// Error replies

struct ErrorCase {
    const char* what;
    std::function<void()> thrower;
    int code;                 // the GError code the caller sees
    std::string errorName;    // the D-Bus error name
    std::string message;      // the reply's text
    std::string hook;         // what OnMethodCallbackError was told
};

TEST_F(WifiServerTest, FailuresBecomeErrorRepliesWithTheirCodesAfterTheHook)
{
    // Each case installs its thrower, calls CreateNetwork with a valid argument, and checks the
    // reply, the one new hook entry and the client's log. The follow-up GetContextForTopo call
    // must run without the thrower so that its return marks the end of what the failed call
    // produced.
    StartServer();
    BusClient client;
    RecordingManager& manager = server_->Manager();

    // The expected texts come from the same exception types with the same printf-style format and
    // arguments, so they equal what the server formats without repeating the formatting here.
    const std::string invalid = KEST::Wifi::InvalidArgument("invalid network id: %d", 9).what();
    const std::string runtime = KEST::Wifi::RuntimeError("hostapd is gone").what();
    const std::string limit = KEST::Wifi::LimitExceeded("too many networks: %d", 5).what();
    const std::string range = KEST::Wifi::RangeOutOfBound("channel %d", 200).what();
    const std::string logic = KEST::Wifi::LogicError("no radio").what();
    // For the daemon's own exceptions the reply code is 1000 plus the number the hook is given,
    // e.g. InvalidArgument gives 1001 under kUnmapped + "1001" and the hook text "DbusError
    // CreateNetwork 1 ...". A standard exception gives the general failure carrying its what()
    // text. A thrown non-exception gives "unknown error" and a hook text beginning
    // "runtime_error".
    const std::vector<ErrorCase> cases = {
        {"invalid argument", [] { throw KEST::Wifi::InvalidArgument("invalid network id: %d", 9); }, 1001,
         kUnmapped + "1001", invalid, "DbusError CreateNetwork 1 " + invalid},
        {"runtime error", [] { throw KEST::Wifi::RuntimeError("hostapd is gone"); }, 1002, kUnmapped + "1002",
         runtime, "DbusError CreateNetwork 2 " + runtime},
        {"limit exceeded", [] { throw KEST::Wifi::LimitExceeded("too many networks: %d", 5); }, 1004,
         kUnmapped + "1004", limit, "DbusError CreateNetwork 4 " + limit},
        {"out of range", [] { throw KEST::Wifi::RangeOutOfBound("channel %d", 200); }, 1005, kUnmapped + "1005",
         range, "DbusError CreateNetwork 5 " + range},
        {"logic error", [] { throw KEST::Wifi::LogicError("no radio"); }, 1007, kUnmapped + "1007", logic,
         "DbusError CreateNetwork 7 " + logic},
        {"other exception", [] { throw std::out_of_range("map::at"); }, G_DBUS_ERROR_FAILED, kFailed, "map::at",
         "exception CreateNetwork map::at"},
        // The text is never read as a format.
        {"format characters", [] { throw std::logic_error("100%s %n done"); }, G_DBUS_ERROR_FAILED, kFailed,
         "100%s %n done", "exception CreateNetwork 100%s %n done"},
        {"not an exception", [] { throw 42; }, G_DBUS_ERROR_FAILED, kFailed, "unknown error",
         "runtime_error CreateNetwork unknown error"},
    };
    // A valid argument, so each failure can only come from the manager's thrower and not from
    // decoding.
    const std::string input = ToArchiveBytes(NetworkCreateInput{"n", "s", "password1"});
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        manager.FailWith(c.thrower);
        manager.ClearCalls();
        // Emptying the client's log here means the check at the loop's end sees only this case's
        // entries.
        client.Take();
        // Earlier cases have already added hook entries, so the count is checked relative to this
        // snapshot.
        const std::size_t hooksBefore = server_->Errors().size();

        BusClient::Reply reply = client.Call("CreateNetwork", g_variant_new("(@ay)", Ay(input)));
        ASSERT_EQ(reply.value, nullptr);
        // The service's numeric codes reach the caller in GDBus's error domain too, not only the
        // general failure.
        EXPECT_TRUE(reply.gdbusDomain);
        EXPECT_EQ(reply.errorCode, c.code);
        EXPECT_EQ(reply.errorName, c.errorName);
        EXPECT_EQ(reply.message, c.message);
        // The hook has run by the time the caller holds the reply.
        const auto hooks = server_->Errors();
        ASSERT_EQ(hooks.size(), hooksBefore + 1);
        EXPECT_EQ(hooks.back(), c.hook);
        // The manager was asked; no signal went out.
        EXPECT_EQ(manager.Calls().size(), 1u);
        // The thrower is cleared before the follow-up call so that it succeeds.
        manager.FailWith(nullptr);
        ASSERT_NE(client.Call("GetContextForTopo").value, nullptr);
        // Nothing between the error and the next return shows that the failed call sent no signal.
        EXPECT_EQ(client.Take(), (std::vector<std::string>{"error " + c.errorName, "return"}));
    }
}

// A change that was saved but could not reach every access point: the
// caller gets the general error, and listeners still hear of the change
// (before the error reply), for ModifyNetworks as for the other methods.
TEST_F(WifiServerTest, ASavedChangeWhoseAccessPointsFailedIsSignalledAndAnsweredWithAnError)
{
    StartServer();
    BusClient client;
    RecordingManager& manager = server_->Manager();
    const std::string networks = ToArchiveBytes(std::vector<NetworkSetting>{});
    const std::string radios = ToArchiveBytes(std::vector<RadioSetting>{});
    struct Case {
        const char* method;
        GVariant* args;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"ModifyNetworks", g_variant_new("(@ay)", Ay(networks)),
         {"signal OnNetworkChange", "error " + kUnmapped + "1002"}},
        {"ModifyRadios", g_variant_new("(@ay)", Ay(radios)),
         {"signal OnRadioChange", "error " + kUnmapped + "1002"}},
        // The address is stored on the block list, but deny lists failed.
        {"BlockMACAddress", g_variant_new("(@ay)", Ay(ToArchiveBytes(Util::MACAddress("02:aa:bb:cc:dd:01")))),
         {"signal OnMACAddressBlock", "signal OnNetworkChange", "error " + kUnmapped + "1002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // AccessPointsNotStarted marks a change that was stored. It is answered like a runtime
        // error, code 1002, yet its signals still go out.
        manager.FailWith([] {
            throw KEST::Wifi::AccessPointsNotStarted("The change is saved, but these access points could not be "
                                                     "started: %s",
                                                     "network 0 on band Band2_4GHz (refused)");
        });
        client.Take();
        BusClient::Reply reply = client.Call(c.method, c.args);
        ASSERT_EQ(reply.value, nullptr);
        EXPECT_EQ(reply.errorCode, 1002);
        // The reply text carries the formatted list of access points that could not start.
        EXPECT_NE(reply.message.find("network 0 on band Band2_4GHz"), std::string::npos) << reply.message;
        manager.FailWith(nullptr);
        // The signals precede the error in the log. BlockMACAddress sends its two signals in the
        // same order as on success.
        EXPECT_EQ(client.Take(), c.log);
    }
    // Any other failure still sends no signal.
    manager.FailWith([] { throw KEST::Wifi::RuntimeError("disk full"); });
    client.Take();
    // The reply itself is not checked. Only the log matters: one error, no signal.
    client.Call("ModifyNetworks", g_variant_new("(@ay)", Ay(networks)));
    manager.FailWith(nullptr);
    EXPECT_EQ(client.Take(), std::vector<std::string>{"error " + kUnmapped + "1002"});
}

TEST_F(WifiServerTest, UndecodableArgumentsFailWithCodeZeroBeforeTheManager)
{
    StartServer();
    BusClient client;
    RecordingManager& manager = server_->Manager();
    const std::string country = ToArchiveBytes(CountryCodeSetting{});
    const std::string radios = ToArchiveBytes(std::vector<RadioSetting>{});
    const std::string networks = ToArchiveBytes(std::vector<NetworkSetting>{});
    // The first byte of a valid address archive is overwritten and a byte is appended, so the
    // bytes no longer decode as an address.
    std::string mac7 = ToArchiveBytes(Util::MACAddress("02:11:22:33:44:55"));
    mac7[0] = 7;
    mac7 += '\x66';

    struct Case {
        const char* method;
        GVariant* args;
    };
    // Each argument is empty, cut short or malformed. UpdateSchedule's three bytes are one short
    // of the four that Enum4 writes for a bare enumeration.
    const std::vector<Case> cases = {
        {"CreateNetwork", g_variant_new("(@ay)", Ay(""))},
        {"UpdateSchedule", g_variant_new("(@ay)", Ay(std::string("\x01\x00\x00", 3)))},
        {"GetScanResults", g_variant_new("(@ay)", Ay(""))},
        {"BlockMACAddress", g_variant_new("(@ay)", Ay(mac7))},
        // The first three are fine; the fourth is empty: nothing changes.
        {"SyncWifi", g_variant_new("(@ay@ay@ay@ay@ay@ay)", Ay(country), Ay(radios), Ay(networks), Ay(""),
                                   Ay(ToArchiveBytes(MACFilterGlobal{})),
                                   Ay(ToArchiveBytes(std::vector<MACFilterProfile>{})))},
        {"ModifyNetworkNames", g_variant_new("(@ay)", Ay(std::string("\x00\x00\x00\x00\x00\x05\x00\x00\x00", 9)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        manager.ClearCalls();
        client.Take();
        BusClient::Reply reply = client.Call(c.method, c.args);
        ASSERT_EQ(reply.value, nullptr);
        EXPECT_TRUE(reply.gdbusDomain);
        // G_DBUS_ERROR_FAILED is GLib's code zero, the one the test name refers to.
        EXPECT_EQ(reply.errorCode, G_DBUS_ERROR_FAILED);
        EXPECT_EQ(reply.errorName, kFailed);
        EXPECT_FALSE(reply.message.empty());
        // front() is only evaluated when the expectation fails, which is when the list is
        // non-empty.
        EXPECT_TRUE(manager.Calls().empty()) << manager.Calls().front();
        // The log holds only the general error; decoding failures send no signal.
        EXPECT_EQ(client.Take(), std::vector<std::string>{"error " + kFailed});
    }
}

TEST_F(WifiServerTest, AnAddressBlockedAlreadyIsAnsweredWithoutSignals)
{
    StartServer();
    BusClient client;
    // With newlyBlocked false the recording manager reports the address as already blocked.
    server_->Manager().newlyBlocked = false;
    const auto mac = Util::MACAddress("02:aa:bb:cc:dd:ee");
    BusClient::Reply reply = client.Call("BlockMACAddress", g_variant_new("(@ay)", Ay(ToArchiveBytes(mac))));
    ASSERT_NE(reply.value, nullptr) << reply.message;
    ASSERT_NE(client.Call("GetContextForTopo").value, nullptr);
    // Both calls simply return, with neither OnMACAddressBlock nor OnNetworkChange between them.
    EXPECT_EQ(client.Take(), (std::vector<std::string>{"return", "return"}));
    // BlockMACAddress reaches the manager as OnDeviceBlock with the decoded address.
    EXPECT_EQ(server_->Manager().Calls().front(), "OnDeviceBlock(" + ArgText(mac) + ")");
}

TEST_F(WifiServerTest, InterfaceNamesFromCallersAreCheckedBeforeTheManager)
{
    StartServer();
    BusClient client;
    // Rejected forms: empty, an embedded newline, a path step, a space, sixteen letters, and a
    // slash.
    for (const std::string bad : {"", "wlan0\nforged line", "../etc", "wlan0 x", "abcdefghijklmnop", "a/b"}) {
        SCOPED_TRACE(bad);
        server_->Manager().ClearCalls();
        BusClient::Reply reply = client.Call("TriggerWPSConnected", g_variant_new("(s)", bad.c_str()));
        ASSERT_EQ(reply.value, nullptr);
        // Rejected names get InvalidArgument's code before anything reaches the manager.
        EXPECT_EQ(reply.errorCode, 1001);
        EXPECT_NE(reply.message.find("invalid interface name"), std::string::npos) << reply.message;
        EXPECT_TRUE(server_->Manager().Calls().empty());
    }
    // Digits, a hyphen and a dot are accepted: the call returns a value.
    EXPECT_NE(client.Call("TriggerWPSConnected", g_variant_new("(s)", "wlan1-2.sta")).value, nullptr);
}

// ---------------------------------------------------------------------------
// Driver events

TEST_F(WifiServerTest, ForwardersReachTheManagerAndABlockSignalsFromAnyThread)
{
    StartServer();
    BusClient client;
    RecordingManager& manager = server_->Manager();
    const Util::MACAddress mac("02:00:00:00:00:07");
    // The forwarders run on a thread other than the bus loop's, as driver events do.
    std::thread([&] {
        server_->OnDeviceAssociate(mac);
        server_->OnDeviceDeassociate(mac);
        server_->OnPreCACCompleted();
        server_->OnDeviceBlock(mac);
        // The second OnDeviceBlock reports the address as already blocked, so it must send no
        // signals even though the manager is still called.
        manager.newlyBlocked = false;
        server_->OnDeviceBlock(mac);
    }).join();
    const std::string hex = ArgText(mac);
    EXPECT_EQ(manager.Calls(), (std::vector<std::string>{"OnDeviceAssociate(" + hex + ")",
                                                         "OnDeviceDeassociate(" + hex + ")", "OnPreCACCompleted()",
                                                         "OnDeviceBlock(" + hex + ")", "OnDeviceBlock(" + hex + ")"}));
    // Signals emitted from another thread arrive asynchronously, so the test waits for the last
    // one before syncing with a call.
    ASSERT_TRUE(client.WaitFor("signal OnNetworkChange"));
    ASSERT_NE(client.Call("GetContextForTopo").value, nullptr);
    EXPECT_EQ(client.Take(),
              (std::vector<std::string>{"signal OnMACAddressBlock", "signal OnNetworkChange", "return"}));
    // The single block signal carries the address as its archive bytes.
    EXPECT_EQ(client.TakeBlockPayloads(), std::vector<std::string>{ToArchiveBytes(mac)});
}

// ---------------------------------------------------------------------------
// Start-up once the name is owned

TEST_F(WifiServerTest, OwningTheNameAnnouncesReadinessAndStartsTheReceiver)
{
    StartServer();
    // Owning the name runs initctl once, with --no-wait, to emit the readiness event.
    EXPECT_EQ(StubPrograms::Calls(kInitctl),
              (std::vector<std::vector<std::string>>{{"emit", "--no-wait", "kest.wifid_ready"}}));
    // A netlink query by the manager shows that the receiver was started.
    EXPECT_GE(server_->Manager().netlinkQueries.load(), 1);
}

TEST_F(WifiServerTest, AFailedReadinessEventIsLoggedAndTheOtherStepsStillRun)
{
    kest::test::SyslogCapture syslog;
    // The initctl stub prints this text and exits with status 1.
    StubPrograms::SetAnswer(kInitctl, "initctl: Unable to connect to Upstart", 1);
    // The clock is reported unsynchronised before start-up, so the server waits instead of
    // re-applying schedules at once.
    WriteFile(kNtpStatus, "synchronized=no\n");
    StartServer();
    BusClient client;

    ASSERT_TRUE(syslog.WaitFor("Failed to emit upstart event", kBusWait));
    bool logged = false;
    for (const auto& r : syslog.Drain()) {
        if (r.message.find("Failed to emit upstart event kest.wifid_ready, error: initctl: Unable to connect to "
                           "Upstart") != std::string::npos) {
            EXPECT_EQ(r.level(), LOG_ERR);
            // The logged line begins with the server's tag.
            EXPECT_EQ(r.message.rfind("dbus/wifi_server:", 0), 0u) << r.message;
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
    // The receiver was started ...
    EXPECT_GE(server_->Manager().netlinkQueries.load(), 1);
    // ... and the clock wait: once the clock is set, the customised
    // schedules are re-applied and listeners hear of it.
    EXPECT_TRUE(server_->Manager().Calls().empty());
    // Rewriting the status file is what ends the wait.
    WriteFile(kNtpStatus, "synchronized=yes\n");
    ASSERT_TRUE(client.WaitFor("signal OnNetworkChange"));
    // The re-application reaches the manager as one UpdateSchedule call with enumeration value 1.
    EXPECT_EQ(server_->Manager().Calls(), std::vector<std::string>{"UpdateSchedule(e1)"});
}

// The schedules re-applied once the clock is set could not start an access
// point: there is no caller to answer, so it is logged, and the schedules
// that changed are still announced.
TEST_F(WifiServerTest, SchedulesReappliedWithAnAccessPointDownAreLoggedAndAnnounced)
{
    kest::test::SyslogCapture syslog;
    WriteFile(kNtpStatus, "synchronized=no\n");
    StartServer();
    BusClient client;
    // The thrower is installed while the server is still waiting, so the re-application runs into
    // it.
    server_->Manager().FailWith([] {
        throw KEST::Wifi::AccessPointsNotStarted("The change is saved, but these access points could not be "
                                                 "started: %s",
                                                 "network 0 on band Band5GHz (refused)");
    });
    WriteFile(kNtpStatus, "synchronized=yes\n");
    // The OnNetworkChange signal still arrives even though the manager threw.
    ASSERT_TRUE(client.WaitFor("signal OnNetworkChange"));
    server_->Manager().FailWith(nullptr);
    EXPECT_EQ(server_->Manager().Calls(), std::vector<std::string>{"UpdateSchedule(e1)"});
    // With no caller to answer, the failure text reaches syslog at error level.
    ASSERT_TRUE(syslog.WaitFor("network 0 on band Band5GHz (refused)", kBusWait));
    for (const auto& r : syslog.Drain()) {
        if (r.message.find("network 0 on band Band5GHz (refused)") != std::string::npos) {
            EXPECT_EQ(r.level(), LOG_ERR);
        }
    }
}

TEST_F(WifiServerTest, AClockSetAlreadyNeedsNoWaitAndNoSignal)
{
    StartServer();
    BusClient client;
    // Several poll periods of a waiting thread pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The call's return serves as a barrier: any signal from a re-application would appear before
    // it.
    ASSERT_NE(client.Call("GetContextForTopo").value, nullptr);
    EXPECT_EQ(client.Take(), std::vector<std::string>{"return"});
    // Only the test's own call reached the manager; no UpdateSchedule ran.
    EXPECT_EQ(server_->Manager().Calls(), std::vector<std::string>{"GetContextForTopo()"});
}

TEST_F(WifiServerTest, AServerGoneBeforeTheClockIsSetIsNotTouched)
{
    kest::test::SyslogCapture syslog;
    WriteFile(kNtpStatus, "synchronized=no\n");
    StartServer();
    // The server stops while its clock wait is still pending.
    StopServer();
    // The waiting thread wakes up now, after the server and its manager
    // are gone.
    WriteFile(kNtpStatus, "synchronized=yes\n");
    // The woken callback must notice that the server is gone and log instead of calling into it.
    EXPECT_TRUE(syslog.WaitFor("The Wi-Fi service is gone, skip updating schedules.", kBusWait));
}

TEST_F(WifiServerTest, AServerThatNeverOwnedItsNameStopsCleanly)
{
    // The server is destroyed without StartServer, so no bus loop ever ran.
    server_ = std::make_unique<TestServer>();
    server_.reset();
    // No name was owned, so the readiness event was never emitted.
    EXPECT_TRUE(StubPrograms::Calls(kInitctl).empty());
}

// ---------------------------------------------------------------------------
// Policy and load

TEST_F(WifiServerTest, OnlyRootMayCall)
{
    StartServer();
    // setpriv drops to an unprivileged uid and gid with no supplementary groups before gdbus makes
    // the call.
    const auto r = RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "gdbus", "call",
                               "--system", "--dest", kName, "--object-path", kPath, "--method",
                               std::string(kIface) + ".GetContextForTopo"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("AccessDenied"), std::string::npos) << r.output;
    // The bus policy refuses the call before it reaches the handler.
    EXPECT_TRUE(server_->Manager().Calls().empty());
    // Root's command-line client is answered.
    const auto ok = RunProgram({"gdbus", "call", "--system", "--dest", kName, "--object-path", kPath, "--method",
                                std::string(kIface) + ".GetContextForTopo"});
    EXPECT_EQ(ok.exit_code, 0) << ok.output;
    // gdbus prints the one-string reply tuple in GVariant text form.
    EXPECT_EQ(ok.output, "('main',)\n");
}

TEST_F(WifiServerTest, EightClientsOfAThousandCallsEachAreAllAnswered)
{
    StartServer();
    RecordingManager& manager = server_->Manager();
    manager.SetRecording(false);
    constexpr int kClients = 8;
    constexpr int kCalls = 1000;
    std::atomic<bool> stopEvents{false};
    std::atomic<int> events{0};
    // Driver events arrive meanwhile on a thread of their own, as from the
    // receiver, and emit from there.
    std::thread driver([&] {
        const Util::MACAddress mac("02:00:00:00:00:01");
        while (!stopEvents) {
            server_->OnDeviceAssociate(mac);
            server_->OnDeviceBlock(mac);
            ++events;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::future<std::pair<int, std::size_t>>> clients;
    for (int c = 0; c < kClients; ++c) {
        // Each client runs on its own thread with its own connection.
        clients.push_back(std::async(std::launch::async, [c] {
            // One client listens to the signals; the others only call.
            BusClient client(c == 0);
            const std::string input = ToArchiveBytes(NetworkCreateInput{"n", "s", "password1"});
            int answered = 0;
            std::size_t signals = 0;
            for (int i = 0; i < kCalls; ++i) {
                BusClient::Reply reply = [&] {
                    // The method choice rotates with i + c, so the clients call different methods
                    // at the same moment. For example, client 1 at i = 0 calls CreateNetwork. Over
                    // 1000 calls each client makes each of the four calls 250 times.
                    switch ((i + c) % 4) {
                    case 0:
                        return client.Call("GetNetworks");
                    case 1:
                        return client.Call("CreateNetwork", g_variant_new("(@ay)", Ay(input)));
                    case 2:
                        return client.Call("GetContextForTopo");
                    default:
                        return client.Call("DeactivateForTopo", g_variant_new("(i)", i));
                    }
                }();
                if (reply.value != nullptr) ++answered;
                // The log is drained every hundred calls so it does not grow. The last drain, at i
                // = 999, follows the final reply.
                if (i % 100 == 99) {
                    for (const auto& entry : client.Take()) signals += entry.rfind("signal ", 0) == 0 ? 1 : 0;
                }
            }
            return std::make_pair(answered, signals);
        }));
    }
    int answered = 0;
    std::size_t signals = 0;
    bool allReturned = true;
    for (auto& f : clients) {
        // Only a deadlock reaches this bound.
        if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            allReturned = false;
            continue;
        }
        const auto [a, s] = f.get();
        answered += a;
        signals += s;
    }
    // The driver stops only after every client has finished or timed out.
    stopEvents = true;
    driver.join();
    ASSERT_TRUE(allReturned);
    EXPECT_EQ(answered, kClients * kCalls);
    // Every CreateNetwork's signal, at least, reached the listening client.
    EXPECT_GE(signals, static_cast<std::size_t>(kClients * kCalls / 4));
    EXPECT_GT(events.load(), 0);
}

// ---------------------------------------------------------------------------
// On the real manager

class RealManagerServer : public DBusWifiServer {
public:
    // Background work stops in the derived destructor, while acquired and the rest of this object
    // still exist.
    ~RealManagerServer() override { StopBackgroundWork(); }
    // The flag is set only after the base start-up steps have returned, so waiting on it waits for
    // them.
    void OnNameAcquired(GDBusConnection* connection) override
    {
        DBusWifiServer::OnNameAcquired(connection);
        acquired = true;
    }
    std::atomic<bool> acquired{false};
};

TEST_F(WifiServerTest, TheRealManagerAnswersAndBringsUpANetworkOnABridge)
{
    auto server = std::make_unique<RealManagerServer>();
    {
        // The loop runs only inside this scope, so it has ended before the server is destroyed.
        LoopThread loop(*server);
        ASSERT_TRUE(WaitUntil([&] { return server->acquired.load(); }, kBusWait));
        BusClient client;

        BusClient::Reply country = client.Call("GetCountryCodeSetting");
        ASSERT_NE(country.value, nullptr) << country.message;
        GVariant* ay = g_variant_get_child_value(country.value, 0);
        const auto setting = KEST::Wifi::Daemon::FromArchiveBytes<CountryCodeSetting>(BytesOf(ay));
        g_variant_unref(ay);
        // The real manager's stored setting is expected to be US.
        EXPECT_EQ(setting.country_code, CountryCode::US);

        // The handler refuses a context that would name another file.
        BusClient::Reply bad = client.Call("SetContextForTopo", g_variant_new("(s)", "../x"));
        ASSERT_EQ(bad.value, nullptr);
        EXPECT_EQ(bad.errorCode, 1001);

        // Counting hostapd interfaces before and after shows whether activation started one.
        const auto before = kest::test::manager::HostapdInterfaces();
        NetworkActivateInput input{};
        input.id = 0;
        input.bridge = "br0";
        BusClient::Reply activated =
            client.Call("ActivateForTopo", g_variant_new("(@ay)", Ay(ToArchiveBytes(input))));
        ASSERT_NE(activated.value, nullptr) << activated.message;
        BusClient::Reply ids = client.Call("GetActivatedIDsForTopo");
        ASSERT_NE(ids.value, nullptr);
        ay = g_variant_get_child_value(ids.value, 0);
        // Network 0 is the one just activated.
        EXPECT_EQ(KEST::Wifi::Daemon::FromArchiveBytes<std::set<int>>(BytesOf(ay)), std::set<int>{0});
        g_variant_unref(ay);
        const auto after = kest::test::manager::HostapdInterfaces();
        EXPECT_GT(after.size(), before.size());
    }
    server.reset();
}

// The manager refuses to delete a default network: the caller hears of it
// and nobody is told of a change; a network that can go goes, and the
// signal says so.
TEST_F(WifiServerTest, TheRealManagerRefusesToDeleteTheDefaultNetworkWithoutASignal)
{
    auto server = std::make_unique<RealManagerServer>();
    {
        LoopThread loop(*server);
        ASSERT_TRUE(WaitUntil([&] { return server->acquired.load(); }, kBusWait));
        BusClient client;
        // The helper deletes the single given id and returns the raw reply.
        const auto remove = [&](int id) {
            return client.Call("DeleteNetworks", g_variant_new("(@ay)", Ay(ToArchiveBytes(std::set<int>{id}))));
        };
        // The helper returns an empty set when GetNetworks fails, so a failure shows up as a
        // mismatch.
        const auto networkIds = [&] {
            BusClient::Reply reply = client.Call("GetNetworks");
            std::set<int> ids;
            if (reply.value == nullptr) return ids;
            GVariant* ay = g_variant_get_child_value(reply.value, 0);
            for (const auto& n : KEST::Wifi::Daemon::FromArchiveBytes<std::vector<NetworkSetting>>(BytesOf(ay))) {
                ids.insert(n.id);
            }
            g_variant_unref(ay);
            return ids;
        };
        const std::set<int> before = networkIds();
        // Network 0 must exist before the test can check that the manager refuses to delete it.
        ASSERT_EQ(before.count(0), 1u);
        client.Take();

        BusClient::Reply refused = remove(0);
        ASSERT_EQ(refused.value, nullptr);
        EXPECT_EQ(refused.errorCode, 1001);
        // A signal sent late would land before the next reply.
        ASSERT_NE(client.Call("GetContextForTopo").value, nullptr);
        // The log holds the error under InvalidArgument's code and the return, with no
        // OnNetworkChange.
        EXPECT_EQ(client.Take(), (std::vector<std::string>{"error " + kUnmapped + "1001", "return"}));
        EXPECT_EQ(networkIds(), before);

        BusClient::Reply created = client.Call(
            "CreateNetwork", g_variant_new("(@ay)", Ay(ToArchiveBytes(NetworkCreateInput{"Extra", "extra-ssid",
                                                                                        "extra-pass1"}))));
        ASSERT_NE(created.value, nullptr) << created.message;
        int id = -1;
        // CreateNetwork answers with the new id as its single int.
        g_variant_get(created.value, "(i)", &id);
        ASSERT_EQ(networkIds().count(id), 1u);
        client.Take();
        BusClient::Reply deleted = remove(id);
        ASSERT_NE(deleted.value, nullptr) << deleted.message;
        // A successful delete signals before its reply and leaves the original set of networks.
        EXPECT_EQ(client.Take(), (std::vector<std::string>{"signal OnNetworkChange", "return"}));
        EXPECT_EQ(networkIds(), before);
    }
    server.reset();
}

}  // namespace
