// The GDBus frame under the mesh client: how a failed call's GError is sorted
// into a mesh error code or an exception, proxy and handler set-up failures,
// the renewal of the proxy once the daemon has gone and come back, and the
// signal receiver's loop: started, stopped from another thread, from its
// handler and before it runs, restarted, and a throwing handler logged.
#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kestmesh/dbus/gdbus_client.hpp"
#include "kestmesh/dbus/gdbus_proxy_wrapper.hpp"
#include "kestmesh/dbus/gdbus_signal_receiver.hpp"
#include "kestmesh/dbus/mesh_dbus_codegen.h"
#include "kestmesh/dbus/mesh_gdbus_client.hpp"
#include "kestmesh/dbus/mesh_gdbus_common.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "support/dbus_system_bus.hpp"
#include "support/mesh_daemon_double.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

namespace {

namespace Dbus = KEST::MESH::SDK::Dbus;
namespace Ex = KEST::MESH::SDK::Exception;
using kest::test::MeshReply;
using Wrapper = Dbus::GDBusProxyBusWrapper<_gdbusMesh>;
using Call = Dbus::GDBusCallFunction<_gdbusMesh>;

// A proxy stand-in that needs no bus: an unexported skeleton has the same
// GObject signals. The test keeps a reference of its own to look at it after.
gdbusMesh* g_last_object = nullptr;
// Counts calls to the local constructors so a test can check whether any of them ran.
int g_constructed = 0;

// Returns a fresh skeleton and takes a second reference for the test. Once the wrapper lets go,
// the test still holds one reference and expects a ref count of 1.
_gdbusMesh* LocalObject(GBusType, GDBusProxyFlags, const gchar*, const gchar*, GCancellable*, GError**)
{
    ++g_constructed;
    g_last_object = gdbus_mesh_skeleton_new();
    g_object_ref(g_last_object);
    return g_last_object;
}

// Acts like a proxy constructor that cannot reach its bus: it sets a GIO NOT_FOUND error and
// returns null.
_gdbusMesh* FailingConstructor(GBusType, GDBusProxyFlags, const gchar*, const gchar*, GCancellable*, GError** error)
{
    ++g_constructed;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such bus");
    return nullptr;
}

// A handler that does nothing, for tests that only check whether it is connected.
void Ignore() {}

// Drops everything up to and including the first ": " from an exception text, leaving the message
// the tests compare; text without ": " is returned whole.
std::string Tail(const std::string& what)
{
    const auto at = what.find(": ");
    return at == std::string::npos ? what : what.substr(at + 2);
}

// Returns the mesh error domain and registers it on first use; later calls return the same quark.
GQuark MeshDomain()
{
    return Dbus::GDBusCommon::InitGDBusQuark("/com/kestrova/mesh/v1", Dbus::MeshGDBusCommon::ErrorCodeToErrorEntry());
}

// A call that fails with the given error (or succeeds when null).
Call FailWith(std::function<GError*()> make)
{
    // The factory is copied into the call, so each invocation makes a fresh GError. Null means
    // success, returned as 1; otherwise the error is moved to the caller's GError and 0 reports
    // failure.
    return [make](_gdbusMesh*, GCancellable*, GError** error) -> int {
        GError* e = make();
        if (e == nullptr) return 1;
        g_propagate_error(error, e);
        return 0;
    };
}

// Keeps GDBus from killing the test process when the bus goes at the end.
void KeepProcessOnBusLoss()
{
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
}

}  // namespace

