#include "stop_on_signal.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

#include "support/process.hpp"

using KEST::Wifi::Host::StopOnSignal;

namespace {

// The service may still be under construction when the stop comes: the
// stop is kept and made as soon as the service is attached.
TEST(StopOnSignal, ASignalBeforeTheServiceExistsStopsItOnAttach) {
    StopOnSignal watch;
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(kest::test::WaitUntil([&] { return watch.Signal() == SIGTERM; }));
    std::atomic<int> stops{0};
    watch.Attach([&] { ++stops; });
    EXPECT_EQ(stops, 1);
    watch.Attach(nullptr);
}

TEST(StopOnSignal, EachSignalAsksTheAttachedServiceToStopAndTheFirstIsKept) {
    StopOnSignal watch;
    std::atomic<int> stops{0};
    watch.Attach([&] { ++stops; });
    EXPECT_EQ(watch.Signal(), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_TRUE(kest::test::WaitUntil([&] { return stops == 1; }));
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(kest::test::WaitUntil([&] { return stops == 2; }));
    EXPECT_EQ(watch.Signal(), SIGINT);
    // Detached: a later signal reaches nothing that may be gone.
    watch.Attach(nullptr);
    ASSERT_EQ(raise(SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stops, 2);
}

}  // namespace
