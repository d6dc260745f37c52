/*
 * Receives hyd topology events from the wifison event channel on a pthread and hands them to the
 * registered callbacks. Initialize opens the channel and registers both event groups. StartLoop
 * opens the channel if needed and starts LoopTask, which runs Loop until it is cancelled or hits a
 * socket error; after a socket error it closes the channel itself and sets loop_ended. StopLoop
 * cancels or reaps the thread and then closes the channel, and channel_mutex guards every open and
 * close. RE join, RE leave and hyd restart events reach their callbacks; data events are only
 * logged.
 */
#include "kestmesh/driver/hyd_event_helper.hpp"

#include <cxxabi.h>
#include <syslog.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "kest/src_path.hpp"
#include "kestmesh/utils/utils.hpp"
#include "qca_wifison_ext/wifison_event.h"

namespace KEST::MESH::SDK::Driver {

namespace {

// Each event's data starts with the peer's 6-byte MAC, and any payload follows it.
constexpr int kMacLength = 6;
// The data log line shows at most this many characters: "%02x:" per byte.
constexpr std::size_t kDataTextMax = 1482;

// Registration groups of the channel: both carry the topology events.
constexpr int kEventGroups[] = {0, 1};

Mac MacOf(const wifison_event_t& event)
{
    std::string text;
    // Formats the MAC bytes at the start of event.data as text, and the Mac is built from that
    // text.
    Mac::MacToStr(event.data, text);
    return Mac(text);
}

}  // namespace

HYDEventHelper::HYDEventHelper() = default;

HYDEventHelper::~HYDEventHelper()
{
    // A thread still running would use the helper after it is gone.
    if (thread_started) {
        // StopLoop both ends the thread and closes the channel, so nothing else is left to do.
        StopLoop();
        return;
    }
    std::lock_guard<std::mutex> lock(channel_mutex);
    DeInitializeLocked();
}

int HYDEventHelper::Initialize()
{
    std::lock_guard<std::mutex> lock(channel_mutex);
    // The channel is one per process: opening it again would fail and close
    // the one already open.
    if (event_fd != -1) return 0;
    event_fd = wifison_event_init();
    if (event_fd == -1) {
        syslog(LOG_ERR, "%s:%d Failed to init wifison event, fd:%d", KEST_SRC, __LINE__, event_fd);
        // With event_fd still -1 this only clears is_initialized.
        DeInitializeLocked();
        return -1;
    }
    // Registration results are not checked; the helper counts as initialized once the channel is
    // open.
    for (const int group : kEventGroups) wifison_event_register(group);
    is_initialized = true;
    return 0;
}

void HYDEventHelper::DeInitialize()
{
    std::lock_guard<std::mutex> lock(channel_mutex);
    DeInitializeLocked();
}

void HYDEventHelper::DeInitializeLocked()
{
    // Deregisters and closes only an open channel, so a second call just clears the flag.
    if (event_fd != -1) {
        for (const int group : kEventGroups) wifison_event_deregister(group);
        wifison_event_deinit();
        event_fd = -1;
    }
    is_initialized = false;
}

int HYDEventHelper::StartLoop()
{
    if (thread_started) {
        if (!loop_ended) {
            syslog(LOG_ERR, "%s:%d HYD event thread is already running", KEST_SRC, __LINE__);
            return -1;
        }
        // The loop ended by itself after a socket failure: reap it first.
        Utils::WaitPThreadJoin(&thread, nullptr);
        thread_started = false;
    }
    // After a socket error LoopTask has closed the channel and cleared is_initialized, so a
    // restart opens the channel again here.
    if (!is_initialized && Initialize() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to init HYDEventHelper", KEST_SRC, __LINE__);
        return -1;
    }
    // Cleared before the thread exists, so StopLoop can't mistake the end of an earlier run for
    // the end of this one.
    loop_ended = false;
    if (Utils::CreatePThread(&thread, &HYDEventHelper::LoopTask, this, false, Utils::kLoopStackSize) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to create HYD event thread", KEST_SRC, __LINE__);
        return -1;
    }
    thread_started = true;
    return 0;
}

void HYDEventHelper::StopLoop()
{
    if (thread_started) {
        // A loop that has already ended only needs joining; a running loop is cancelled at its
        // wait and then joined.
        if (loop_ended) {
            Utils::WaitPThreadJoin(&thread, nullptr);
        } else if (pthread_cancel(thread) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to cancel hyd event thread", KEST_SRC, __LINE__);
        } else {
            void* result = nullptr;
            const int joined = pthread_join(thread, &result);
            // A loop that ended by itself just before the cancel is no fault.
            if (joined != 0 || (result != PTHREAD_CANCELED && !loop_ended)) {
                syslog(LOG_ERR, "%s:%d HYD event thread is not cancelled", KEST_SRC, __LINE__);
            }
        }
        // Cleared even when the cancel fails.
        thread_started = false;
    }
    // The channel is closed only after the thread is gone, under the same lock that LoopTask's
    // close takes.
    std::lock_guard<std::mutex> lock(channel_mutex);
    if (event_fd != -1) DeInitializeLocked();
}

void* HYDEventHelper::LoopTask(void* helper)
{
    auto* self = static_cast<HYDEventHelper*>(helper);
    if (self != nullptr) {
        if (self->Loop() == kLoopSocketError) {
            int old = 0;
            // Cancellation is off while the channel closes after a socket error, so the lock and
            // the close are never cut short.
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
            self->DeInitialize();
            pthread_setcancelstate(old, nullptr);
        }
        // Set last: once StopLoop or StartLoop sees it, only a join remains.
        self->loop_ended = true;
    }
    return nullptr;
}

template <typename Fn>
void HYDEventHelper::Call(const char* what, Fn&& fn)
{
    try {
        // A callback that throws is logged, and the loop keeps running.
        std::forward<Fn>(fn)();
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Callback of %s event failed: %s", KEST_SRC, __LINE__, what, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Callback of %s event failed", KEST_SRC, __LINE__, what);
    }
}