TEST(GDBusProxyWrapperTest, FailedCallsAreSortedIntoCodesAndExceptions)
{
    const GQuark mesh = MeshDomain();
    // An empty message means InvokeMethod must return rather than throw. A negative code then
    // means success is expected; otherwise it means false with that code.
    struct Case {
        const char* what;
        std::function<GError*()> make;
        std::string message;  // empty: returns false with code
        int code;
    };
    // The cases cover no error, mesh-domain errors, a local GIO error, a remote error whose name
    // cannot be extracted, two bus-domain errors, and names outside every registered domain. Each
    // message quotes the GError's code and text in brackets.
    const std::vector<Case> cases = {
        {"no GError", [] { return static_cast<GError*>(nullptr); }, "", -1},
        {"mesh domain", [] { return g_dbus_error_new_for_dbus_error("KEST.ZTA.MESH.NodeNotExist", "gone"); }, "", 7},
        {"mesh None", [] { return g_dbus_error_new_for_dbus_error("KEST.ZTA.MESH.None", "ok?"); }, "", 0},
        {"local", [] { return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached"); },
         "Local dbus error received: [24][Timeout was reached]", 0},
        {"unstrippable",
         [] { return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_DBUS_ERROR, "GDBus.Error:broken"); },
         "Fail to strip remote GError: [36][GDBus.Error:broken], fail to extract dbus error name", 0},
        {"service unknown",
         [] {
             // ServiceUnknown is the one case expected to raise GDBusServiceUnknownError, which is
             // checked below.
             return g_dbus_error_new_for_dbus_error("org.freedesktop.DBus.Error.ServiceUnknown", "no owner");
         },
         "Target service not found: [2][no owner]", 0},
        {"other bus error",
         [] { return g_dbus_error_new_for_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "refused"); },
         "DBus bus-related-domain error received: [9][refused]", 0},
        {"foreign name", [] { return g_dbus_error_new_for_dbus_error("com.example.Failed", "elsewhere"); },
         "Unmatched domain error received: [36][elsewhere]", 0},
        {"foreign mesh-like name", [] { return g_dbus_error_new_for_dbus_error("KEST.ZTA.MESH.Bogus", "new code"); },
         "Unmatched domain error received: [36][new code]", 0},
    };
    // LocalObject means the wrapper needs no bus, and the call functions ignore the object they
    // are given.
    Wrapper wrapper("com.kestrova.mesh", "/com/kestrova/mesh/v1", G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE,
                    &LocalObject, nullptr, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int code = -1;
        // For exception cases, the text after the prefix must match exactly, and the prefix must
        // name InvokeMethod's source file.
        if (!c.message.empty()) {
            try {
                wrapper.InvokeMethod(FailWith(c.make), mesh, code);
                ADD_FAILURE() << "no exception";
            } catch (const Ex::RuntimeException& e) {
                EXPECT_EQ(Tail(e.what()), c.message);
                EXPECT_NE(std::string(e.what()).find("kestmesh/dbus/gdbus_proxy_wrapper:InvokeMethod:"),
                          std::string::npos)
                    << e.what();
                // Only the service-unknown case may raise the derived type, so a caller can tell
                // it apart from other failures.
                const bool unknown = dynamic_cast<const Dbus::GDBusServiceUnknownError*>(&e) != nullptr;
                EXPECT_EQ(unknown, std::string(c.what) == "service unknown");
            }
            EXPECT_EQ(code, -1) << "the code is written only with a false result";
        } else if (c.code < 0) {
            // With no GError the call succeeds, returns true and leaves code alone.
            EXPECT_TRUE(wrapper.InvokeMethod(FailWith(c.make), mesh, code));
            EXPECT_EQ(code, -1);
        } else {
            // A mesh-domain error returns false and writes the GError's code, e.g. 7 for
            // NodeNotExist and 0 for None.
            EXPECT_FALSE(wrapper.InvokeMethod(FailWith(c.make), mesh, code));
            EXPECT_EQ(code, c.code);
        }
    }
    // A call that reports failure without saying why.
    int code = -1;
    try {
        // A zero result without a GError leaves nothing to sort, so it raises its own exception.
        wrapper.InvokeMethod([](_gdbusMesh*, GCancellable*, GError**) { return 0; }, mesh, code);
        ADD_FAILURE();
    } catch (const Ex::RuntimeException& e) {
        EXPECT_EQ(Tail(e.what()), "Method invocation failed but no GError returned");
    }
}

