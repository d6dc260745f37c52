/*
 * Tests NTPHelper, a process-wide instance that reads the ntpd status file, caches a synchronised
 * result once it has seen one, and can poll on its own thread until the clock is synchronised
 * before running a callback. Tests set the status by writing the file and take sleeping out of the
 * polling loop with a FakeClock or a TimeSeam sleep hook, so the hook decides what happens between
 * checks. Each test that installs a hook resets TimeSeam at its end.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <stdexcept>

#include "kestsdk/ntpd_status.h"
#include "misc/ntp_helper.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "utils/time_seam.hpp"

using namespace std::chrono_literals;
using KEST::Wifi::Daemon::NTPHelper;
using KEST::Wifi::Util::FakeClock;
using KEST::Wifi::Util::TimeSeam;
using kest::test::SyslogCapture;

namespace {

// Bounds a wait for the polling thread; reached only when a test fails.
constexpr auto kBound = 10s;

void SetSynchronized(bool yes)
{
    kest::test::WriteFile(KEST_NTPD_STATUS_PATH, yes ? "synchronized=yes\nstratum=2\n" : "synchronized=no\n");
}

TEST(NTPHelper, OneInstancePerProcess)
{
    // GetInstance hands out a shared pointer to the same object each time.
    EXPECT_EQ(NTPHelper::GetInstance(), NTPHelper::GetInstance());
    EXPECT_NE(NTPHelper::GetInstance(), nullptr);
}

TEST(NTPHelper, AlreadySynchronizedRunsTheCallbackWithoutSleeping)
{
    SyslogCapture syslog;
    SetSynchronized(true);
    FakeClock clock;
    std::promise<void> called;
    NTPHelper::GetInstance()->PollingUtilSynchronized([&] { called.set_value(); });
    ASSERT_EQ(called.get_future().wait_for(kBound), std::future_status::ready);
    // The first check succeeds, so the polling loop never sleeps.
    EXPECT_TRUE(clock.Sleeps().empty());
    ASSERT_TRUE(syslog.WaitFor("Success to check ntp synchronize", kBound));
    // Exactly two records, with their levels and the source path of the helper.
    const auto records = syslog.Drain();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level(), LOG_DEBUG);
    EXPECT_TRUE(std::regex_match(records[0].message,
                                 std::regex(R"(misc/ntp_helper:\d+ Start polling ntp util synchronized\.)")))
        << records[0].message;
    EXPECT_EQ(records[1].level(), LOG_INFO);
    EXPECT_TRUE(std::regex_match(records[1].message, std::regex(R"(misc/ntp_helper:\d+ Success to check ntp synchronize)")))
        << records[1].message;
    EXPECT_TRUE(NTPHelper::GetInstance()->IsSynchronized());
}

TEST(NTPHelper, FailingStatusIsLoggedAndPolledEvery30Seconds)
{
    SyslogCapture syslog;
    // Content with no synchronized key cannot be read as a status, and each such check logs an
    // error.
    kest::test::WriteFile(KEST_NTPD_STATUS_PATH, "unreadable\n");
    std::atomic<int> sleeps{0};
    std::atomic<bool> allThirty{true};
    // The hook runs in place of each sleep: three failed checks, three sleeps, and the third sleep
    // marks ntpd synchronised, so the fourth check succeeds.
    TimeSeam::SetSleepHook([&](TimeSeam::Duration d) {
        allThirty = allThirty && d == 30s;
        if (++sleeps == 3) {
            SetSynchronized(true);  // ntpd reports during the third wait
        }
    });
    std::promise<void> called;
    NTPHelper::GetInstance()->PollingUtilSynchronized([&] { called.set_value(); });
    ASSERT_EQ(called.get_future().wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(sleeps, 3);
    EXPECT_TRUE(allThirty);
    ASSERT_TRUE(syslog.WaitFor("Success to check ntp synchronize", kBound));
    int failures = 0;
    for (const auto& r : syslog.Drain()) {
        if (r.message.find("Failed to get ntpd status.") != std::string::npos) {
            ++failures;
            EXPECT_EQ(r.level(), LOG_ERR);
            EXPECT_TRUE(std::regex_match(r.message, std::regex(R"(misc/ntp_helper:\d+ Failed to get ntpd status\.)")))
                << r.message;
        }
    }
    // One error per failed check, none for the successful one.
    EXPECT_EQ(failures, 3);
    TimeSeam::Reset();
}

TEST(NTPHelper, EmptyCallbackEndsAfterTheSuccessLog)
{
    SyslogCapture syslog;
    SetSynchronized(true);
    // An empty callback is not called, yet the poll still ends with the success log.
    NTPHelper::GetInstance()->PollingUtilSynchronized({});
    EXPECT_TRUE(syslog.WaitFor("Success to check ntp synchronize"));
}

TEST(NTPHelper, CallbackFailuresAreLoggedOnThePollingThread)
{
    SyslogCapture syslog;
    SetSynchronized(true);
    // A std::exception from the callback is caught on the polling thread and logged with its
    // what() text; any other thrown value is logged as an unknown error.
    NTPHelper::GetInstance()->PollingUtilSynchronized([] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(syslog.WaitFor("Failed to check ntp synchronized, error: boom."));
    NTPHelper::GetInstance()->PollingUtilSynchronized([] { throw 42; });
    EXPECT_TRUE(syslog.WaitFor("Failed to check ntp synchronized, unknown error."));
}

TEST(NTPHelper, PollingThreadHoldsTheInstance)
{
    // The instance must outlive a thread still polling when the process
    // exits, so the thread holds a reference of its own.
    SetSynchronized(false);
    std::promise<void> sleeping;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    // The first sleep blocks until released, so the polling thread is still alive while the use
    // count is read.
    TimeSeam::SetSleepHook([&](TimeSeam::Duration) {
        if (first.exchange(false)) {
            sleeping.set_value();
            released.wait();
            SetSynchronized(true);
        }
    });
    std::promise<void> called;
    NTPHelper::GetInstance()->PollingUtilSynchronized([&] { called.set_value(); });
    ASSERT_EQ(sleeping.get_future().wait_for(kBound), std::future_status::ready);
    EXPECT_GE(NTPHelper::GetInstance().use_count(), 3);  // the static, this copy and the thread's
    release.set_value();
    ASSERT_EQ(called.get_future().wait_for(kBound), std::future_status::ready);
    TimeSeam::Reset();
}

TEST(NTPHelper, PollingNeverClearsAFlagAlreadySeen)
{
    // The clock is seen synchronised while the polling thread sleeps, then
    // ntpd loses it: the thread's next check must not undo what was seen.
    const auto helper = NTPHelper::GetInstance();
    SetSynchronized(false);
    std::promise<void> sleeping;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<bool> seenInSecondWait;
    std::atomic<int> calls{0};
    TimeSeam::SetSleepHook([&](TimeSeam::Duration) {
        const int n = ++calls;
        if (n == 1) {
            sleeping.set_value();
            released.wait();
        } else if (n == 2) {
            // The polling thread checks in its second sleep that the value the main thread saw is
            // still cached although ntpd now says no.
            seenInSecondWait.set_value(helper->IsSynchronized());
            // Lets the next check succeed so the poll ends and calls the callback.
            SetSynchronized(true);
        }
    });
    std::promise<void> called;
    helper->PollingUtilSynchronized([&] { called.set_value(); });
    ASSERT_EQ(sleeping.get_future().wait_for(kBound), std::future_status::ready);
    SetSynchronized(true);
    // The main thread's call sees "yes" and caches it.
    EXPECT_TRUE(helper->IsSynchronized());
    // ntpd loses synchronisation before the polling thread's next check.
    SetSynchronized(false);
    release.set_value();
    auto seen = seenInSecondWait.get_future();
    ASSERT_EQ(seen.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(seen.get());
    ASSERT_EQ(called.get_future().wait_for(kBound), std::future_status::ready);
    TimeSeam::Reset();
}

TEST(NTPHelper, SynchronizedIsCachedOnceSeen)
{
    const auto helper = NTPHelper::GetInstance();
    EXPECT_FALSE(helper->IsSynchronized());  // no status yet
    SetSynchronized(false);
    EXPECT_FALSE(helper->IsSynchronized());
    // The first "yes" is the value that gets cached; from then on IsSynchronized stays true.
    SetSynchronized(true);
    EXPECT_TRUE(helper->IsSynchronized());
    SetSynchronized(false);
    EXPECT_TRUE(helper->IsSynchronized());     // cached: ntpd is not asked again
    EXPECT_FALSE(helper->IsNTPSynchronized());  // the direct question still asks
}

}  // namespace
