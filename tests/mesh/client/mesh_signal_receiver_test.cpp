// Signal reception through the client API: a receiver from the factory runs
// the program's handler for the daemon's signal until stopped, keeps the
// handler set alive, asks it once per bind, and lets the handler set's own
// failures reach the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "kestmesh/client/mesh_signal_receiver.hpp"
#include "kestmesh/dbus/mesh_dbus_signal_receiver.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "support/dbus_system_bus.hpp"
#include "support/mesh_daemon_double.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

namespace {

namespace Client = KEST::MESH::SDK::Client;
namespace Dbus = KEST::MESH::SDK::Dbus;
namespace Ex = KEST::MESH::SDK::Exception;

// Clears exit-on-close on GLib's shared system bus connection, a flag GLib sets on connections
// from g_bus_get, so the test binary is not ended if that connection closes. The returned
// reference is dropped at once, and a failed fetch ends the calling test through ASSERT_NE.
void KeepProcessOnBusLoss()
{
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
}

// A handler set that counts the signals and how often it was asked.
class CountingHandlers : public Client::SignalHandleSpec {
public:
    // The ask is counted before anything else, so an ask that throws or returns an empty function
    // still shows in asked. The returned handler captures this, so the handler set must outlive
    // any receiver that may still call it; the factory test checks that each receiver holds a
    // reference to it.
    std::function<void()> GetDummyHandler() override
    {
        ++asked;
        if (fail) throw std::runtime_error("no handler today");
        // An empty std::function: calling it throws std::bad_function_call, which the
        // empty-handler test looks for in the syslog.
        if (empty) return {};
        return [this] {
            ++signals;
            if (on_signal) on_signal();
        };
    }

    std::atomic<int> asked{0};
    std::atomic<int> signals{0};
    // These are plain members that other threads read without synchronization, so tests set them
    // before GetReceiver or before starting a Loop.
    bool fail = false;
    bool empty = false;
    std::function<void()> on_signal;
};

// StartReceiving on a thread of its own.
class Loop {
public:
    // The thread is built last: members initialize in declaration order, so the promise and done_
    // exist before the lambda runs. The lambda's own shared_ptr copy keeps the receiver alive
    // while StartReceiving runs, and an exception from it is stored in the promise instead of
    // escaping the thread and ending the process.
    explicit Loop(std::shared_ptr<Client::MeshSignalReceiver> receiver)
        : done_(finished_.get_future()), thread_([this, receiver] {
              try {
                  receiver->StartReceiving();
                  finished_.set_value();
              } catch (...) {
                  finished_.set_exception(std::current_exception());
              }
          })
    {
    }
    // Blocks until StartReceiving returns, so every test stops the receiver, either from the test
    // or from a handler, before its Loop leaves scope.
    ~Loop()
    {
        if (thread_.joinable()) thread_.join();
    }
    // True once StartReceiving has returned or thrown within the wait; tests use a short wait that
    // comes back false to show the loop is still running.
    bool Ended(std::chrono::milliseconds within = std::chrono::seconds(3))
    {
        return done_.wait_for(within) == std::future_status::ready;
    }

private:
    std::promise<void> finished_;
    std::future<void> done_;
    std::thread thread_;
};

class MeshSignalBusTest : public ::testing::Test {
protected:
    // Fixture members are built before SetUp runs, so the bus and the daemon double exist when the
    // connection is fetched; bus_ is declared first, so it is built before daemon_ and destroyed
    // after it.
    void SetUp() override { KeepProcessOnBusLoss(); }

    // The subscription reaches the bus on its own time: emit until heard.
    bool EmitUntil(const std::function<bool()>& heard)
    {
        // Each attempt emits, waits 20 ms and checks, repeating for up to 3 seconds, because the
        // subscription made on the Loop thread may not be in place when the first signals go out.
        // The handler may therefore run more than once, which is why callers test for a count
        // above zero.
        return kest::test::WaitUntil(
            [&] {
                daemon_.EmitDummySignal();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return heard();
            },
            std::chrono::seconds(3));
    }

    kest::test::DbusSystemBus bus_{{kest::test::MeshPolicyFile()}};
    kest::test::MeshDaemonDouble daemon_;
};

}  // namespace

TEST_F(MeshSignalBusTest, TheDaemonsSignalReachesTheHandlerUntilStopped)
{
    auto handler_set = std::make_shared<CountingHandlers>();
    auto receiver = Client::MeshSignalReceiverFactory::GetReceiver(handler_set);
    ASSERT_NE(dynamic_cast<Dbus::MeshDBusSignalReceiver*>(receiver.get()), nullptr);
    EXPECT_EQ(handler_set->asked.load(), 1);

    Loop loop(receiver);
    EXPECT_TRUE(EmitUntil([&] { return handler_set->signals.load() > 0; }));
    // Handling a signal does not end the loop: 50 ms after the handler ran, StartReceiving has
    // still not returned.
    EXPECT_FALSE(loop.Ended(std::chrono::milliseconds(50)));
    receiver->StopReceiving();
    EXPECT_TRUE(loop.Ended());
    EXPECT_EQ(handler_set->asked.load(), 1) << "receiving does not ask the handler set again";
}