TEST(GDBusProxyWrapperTest, SetUpFailuresLeaveNothingBehind)
{
    g_constructed = 0;
    try {
        // Only the system bus is accepted. A session-bus wrapper throws InvalidArgumentException
        // from its constructor, and the text names GDBusProxyBusWrapper.
        Wrapper wrapper("n.a", "/p", G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_NONE, &LocalObject, nullptr, {});
        ADD_FAILURE();
    } catch (const Ex::InvalidArgumentException& e) {
        EXPECT_EQ(Tail(e.what()), "Dbus bus type not implemented");
        EXPECT_NE(std::string(e.what()).find(":GDBusProxyBusWrapper:"), std::string::npos) << e.what();
    }
    EXPECT_EQ(g_constructed, 0) << "nothing is made for another bus";
    // GDBusClient refuses the same bus type.
    EXPECT_THROW(Dbus::GDBusClient<_gdbusMesh>("n.a", "/p", G_BUS_TYPE_SESSION, &LocalObject),
                 Ex::InvalidArgumentException);

    try {
        // The constructor's GError message is quoted inside the brackets.
        Wrapper wrapper("n.a", "/p", G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, &FailingConstructor, nullptr, {});
        ADD_FAILURE();
    } catch (const Ex::RuntimeException& e) {
        EXPECT_EQ(Tail(e.what()), "Fail to create gdbus proxy object: [no such bus]");
    }

    // The second of two handlers cannot be connected: the first is
    // disconnected again and the wrapper's reference is released.
    const Dbus::GDBusSignalHandlerTable handlers = {{"dummy-signal", &Ignore}, {"no-such-signal", &Ignore}};
    try {
        Wrapper wrapper("n.a", "/p", G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, &LocalObject, nullptr, handlers);
        ADD_FAILURE();
    } catch (const Ex::RuntimeException& e) {
        EXPECT_EQ(Tail(e.what()), "Fail to connect signal [no-such-signal]");
    }
    ASSERT_NE(g_last_object, nullptr);
    // A ref count of 1 means only the test's own reference from LocalObject is left.
    EXPECT_EQ(G_OBJECT(g_last_object)->ref_count, 1u);
    // After the failure, dummy-signal has no handler left on the object.
    EXPECT_FALSE(g_signal_has_handler_pending(g_last_object, g_signal_lookup("dummy-signal", GDBUS_TYPE_MESH), 0,
                                              FALSE));
    g_object_unref(g_last_object);

    // A wrapper that is let go disconnects its handlers and drops its proxy.
    {
        // While the wrapper lives, its dummy-signal handler is connected.
        Wrapper wrapper("n.a", "/p", G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, &LocalObject, nullptr,
                        {{"dummy-signal", &Ignore}});
        EXPECT_TRUE(g_signal_has_handler_pending(g_last_object, g_signal_lookup("dummy-signal", GDBUS_TYPE_MESH), 0,
                                                 FALSE));
    }
    // Once the scope ends, only the test's reference remains and no handler is pending.
    EXPECT_EQ(G_OBJECT(g_last_object)->ref_count, 1u);
    EXPECT_FALSE(g_signal_has_handler_pending(g_last_object, g_signal_lookup("dummy-signal", GDBUS_TYPE_MESH), 0,
                                              FALSE));
    g_object_unref(g_last_object);
}

class MeshFrameBusTest : public ::testing::Test {
protected:
    void SetUp() override { KeepProcessOnBusLoss(); }

    // Wraps the generated sync call in the Call signature, turning its gboolean into the int
    // result that InvokeMethod reads.
    static Call StartScan()
    {
        return [](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
            return static_cast<int>(gdbus_mesh_call_start_scan_sync(proxy, cancellable, error));
        };
    }

    // The bus is declared first, so it starts before the daemon double and is torn down after it.
    kest::test::DbusSystemBus bus_{{kest::test::MeshPolicyFile()}};
    kest::test::MeshDaemonDouble daemon_;
};

