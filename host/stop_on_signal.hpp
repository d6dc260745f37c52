#pragma once
// Ends the service's main loop when the process receives SIGTERM or SIGINT.
//
// The signals are taken by GLib unix-signal sources on a main context of
// their own, run by a thread of this object: no work happens in a signal
// handler, and the service's loop, which runs in a private context of the
// server, is asked to end through its thread-safe StopLoop. A signal that
// arrives before the service exists (its construction starts hostapd and can
// take a while) is kept and ends the loop as soon as the service is attached.
#include <glib.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace KEST::Wifi::Host {

class StopOnSignal {
public:
    // Takes SIGTERM and SIGINT from now on.
    StopOnSignal();
    // Gives the signals back to their default action and joins the thread.
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // The call that ends the service's loop (its StopLoop); run once for a
    // signal that came before. Detach with an empty function before the
    // service is destroyed.
    void Attach(std::function<void()> stop);

    // The signal that asked for the stop, 0 when none came.
    int Signal() const;

private:
    static gboolean OnSignal(gpointer self_and_signal);
    void Stop(int signal);

    mutable std::mutex mutex_;
    std::function<void()> stop_;
    int signal_ = 0;

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<GSource*> sources_;
    std::thread thread_;
};

}  // namespace KEST::Wifi::Host