TEST_F(MeshSignalBusTest, AHandlerMayStopItsOwnReceiver)
{
    auto handler_set = std::make_shared<CountingHandlers>();
    std::shared_ptr<Client::MeshSignalReceiver> receiver = Client::MeshSignalReceiverFactory::GetReceiver(handler_set);
    // A raw pointer, not the shared_ptr: on_signal is stored in the handler set, which the
    // receiver holds, so capturing the shared_ptr would form a cycle that keeps both alive.
    Client::MeshSignalReceiver* raw = receiver.get();
    handler_set->on_signal = [raw] { raw->StopReceiving(); };
    Loop loop(receiver);
    EXPECT_TRUE(EmitUntil([&] { return handler_set->signals.load() > 0; }));
    EXPECT_TRUE(loop.Ended());
}

TEST_F(MeshSignalBusTest, ABoundHandlerReplacesTheOneBefore)
{
    auto handler_set = std::make_shared<CountingHandlers>();
    auto receiver = Client::MeshSignalReceiverFactory::GetReceiver(handler_set);
    std::atomic<int> replacement{0};
    receiver->BindDummy([&] { ++replacement; });
    Loop loop(receiver);
    EXPECT_TRUE(EmitUntil([&] { return replacement.load() > 0; }));
    receiver->StopReceiving();
    EXPECT_TRUE(loop.Ended());
    EXPECT_EQ(handler_set->signals.load(), 0);

    // BindHandler asks the handler set again.
    receiver->BindHandler();
    EXPECT_EQ(handler_set->asked.load(), 2);
    // The same receiver receives a second time after being stopped; the first Loop's thread has
    // already ended, so its later join does not wait.
    Loop again(receiver);
    EXPECT_TRUE(EmitUntil([&] { return handler_set->signals.load() > 0; }));
    receiver->StopReceiving();
    EXPECT_TRUE(again.Ended());
}

TEST_F(MeshSignalBusTest, AnEmptyHandlerIsLoggedAndTheLoopGoesOn)
{
    kest::test::SyslogCapture syslog;
    auto handler_set = std::make_shared<CountingHandlers>();
    handler_set->empty = true;
    auto receiver = Client::MeshSignalReceiverFactory::GetReceiver(handler_set);
    Loop loop(receiver);
    // Each attempt emits and then gives the syslog up to 10 ms to show the name of the exception
    // that the empty handler throws.
    EXPECT_TRUE(EmitUntil([&] { return syslog.WaitFor("bad_function_call", std::chrono::milliseconds(10)); }));
    // The thrown std::bad_function_call is logged rather than passed out, so the loop keeps
    // running.
    EXPECT_FALSE(loop.Ended(std::chrono::milliseconds(50)));
    receiver->StopReceiving();
    EXPECT_TRUE(loop.Ended());
}

TEST(MeshSignalReceiverTest, ReceiversShareTheHandlerSetAndTouchNoBusBeforeReceiving)
{
    // No bus at all: making and binding receivers must not need one.
    auto handler_set = std::make_shared<CountingHandlers>();
    const long before = handler_set.use_count();
    auto first = Client::MeshSignalReceiverFactory::GetReceiver(handler_set);
    auto second = Client::MeshSignalReceiverFactory::GetReceiver(handler_set);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(handler_set.use_count(), before + 2);
    EXPECT_EQ(handler_set->asked.load(), 2);
    first.reset();
    second.reset();
    EXPECT_EQ(handler_set.use_count(), before) << "a receiver lets its handler set go";

    // Receiving needs the bus: the failure reaches the caller as thrown.
    auto receiver = Client::MeshSignalReceiverFactory::GetReceiver(handler_set);
    // This test has no DbusSystemBus fixture, so StartReceiving, called here on the test thread,
    // cannot reach a bus and throws.
    EXPECT_THROW(receiver->StartReceiving(), Ex::RuntimeException);
}

TEST(MeshSignalReceiverTest, HandlerSetFailuresReachTheCallerUnwrapped)
{
    auto handler_set = std::make_shared<CountingHandlers>();
    handler_set->fail = true;
    const long before = handler_set.use_count();
    // The factory must let the handler set's std::runtime_error through as it is. The
    // MeshClientException handler comes first so that a wrapped error is caught and reported
    // there, even if that type also derives from std::runtime_error.
    try {
        Client::MeshSignalReceiverFactory::GetReceiver(handler_set);
        ADD_FAILURE() << "a receiver without a handler";
    } catch (const Ex::MeshClientException&) {
        ADD_FAILURE() << "wrapped";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no handler today");
    }
    // The count is back to its value from before the call, so the receiver whose construction
    // failed kept no reference.
    EXPECT_EQ(handler_set.use_count(), before) << "the half-made receiver is freed";

    EXPECT_THROW(Client::MeshSignalReceiverFactory::GetReceiver(nullptr), Ex::InvalidArgumentException);
}