TEST_F(MeshFrameBusTest, ClientRenewsItsProxyWhenTheServiceWentAwayAndCameBack)
{
    const GQuark mesh = MeshDomain();
    Dbus::GDBusClient<_gdbusMesh> client("com.kestrova.mesh", "/com/kestrova/mesh/v1", G_BUS_TYPE_SYSTEM,
                                         &gdbus_mesh_proxy_new_for_bus_sync);
    int code = -1;
    // The first call reaches the double over a real proxy and succeeds.
    EXPECT_TRUE(client.InvokeMethod(StartScan(), mesh, code));

    // The scripted mesh error comes back as a false result with code 4, the value of
    // ScanningInProgress.
    daemon_.Script("StartScan", MeshReply::MeshError(Dbus::ScanningInProgress));
    EXPECT_FALSE(client.InvokeMethod(StartScan(), mesh, code));
    EXPECT_EQ(code, 4);

    daemon_.Stop();
    for (int round = 0; round < 2; ++round) {
        // Each call meets the vanished service and renews the proxy; it is
        // not repeated.
        try {
            client.InvokeMethod(StartScan(), mesh, code);
            ADD_FAILURE() << "call reached a stopped service";
        } catch (const Ex::RuntimeException& e) {
            // Both rounds throw the same way, so the renewed proxy still meets the missing service
            // and is renewed again.
            EXPECT_EQ(Tail(e.what()), "Target service does not exist, proxy renewed");
            EXPECT_NE(std::string(e.what()).find("kestmesh/dbus/gdbus_client:InvokeMethod:"), std::string::npos);
        }
    }

    // The double is restarted and scripted with an empty reply, and its call record is cleared so
    // the count below holds only the next call.
    daemon_.Start();
    daemon_.Script("StartScan", MeshReply::Values(""));
    daemon_.ClearCalls();
    // A count of 1 shows the call was made once, through the renewed proxy.
    EXPECT_TRUE(client.InvokeMethod(StartScan(), mesh, code));
    EXPECT_EQ(daemon_.CallsOf("StartScan").size(), 1u);
}

TEST_F(MeshFrameBusTest, ClientCallsFromManyThreadsAreAllAnswered)
{
    const GQuark mesh = MeshDomain();
    Dbus::GDBusClient<_gdbusMesh> client("com.kestrova.mesh", "/com/kestrova/mesh/v1", G_BUS_TYPE_SYSTEM,
                                         &gdbus_mesh_proxy_new_for_bus_sync);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // Four threads make ten calls each through one shared client.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                int code = -1;
                if (client.InvokeMethod(StartScan(), mesh, code)) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    // All 40 calls must succeed, and the double must record 40.
    EXPECT_EQ(ok.load(), 40);
    EXPECT_EQ(daemon_.Calls().size(), 40u);
}

namespace {

// Runs StartReceiving on a thread of its own.
class ReceiverThread {
public:
    // finished_ is declared before done_ and thread_ last, so the promise and its future exist
    // before the thread body runs. A normal return fulfils the future; an exception is stored in
    // it.
    explicit ReceiverThread(Dbus::MeshGDBusSignalReceiver& receiver)
        : done_(finished_.get_future()), thread_([this, &receiver] {
              try {
                  receiver.StartReceiving();
                  finished_.set_value();
              } catch (...) {
                  finished_.set_exception(std::current_exception());
              }
          })
    {
    }
    // Joins so the thread never outlives the promise it writes. The join blocks until
    // StartReceiving returns, so each test stops the receiver first.
    ~ReceiverThread()
    {
        if (thread_.joinable()) thread_.join();
    }
    // True if StartReceiving returned or threw within the time given, three seconds by default.
    bool Ended(std::chrono::milliseconds within = std::chrono::seconds(3))
    {
        return done_.wait_for(within) == std::future_status::ready;
    }

private:
    std::promise<void> finished_;
    std::future<void> done_;
    std::thread thread_;
};

}  // namespace

