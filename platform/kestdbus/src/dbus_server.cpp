#include "kestdbus/dbus_server.hpp"

#include <syslog.h>

#include <stdexcept>

#include "kest/src_path.hpp"

namespace kest::dbus {

namespace {

// Owns a GError for the length of one call.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error != nullptr) g_error_free(error);
    }
    std::string Text() const { return error != nullptr ? error->message : "unknown error"; }
};

// Pushes a main context as the thread default for one scope.
class ThreadDefaultContext {
public:
    explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

private:
    GMainContext* context_;
};

}  // namespace

void GVariantBuilderFree::operator()(void* builder) const noexcept {
    if (builder != nullptr) g_variant_builder_unref(static_cast<GVariantBuilder*>(builder));
}

DbusServer::DbusServer(const std::string& name, const std::string& path, GBusType bus_type,
                       void* (*skeleton_new)(), const std::vector<MethodInfo>& methods)
    : name_(name), path_(path) {
    try {
        if (!g_dbus_is_name(name_.c_str()) || g_dbus_is_unique_name(name_.c_str())) {
            throw std::runtime_error("Invalid dbus name: " + name_);
        }
        if (!g_variant_is_object_path(path_.c_str())) throw std::runtime_error("Invalid dbus object path: " + path_);
        if (skeleton_new == nullptr) throw std::runtime_error("No skeleton constructor for " + name_);

        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);

        void* object = skeleton_new();
        if (object == nullptr || !G_IS_DBUS_INTERFACE_SKELETON(object)) {
            if (object != nullptr && G_IS_OBJECT(object)) g_object_unref(object);
            throw std::runtime_error("Skeleton constructor did not make an interface skeleton");
        }
        skeleton_ = G_DBUS_INTERFACE_SKELETON(object);

        for (const auto& method : methods) {
            guint signal_id = 0;
            GQuark detail = 0;
            if (method.callback == nullptr ||
                !g_signal_parse_name(method.signal_name.c_str(), G_OBJECT_TYPE(skeleton_), &signal_id, &detail,
                                     FALSE)) {
                throw std::runtime_error("Unknown dbus handler signal: " + method.signal_name);
            }
            handler_ids_.push_back(g_signal_connect(skeleton_, method.signal_name.c_str(), method.callback, this));
        }

        // Method calls are dispatched to the context that is the thread
        // default while the object is exported, and the name-owner callbacks
        // to the one current at g_bus_own_name: make both ours.
        ThreadDefaultContext scope(context_);
        ErrorHolder err;
        // A connection of our own: objects exported here cannot collide with
        // other users of the process's shared bus connection, and losing the
        // bus ends the loop through the name-loss path instead of killing
        // the process.
        gchar* address = g_dbus_address_get_for_bus_sync(bus_type, nullptr, &err.error);
        if (address == nullptr) throw std::runtime_error("Failed to find dbus address: " + err.Text());
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err.error);
        g_free(address);
        if (connection_ == nullptr) throw std::runtime_error("Failed to connect to dbus: " + err.Text());
        if (!g_dbus_interface_skeleton_export(skeleton_, connection_, path_.c_str(), &err.error)) {
            throw std::runtime_error("Failed to export dbus object " + path_ + ": " + err.Text());
        }
    } catch (...) {
        Release();
        throw;
    }
}

DbusServer::~DbusServer() { Release(); }

