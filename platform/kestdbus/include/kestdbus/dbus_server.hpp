#pragma once
// Base class of a D-Bus service object: exports one generated GDBus interface
// skeleton on a bus, owns the service's bus name and runs the GLib main loop
// on which the skeleton's method handlers are called.
//
// Threads: the constructor connects to the bus and exports the skeleton; every
// method handler, OnNameAcquired and the name-loss handling run on the thread
// that calls StartLoop, inside a main context private to this object. StopLoop
// and CheckAndGetDbusObj may be called from any thread. No exception thrown by
// an override ever reaches GLib: the base class catches and logs it.
//
// Name loss: when the bus name cannot be owned, or is lost later (another
// owner, bus gone), the loss is logged at LOG_ERR and the main loop ends, so
// StartLoop returns and the hosting program can exit and be restarted.

#include <gio/gio.h>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "kestdbus/dbus_error.hpp"
#include "kestdbus/gvariant_builder_free.hpp"

namespace kest::dbus {

class DbusServer {
public:
    struct MethodInfo {
        // GObject handler signal of the generated skeleton, e.g. "handle_get_networks".
        std::string signal_name;
        // Handler with the signal's signature; receives the server as user data.
        GCallback callback;
    };

    // Connects to the bus, creates the skeleton with skeleton_new, connects
    // every method's callback and exports the skeleton at path. The name is
    // owned from the first StartLoop on, when the derived service stands.
    // Throws std::runtime_error when the bus cannot be reached, the skeleton
    // cannot be made or exported, or a handler signal does not exist.
    DbusServer(const std::string& name, const std::string& path, GBusType bus_type, void* (*skeleton_new)(),
               const std::vector<MethodInfo>& methods);
    DbusServer(const DbusServer&) = delete;
    DbusServer& operator=(const DbusServer&) = delete;

    virtual ~DbusServer();

    // Starts owning the name (first call) and runs the main loop on the
    // calling thread until StopLoop (or name loss).
    virtual void StartLoop();
    // Ends the main loop; safe from any thread, also before StartLoop runs
    // (not from a signal handler: use a GLib unix-signal source or a thread).
    virtual void StopLoop();

    virtual std::string GetName() const;
    virtual std::string GetPath() const;

    // The exported interface skeleton, for the generated emit operations.
    virtual GDBusInterfaceSkeleton* CheckAndGetDbusObj() const;

    // Called from the main loop once the bus name is owned. Overrides call
    // the base version first.
    virtual void OnNameAcquired(GDBusConnection* connection);

    // Called by method handlers before they send an error reply.
    virtual void OnMethodCallbackError(const DbusError& error, const std::string& method) const;
    virtual void OnMethodCallbackError(const std::exception& error, const std::string& method) const;

private:
    static void NameAcquiredThunk(GDBusConnection* connection, const gchar* name, gpointer self);
    static void NameLostThunk(GDBusConnection* connection, const gchar* name, gpointer self);
    static gboolean QuitThunk(gpointer loop);
    static void OwnerReleasedThunk(gpointer self);
    void Release() noexcept;

    std::string name_;
    std::string path_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    GDBusInterfaceSkeleton* skeleton_ = nullptr;
    std::vector<gulong> handler_ids_;
    guint owner_id_ = 0;
    // True from g_bus_own_name until GDBus drops the callbacks' user data.
    std::atomic<bool> owner_callbacks_held_{false};
};

}  // namespace kest::dbus