TEST_F(MeshFrameBusTest, ReceiverDeliversSignalsUntilStoppedFromAnotherThreadAndStartsAgain)
{
    Dbus::MeshGDBusSignalReceiver receiver("com.kestrova.mesh", "/com/kestrova/mesh/v1");
    // A stop with nothing running is harmless and not kept for later.
    receiver.StopReceiving();
    std::atomic<int> first{0};
    // Counts deliveries of the dummy signal.
    receiver.SetDummyHandler([&] { ++first; });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int before = first.load();
        // Each round starts a fresh thread on the same receiver, so the second round shows it can
        // start again after a stop.
        ReceiverThread thread(receiver);
        // The subscription reaches the bus on its own time: emit until heard.
        EXPECT_TRUE(kest::test::WaitUntil(
            [&] {
                daemon_.EmitDummySignal();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return first.load() > before;
            },
            std::chrono::seconds(3)));
        // 50 ms after a signal arrived the loop is still running, so delivering a signal does not
        // end it.
        EXPECT_FALSE(thread.Ended(std::chrono::milliseconds(50)));
        // A stop from the test thread must end StartReceiving within three seconds.
        receiver.StopReceiving();
        EXPECT_TRUE(thread.Ended());
    }

    // A second handler replaces the first.
    std::atomic<int> second{0};
    // Set while no loop runs; the next start must deliver only to this handler.
    receiver.SetDummyHandler([&] { ++second; });
    const int first_before = first.load();
    ReceiverThread thread(receiver);
    EXPECT_TRUE(kest::test::WaitUntil(
        [&] {
            daemon_.EmitDummySignal();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return second.load() > 0;
        },
        std::chrono::seconds(3)));
    receiver.StopReceiving();
    EXPECT_TRUE(thread.Ended());
    // The first counter is unchanged, so the old handler was not called once the new one was set.
    EXPECT_EQ(first.load(), first_before);
}

TEST_F(MeshFrameBusTest, HandlerThatStopsTheReceiverEndsItsLoop)
{
    Dbus::MeshGDBusSignalReceiver receiver("com.kestrova.mesh", "/com/kestrova/mesh/v1");
    std::atomic<int> calls{0};
    // The handler stops the receiver from inside the loop's own dispatch, and the loop must still
    // end.
    receiver.SetDummyHandler([&] {
        ++calls;
        receiver.StopReceiving();
    });
    ReceiverThread thread(receiver);
    EXPECT_TRUE(kest::test::WaitUntil(
        [&] {
            daemon_.EmitDummySignal();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return calls.load() > 0;
        },
        std::chrono::seconds(3)));
    EXPECT_TRUE(thread.Ended());
}