void DbusServer::Release() noexcept {
    if (owner_id_ != 0) {
        g_bus_unown_name(owner_id_);
        owner_id_ = 0;
    }
    if (skeleton_ != nullptr) {
        if (connection_ != nullptr && g_dbus_interface_skeleton_has_connection(skeleton_, connection_)) {
            g_dbus_interface_skeleton_unexport_from_connection(skeleton_, connection_);
        }
        for (gulong id : handler_ids_) g_signal_handler_disconnect(skeleton_, id);
        handler_ids_.clear();
        g_object_unref(skeleton_);
        skeleton_ = nullptr;
    }
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    if (context_ != nullptr) {
        // Run what the bus already queued for us (unowning, unexporting) so
        // that nothing refers to this object once it is gone. GDBus lets go
        // of the name-owner callbacks, which hold this object, only when it
        // calls their destroy notify from this context: wait for that, with
        // a bound in case the context was never iterated by anyone.
        const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        for (;;) {
            while (g_main_context_iteration(context_, FALSE)) {
            }
            if (!owner_callbacks_held_ || g_get_monotonic_time() >= give_up) break;
            g_usleep(1000);
        }
    }
    if (loop_ != nullptr) {
        g_main_loop_unref(loop_);
        loop_ = nullptr;
    }
    if (context_ != nullptr) {
        g_main_context_unref(context_);
        context_ = nullptr;
    }
}

void DbusServer::StartLoop() {
    ThreadDefaultContext scope(context_);
    // The name is asked for only here, once the derived service is fully
    // built: a client that waits for the name then finds a service that
    // answers, and a service whose construction fails never shows its name.
    // The request is sent at once; the answer comes through this loop.
    if (owner_id_ == 0 && !owner_callbacks_held_) {
        owner_callbacks_held_ = true;
        owner_id_ = g_bus_own_name_on_connection(connection_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 &DbusServer::NameAcquiredThunk, &DbusServer::NameLostThunk, this,
                                                 &DbusServer::OwnerReleasedThunk);
    }
    g_main_loop_run(loop_);
}

gboolean DbusServer::QuitThunk(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void DbusServer::StopLoop() {
    // Quit from inside the loop: a quit sent before the loop runs is then
    // not lost.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, &DbusServer::QuitThunk, g_main_loop_ref(loop_),
                          reinterpret_cast<GDestroyNotify>(&g_main_loop_unref));
    g_source_attach(source, context_);
    g_source_unref(source);
}

std::string DbusServer::GetName() const { return name_; }

std::string DbusServer::GetPath() const { return path_; }

GDBusInterfaceSkeleton* DbusServer::CheckAndGetDbusObj() const {
    if (skeleton_ == nullptr) throw std::runtime_error("dbus object is not exported");
    return skeleton_;
}

void DbusServer::OnNameAcquired(GDBusConnection* /*connection*/) {
    syslog(LOG_INFO, "%s:%d Acquired dbus name [%s].", KEST_SRC, __LINE__, name_.c_str());
}

void DbusServer::OnMethodCallbackError(const DbusError& error, const std::string& method) const {
    syslog(LOG_ERR, "%s:%d Failed to run dbus method [%s], code: %d, error: %s", KEST_SRC, __LINE__, method.c_str(),
           error.code().value(), error.what());
}

void DbusServer::OnMethodCallbackError(const std::exception& error, const std::string& method) const {
    syslog(LOG_ERR, "%s:%d Failed to run dbus method [%s], error: %s", KEST_SRC, __LINE__, method.c_str(),
           error.what());
}

void DbusServer::NameAcquiredThunk(GDBusConnection* connection, const gchar* /*name*/, gpointer self) {
    auto* server = static_cast<DbusServer*>(self);
    try {
        server->OnNameAcquired(connection);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to handle acquired dbus name [%s], error: %s", KEST_SRC, __LINE__,
               server->name_.c_str(), e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to handle acquired dbus name [%s], unknown error.", KEST_SRC, __LINE__,
               server->name_.c_str());
    }
}

void DbusServer::OwnerReleasedThunk(gpointer self) { static_cast<DbusServer*>(self)->owner_callbacks_held_ = false; }

void DbusServer::NameLostThunk(GDBusConnection* connection, const gchar* /*name*/, gpointer self) {
    auto* server = static_cast<DbusServer*>(self);
    syslog(LOG_ERR, "%s:%d Lost dbus name [%s]%s, stop main loop.", KEST_SRC, __LINE__, server->name_.c_str(),
           connection == nullptr ? " (no bus connection)" : "");
    g_main_loop_quit(server->loop_);
}

}  // namespace kest::dbus
