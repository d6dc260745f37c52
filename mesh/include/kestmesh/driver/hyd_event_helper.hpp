#pragma once
// Receives hyd's topology events (a satellite joined or left the hyd network,
// hyd restarted) from the Wi-Fi SON event channel on a thread of its own and
// hands them to the callbacks the mesh daemon sets. Data events are logged.
//
// The callbacks run on the event thread, one at a time, in event order, with
// thread cancellation off; an exception a callback lets escape is logged and
// the loop goes on. Set the slots (directly or with the setters, which refuse
// an empty function) before StartLoop and leave them alone until StopLoop has
// returned.

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "kestmesh/mac.hpp"

namespace KEST::MESH::SDK::Driver {

class HYDEventHelper {
public:
    using ReJoinCallback = std::function<void(Mac, bool)>;  // RE's MAC, distant neighbour
    using ReLeaveCallback = std::function<void(Mac)>;
    using SpareCallback = std::function<void()>;
    using HydRestartCallback = std::function<void()>;

    // Result of Loop when the event socket failed.
    static constexpr int kLoopSocketError = 2;

    HYDEventHelper();
    // Closes the channel; a loop still running is stopped first.
    virtual ~HYDEventHelper();
    HYDEventHelper(const HYDEventHelper&) = delete;
    HYDEventHelper& operator=(const HYDEventHelper&) = delete;

    // Opens and registers the event channel: 0, or -1.
    int Initialize();
    // Deregisters and closes the channel if it is open.
    void DeInitialize();
    // Opens the channel when needed and starts the event thread: 0 or -1. A
    // thread whose loop ended by itself is joined first; -1 while a loop is
    // still running.
    int StartLoop();
    // Cancels and joins the event thread (or joins one that ended by itself)
    // and closes the channel.
    void StopLoop();
    // The event loop; returns kLoopSocketError when the socket failed.
    int Loop();
    // Thread entry: runs Loop of the helper, closes its channel when the
    // socket failed. Always null.
    static void* LoopTask(void* helper);

    // 0, or -1 (nothing stored) for an empty function.
    int SetReJoinCallback(ReJoinCallback cb);
    int SetReLeaveCallback(ReLeaveCallback cb);
    int SetHydRestartCallback(HydRestartCallback cb);

    bool IsInitialized() const { return is_initialized.load(); }

    std::shared_ptr<ReJoinCallback> re_join_cb;
    std::shared_ptr<ReLeaveCallback> re_leave_cb;
    // Held and released with the helper; no event calls them.
    std::shared_ptr<SpareCallback> spare_cb1;
    std::shared_ptr<SpareCallback> spare_cb2;
    std::shared_ptr<HydRestartCallback> hyd_restart_cb;

private:
    void DeInitializeLocked();
    // Runs a callback, keeping anything it throws inside the loop.
    template <typename Fn>
    void Call(const char* what, Fn&& fn);

    std::atomic<bool> is_initialized{false};
    int event_fd = -1;
    pthread_t thread{};
    // Serialises opening and closing the channel between the owner and the
    // event thread, which closes it itself when the socket fails.
    std::mutex channel_mutex;
    bool thread_started = false;            // a thread was started and not yet joined
    std::atomic<bool> loop_ended{false};    // that thread's loop has returned
};

}  // namespace KEST::MESH::SDK::Driver
