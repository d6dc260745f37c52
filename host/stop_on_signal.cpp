/*
 * Catches SIGTERM and SIGINT with GLib signal sources on a private context run by its own thread.
 * Each signal becomes a recorded signal number plus a call of the attached stop function. Attach,
 * Signal and Stop share stop_ and signal_ under mutex_, so a signal that arrives before Attach is
 * replayed when a function is attached. Destruction quits the thread's loop from inside its own
 * context, joins the thread, then removes the sources.
 */
#include "stop_on_signal.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <syslog.h>

#include <cstring>

#include "kest/src_path.hpp"

namespace KEST::Wifi::Host {

namespace {

// What one signal source needs: the watcher and the signal it stands for.
struct SourceData {
    StopOnSignal* watcher;
    int signal;
};

constexpr int kSignals[] = {SIGTERM, SIGINT};

}  // namespace

StopOnSignal::StopOnSignal() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    for (int signal : kSignals) {
        // Installs GLib's own handler, which only wakes this context up.
        GSource* source = g_unix_signal_source_new(signal);
        // The destroy notify frees the SourceData when the source is destroyed in the destructor.
        g_source_set_callback(source, &StopOnSignal::OnSignal, new SourceData{this, signal},
                              [](gpointer data) { delete static_cast<SourceData*>(data); });
        g_source_attach(source, context_);
        sources_.push_back(source);
    }
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

StopOnSignal::~StopOnSignal() {
    // The idle source runs g_main_loop_quit inside the loop's own thread, so the join below
    // returns once that loop has ended.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    // Destroying the last source of a signal gives it back its default
    // action.
    for (GSource* source : sources_) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void StopOnSignal::Attach(std::function<void()> stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = std::move(stop);
    // stop_ runs while mutex_ is held, so the stop function must not call Attach or Signal, or it
    // would block on the same mutex.
    if (stop_ && signal_ != 0) stop_();
}

int StopOnSignal::Signal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signal_;
}

gboolean StopOnSignal::OnSignal(gpointer data) {
    const auto* source = static_cast<const SourceData*>(data);
    source->watcher->Stop(source->signal);
    // The source stays attached, so a repeated signal calls Stop again.
    return G_SOURCE_CONTINUE;
}

void StopOnSignal::Stop(int signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first signal is recorded and logged. Later ones still call the stop function again.
    if (signal_ == 0) {
        signal_ = signal;
        syslog(LOG_INFO, "%s:%d Received signal %s, stopping the Wi-Fi service.", KEST_SRC, __LINE__,
               strsignal(signal));
    }
    if (stop_) stop_();
}

}  // namespace KEST::Wifi::Host
