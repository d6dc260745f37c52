#pragma once
// One GDBus proxy of a generated binding, with the GObject signal handlers
// connected to it, and the invocation of one synchronous call on it that sorts
// the call's GError into an error code of the caller's domain or an exception.

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Dbus {

// A generated synchronous proxy constructor for a bus.
template <class ProxyType>
using GDBusProxyConstructor = ProxyType* (*)(GBusType, GDBusProxyFlags, const gchar*, const gchar*, GCancellable*,
                                             GError**);

// One generated synchronous call with its arguments bound: nonzero on success.
template <class ProxyType>
using GDBusCallFunction = std::function<int(ProxyType*, GCancellable*, GError**)>;

// GObject signal name of the proxy to its callback.
using GDBusSignalHandlerTable = std::map<std::string, void (*)()>;

template <class ProxyType>
class GDBusProxyBusWrapper {
public:
    // Makes the proxy and connects the handlers with `user_data`; throws on
    // any failure, leaving nothing connected and no proxy behind.
    GDBusProxyBusWrapper(const std::string& bus_name, const std::string& object_path, GBusType bus_type,
                         GDBusProxyFlags flags, GDBusProxyConstructor<ProxyType> constructor, void* user_data,
                         GDBusSignalHandlerTable handlers);
    ~GDBusProxyBusWrapper();
    GDBusProxyBusWrapper(const GDBusProxyBusWrapper&) = delete;
    GDBusProxyBusWrapper& operator=(const GDBusProxyBusWrapper&) = delete;

    // True when the call succeeded. False when it failed with an error of
    // `expected_domain`, whose code is then stored in `error_code`. Every other
    // failure throws: GDBusServiceUnknownError when the bus knows no owner of
    // the name, Exception::RuntimeException otherwise.
    bool InvokeMethod(const GDBusCallFunction<ProxyType>& call, unsigned int expected_domain, int& error_code);

    ProxyType* GetProxy() const { return proxy_; }

private:
    void DisconnectAll();

    std::map<std::string, unsigned long> handler_ids_;
    ProxyType* proxy_ = nullptr;
};

template <class ProxyType>
GDBusProxyBusWrapper<ProxyType>::GDBusProxyBusWrapper(const std::string& bus_name, const std::string& object_path,
                                                      GBusType bus_type, GDBusProxyFlags flags,
                                                      GDBusProxyConstructor<ProxyType> constructor, void* user_data,
                                                      GDBusSignalHandlerTable handlers)
{
    if (bus_type != G_BUS_TYPE_SYSTEM) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION, "Dbus bus type not implemented");
    }
    GError* error = nullptr;
    proxy_ = constructor(bus_type, flags, bus_name.c_str(), object_path.c_str(), nullptr, &error);
    if (proxy_ == nullptr) {
        const std::string message = error != nullptr ? error->message : "";
        g_clear_error(&error);
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Fail to create gdbus proxy object: [" + message + "]");
    }
    g_clear_error(&error);
    try {
        for (const auto& [signal, callback] : handlers) {
            const unsigned long id = g_signal_connect_data(proxy_, signal.c_str(), G_CALLBACK(callback), user_data,
                                                           nullptr, static_cast<GConnectFlags>(0));
            if (id == 0) {
                throw Exception::RuntimeException(KEST_MESH_LOCATION, "Fail to connect signal [" + signal + "]");
            }
            handler_ids_[signal] = id;
        }
    } catch (...) {
        DisconnectAll();
        g_object_unref(proxy_);
        throw;
    }
}

template <class ProxyType>
GDBusProxyBusWrapper<ProxyType>::~GDBusProxyBusWrapper()
{
    DisconnectAll();
    g_object_unref(proxy_);
}

template <class ProxyType>
void GDBusProxyBusWrapper<ProxyType>::DisconnectAll()
{
    for (const auto& [signal, id] : handler_ids_) {
        g_signal_handler_disconnect(proxy_, id);
    }
    handler_ids_.clear();
}

template <class ProxyType>
bool GDBusProxyBusWrapper<ProxyType>::InvokeMethod(const GDBusCallFunction<ProxyType>& call,
                                                   unsigned int expected_domain, int& error_code)
{
    GError* error = nullptr;
    try {
        if (call(proxy_, nullptr, &error) != 0) {
            g_clear_error(&error);
            return true;
        }
        if (error == nullptr) {
            throw Exception::RuntimeException(KEST_MESH_LOCATION, "Method invocation failed but no GError returned");
        }
        const auto detail = [&error] {
            return "[" + std::to_string(error->code) + "][" + (error->message != nullptr ? error->message : "") + "]";
        };
        if (!g_dbus_error_is_remote_error(error)) {
            throw Exception::RuntimeException(KEST_MESH_LOCATION, "Local dbus error received: " + detail());
        }
        if (!g_dbus_error_strip_remote_error(error)) {
            gchar* remote_name = g_dbus_error_get_remote_error(error);
            const std::string name_text = remote_name != nullptr ? "errName: [" + std::string(remote_name) + "]"
                                                                 : "fail to extract dbus error name";
            g_free(remote_name);
            throw Exception::RuntimeException(KEST_MESH_LOCATION,
                                              "Fail to strip remote GError: " + detail() + ", " + name_text);
        }
        if (error->domain == G_DBUS_ERROR) {
            if (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN) {
                throw GDBusServiceUnknownError(KEST_MESH_LOCATION, "Target service not found: " + detail());
            }
            throw Exception::RuntimeException(KEST_MESH_LOCATION,
                                              "DBus bus-related-domain error received: " + detail());
        }
        if (error->domain == expected_domain) {
            error_code = error->code;
            g_clear_error(&error);
            return false;
        }
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Unmatched domain error received: " + detail());
    } catch (...) {
        g_clear_error(&error);
        throw;
    }
}

}  // namespace KEST::MESH::SDK::Dbus
