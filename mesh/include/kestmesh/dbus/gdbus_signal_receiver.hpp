#pragma once
// Receives a service's signals: a proxy with the signal handlers connected and
// a GLib main loop on the global default context that runs, on the calling
// thread, until StopReceiving.
//
// The loop handle is shared with stopping threads under a mutex. A stop never
// quits the loop directly: GLib forgets a quit that comes before the loop
// runs, so the stop attaches a one-shot source that quits the loop from inside
// it; the source holds its own reference to the loop, so nothing freed is ever
// touched. A stop that comes while StartReceiving is still setting up (before
// there is a loop) is remembered and ends that start at once. A stop when
// nothing is being started or run does nothing.

#include <glib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestmesh/dbus/gdbus_proxy_wrapper.hpp"

namespace KEST::MESH::SDK::Dbus {

template <class ProxyType>
class GDBusSignalReceiver {
public:
    GDBusSignalReceiver(const std::string& bus_name, const std::string& object_path, GBusType bus_type,
                        GDBusProxyConstructor<ProxyType> constructor)
        : bus_name_(bus_name), object_path_(object_path), bus_type_(bus_type), constructor_(constructor)
    {
    }
    GDBusSignalReceiver(const GDBusSignalReceiver&) = delete;
    GDBusSignalReceiver& operator=(const GDBusSignalReceiver&) = delete;

    // Makes a new proxy with these handlers (the previous one is released) and
    // blocks in a new main loop until StopReceiving. One start at a time.
    void StartReceiving(const GDBusSignalHandlerTable& handlers, void* user_data)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            starting_ = true;
            stop_pending_ = false;
        }
        GMainLoop* loop = nullptr;
        try {
            // A failed start keeps the previous proxy.
            wrapper_ = std::make_shared<GDBusProxyBusWrapper<ProxyType>>(
                bus_name_, object_path_, bus_type_, G_DBUS_PROXY_FLAGS_NONE, constructor_, user_data, handlers);
            loop = g_main_loop_new(nullptr, FALSE);
            if (loop == nullptr) {
                throw Exception::RuntimeException(KEST_MESH_LOCATION, "Fail to create the gmain loop");
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            starting_ = false;
            stop_pending_ = false;
            throw;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            starting_ = false;
            if (stop_pending_) {
                stop_pending_ = false;
                g_main_loop_unref(loop);
                return;
            }
            loop_ = loop;
        }
        g_main_loop_run(loop);
        {
            // Quit sources of further stops would otherwise wait in the
            // shared context for whoever runs it next.
            const std::lock_guard<std::mutex> lock(mutex_);
            loop_ = nullptr;
            for (GSource* source : quit_sources_) {
                g_source_destroy(source);
                g_source_unref(source);
            }
            quit_sources_.clear();
        }
        g_main_loop_unref(loop);
    }

    // Ends a running or starting StartReceiving; callable from any thread,
    // also from a handler on the receiving thread.
    void StopReceiving()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (loop_ != nullptr) {
            quit_sources_.reserve(quit_sources_.size() + 1);
            GSource* source = g_idle_source_new();
            g_source_set_callback(source, &QuitLoop, g_main_loop_ref(loop_),
                                  reinterpret_cast<GDestroyNotify>(&g_main_loop_unref));
            g_source_attach(source, g_main_loop_get_context(loop_));
            quit_sources_.push_back(source);
        } else if (starting_) {
            stop_pending_ = true;
        }
    }

private:
    static gboolean QuitLoop(gpointer loop)
    {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    std::string bus_name_;
    std::string object_path_;
    GBusType bus_type_;
    GDBusProxyConstructor<ProxyType> constructor_;
    std::shared_ptr<GDBusProxyBusWrapper<ProxyType>> wrapper_;
    GMainLoop* loop_ = nullptr;           // the running loop, under mutex_
    std::vector<GSource*> quit_sources_;  // attached by stops, under mutex_

    std::mutex mutex_;
    bool starting_ = false;
    bool stop_pending_ = false;
};

}  // namespace KEST::MESH::SDK::Dbus