int HYDEventHelper::Loop()
{
    // Cancellation acts only inside the wait: a callback or a log line is
    // never cut short, and no lock is held when the thread ends.
    int entryState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &entryState);
    wifison_event_t event{};
    for (;;) {
        pthread_setcancelstate(entryState, nullptr);
        const int ready = wifison_event_wait_readable();
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        // A failed wait is retried; only a socket error from get ends the loop.
        if (ready < 0) {
            syslog(LOG_DEBUG, "%s:%d Ignored, continue waiting hyd event", KEST_SRC, __LINE__);
            continue;
        }
        const int got = wifison_event_get(&event);
        if (got == WIFISON_EVENT_SOCKET_ERROR) {
            syslog(LOG_ERR, "%s:%d HYD event socket error", KEST_SRC, __LINE__);
            pthread_setcancelstate(entryState, nullptr);
            return kLoopSocketError;
        }
        // Other get results are dropped, as are unknown event types below.
        if (got != WIFISON_EVENT_OK) continue;

        const unsigned char* d = event.data;
        switch (event.type) {
            case WIFISON_EVENT_RE_JOIN: {
                // The byte after the MAC marks a distant (non-zero) or a direct neighbour.
                const bool distant = d[kMacLength] != 0;
                syslog(LOG_DEBUG, "%s:%d RE MAC %x:%x:%x:%x:%x:%x join as %s", KEST_SRC, __LINE__, d[0], d[1], d[2],
                       d[3], d[4], d[5], distant ? "Distant Neighbor" : "Direct Neighbor");
                // Callbacks run on this thread with cancellation off, so a cancel waits until a
                // callback in progress returns.
                if (re_join_cb) Call("RE join", [&] { (*re_join_cb)(MacOf(event), distant); });
                break;
            }
            case WIFISON_EVENT_RE_LEAVE:
                syslog(LOG_DEBUG, "%s:%d RE MAC %x:%x:%x:%x:%x:%x leave", KEST_SRC, __LINE__, d[0], d[1], d[2], d[3],
                       d[4], d[5]);
                if (re_leave_cb) Call("RE leave", [&] { (*re_leave_cb)(MacOf(event)); });
                break;
            case WIFISON_EVENT_DATA: {
                syslog(LOG_DEBUG, "%s:%d Receive data from MAC %x:%x:%x:%x:%x:%x len:%d \n", KEST_SRC, __LINE__, d[0],
                       d[1], d[2], d[3], d[4], d[5], event.len - kMacLength);
                // Each payload byte adds three chars: bytes 0x0a and 0xff give "0a:ff:". The loop
                // also stops at the end of the event's data buffer. text has one extra zeroed
                // char, so it stays terminated when the cap is hit.
                char text[kDataTextMax + 1] = {};
                std::size_t used = 0;
                const int payload = event.len - kMacLength;
                for (int i = 0; i < payload && kMacLength + i < WIFISON_EVENT_DATA_LEN; ++i) {
                    char item[4];
                    std::snprintf(item, sizeof(item), "%02x:", d[kMacLength + i]);
                    for (int k = 0; k < 3 && used < kDataTextMax; ++k) text[used++] = item[k];
                    if (used >= kDataTextMax) break;
                }
                syslog(LOG_DEBUG, "%s:%d Data: %s", KEST_SRC, __LINE__, text);
                break;
            }
            case WIFISON_EVENT_HYD_RESTART:
                syslog(LOG_DEBUG,
                       "%s:%d HYD restart, td database information is dispeer (RE maybe leave and wait for new "
                       "Database update)",
                       KEST_SRC, __LINE__);
                if (hyd_restart_cb) Call("hyd restart", [&] { (*hyd_restart_cb)(); });
                break;
            default:
                break;
        }
    }
}

int HYDEventHelper::SetReJoinCallback(ReJoinCallback cb)
{
    // An empty function is refused with -1; a valid one replaces any earlier callback.
    if (!cb) return -1;
    re_join_cb = std::make_shared<ReJoinCallback>(std::move(cb));
    return 0;
}

int HYDEventHelper::SetReLeaveCallback(ReLeaveCallback cb)
{
    if (!cb) return -1;
    re_leave_cb = std::make_shared<ReLeaveCallback>(std::move(cb));
    return 0;
}

int HYDEventHelper::SetHydRestartCallback(HydRestartCallback cb)
{
    if (!cb) return -1;
    hyd_restart_cb = std::make_shared<HydRestartCallback>(std::move(cb));
    return 0;
}

}  // namespace KEST::MESH::SDK::Driver