TEST_F(MeshFrameBusTest, ThrowingHandlersAreLoggedAndTheLoopGoesOn)
{
    kest::test::SyslogCapture syslog;
    Dbus::MeshGDBusSignalReceiver receiver("com.kestrova.mesh", "/com/kestrova/mesh/v1");
    std::atomic<int> calls{0};
    // The first call throws a std::runtime_error, the second an int, and the third stops the
    // receiver.
    receiver.SetDummyHandler([&] {
        const int n = ++calls;
        if (n == 1) throw std::runtime_error("handler broke");
        if (n == 2) throw 42;
        receiver.StopReceiving();
    });
    ReceiverThread thread(receiver);
    // Three calls show the loop went on after both throws.
    EXPECT_TRUE(kest::test::WaitUntil(
        [&] {
            daemon_.EmitDummySignal();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return calls.load() >= 3;
        },
        std::chrono::seconds(3)));
    EXPECT_TRUE(thread.Ended());
    // The int throw is logged second, so waiting for its text ensures both error records are
    // present.
    ASSERT_TRUE(syslog.WaitFor("non-stanard"));
    std::vector<std::string> errors;
    for (const auto& record : syslog.Drain()) {
        // Only records at LOG_ERR are kept; their order follows the throws.
        if (record.level() == LOG_ERR) errors.push_back(record.message);
    }
    ASSERT_GE(errors.size(), 2u);
    // The first error starts with the source prefix and quotes what(); the second carries the text
    // for an exception not derived from std::exception.
    EXPECT_EQ(errors[0].rfind("dbus/mesh_gdbus_client:", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(" Unhandled exception: handler broke"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find(" Unhandled non-stanard exception"), std::string::npos) << errors[1];
}

TEST(MeshSignalReceiverTest, EmptyHandlerIsLoggedNotThrown)
{
    kest::test::SyslogCapture syslog;
    std::function<void(_gdbusMesh*)> empty;
    // Called directly with a null object and an empty function. Calling it throws
    // bad_function_call, which is logged, and the call still returns true.
    EXPECT_TRUE(Dbus::MeshGDBusSignalReceiver::InvokeDummyHandler(nullptr, &empty));
    EXPECT_TRUE(syslog.WaitFor("Unhandled exception: bad_function_call"));
}

TEST(GDBusSignalReceiverTest, StopsThatComeBeforeTheLoopRunsAreNotLost)
{
    // The constructor runs inside StartReceiving, before the loop exists:
    // a stop sent from there (or from another thread at that moment) must
    // still end this start.
    static Dbus::GDBusSignalReceiver<_gdbusMesh>* receiver = nullptr;
    // The constructor lambda captures nothing, so it reaches the receiver and this hook through
    // statics.
    static std::function<void()> on_construct;
    // The constructor first runs the hook, then returns an unexported skeleton, so no bus name is
    // needed.
    Dbus::GDBusSignalReceiver<_gdbusMesh> local("n.a", "/p", G_BUS_TYPE_SYSTEM,
                                                [](GBusType, GDBusProxyFlags, const gchar*, const gchar*,
                                                   GCancellable*, GError**) -> _gdbusMesh* {
                                                    if (on_construct) on_construct();
                                                    return gdbus_mesh_skeleton_new();
                                                });
    receiver = &local;

    // Generous bounds: a start that works returns at once, but a loaded
    // machine under ThreadSanitizer may take a while to start a thread.
    constexpr auto kBound = std::chrono::seconds(10);
    // The stop comes from inside the constructor, on the same thread and before any loop exists.
    on_construct = [] { receiver->StopReceiving(); };
    // Runs the start on its own thread, so wait_for can bound how long it takes.
    auto same_thread = std::async(std::launch::async, [] { receiver->StartReceiving({}, nullptr); });
    ASSERT_EQ(same_thread.wait_for(kBound), std::future_status::ready);

    // From another thread, racing the start: every round ends.
    for (int round = 0; round < 30; ++round) {
        // The promise signals that StartReceiving has reached the constructor, so each stop is
        // sent no earlier than that point.
        std::promise<void> constructing;
        auto started = constructing.get_future();
        on_construct = [&constructing] { constructing.set_value(); };
        auto run = std::async(std::launch::async, [] { receiver->StartReceiving({}, nullptr); });
        started.wait();
        // On rounds 1, 4, 7 and so on up to 28, the stop waits 200 µs times the round number, from
        // 200 µs up to 5.6 ms. This moves the stop to later stages of the start; other rounds stop
        // at once.
        if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        receiver->StopReceiving();
        ASSERT_EQ(run.wait_for(kBound), std::future_status::ready) << "round " << round;
        // The hook is cleared before the round's promise goes out of scope, so the later start
        // below cannot touch that promise.
        on_construct = nullptr;
    }

    // After the loop has ended a stop is harmless: the next start runs until
    // its own stop.
    receiver->StopReceiving();
    // Before this start a stop was sent with no loop running.
    auto later = std::async(std::launch::async, [] { receiver->StartReceiving({}, nullptr); });
    // The start is still running after 200 ms, so that earlier stop was not kept.
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    receiver->StopReceiving();
    // Its own stop ends it.
    EXPECT_EQ(later.wait_for(kBound), std::future_status::ready);
}
