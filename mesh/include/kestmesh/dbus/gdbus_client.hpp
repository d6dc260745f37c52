#pragma once
// The client side of one D-Bus service: one proxy at a time, calls serialised
// through one mutex, and a new proxy once the bus reports that the service has
// no owner (a proxy keeps calling the owner it knew, which is gone for good
// once the service restarts).

#include <memory>
#include <mutex>
#include <string>

#include "kestmesh/dbus/gdbus_proxy_wrapper.hpp"

namespace KEST::MESH::SDK::Dbus {

template <class ProxyType>
class GDBusClient {
public:
    // Makes the first proxy; its failure propagates.
    GDBusClient(const std::string& bus_name, const std::string& object_path, GBusType bus_type,
                GDBusProxyConstructor<ProxyType> constructor)
        : bus_name_(bus_name),
          object_path_(object_path),
          bus_type_(bus_type),
          constructor_(constructor),
          wrapper_(MakeWrapper())
    {
    }
    GDBusClient(const GDBusClient&) = delete;
    GDBusClient& operator=(const GDBusClient&) = delete;

    // As GDBusProxyBusWrapper::InvokeMethod, one call at a time. When the
    // service has no owner the proxy is renewed and the call fails with
    // Exception::RuntimeException; it is not repeated, the next call uses the
    // new proxy. Should the renewal fail, its exception propagates and the old
    // proxy stays.
    bool InvokeMethod(const GDBusCallFunction<ProxyType>& call, unsigned int expected_domain, int& error_code)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        try {
            return wrapper_->InvokeMethod(call, expected_domain, error_code);
        } catch (const GDBusServiceUnknownError&) {
            wrapper_ = MakeWrapper();
            throw Exception::RuntimeException(KEST_MESH_LOCATION, "Target service does not exist, proxy renewed");
        }
    }

private:
    std::shared_ptr<GDBusProxyBusWrapper<ProxyType>> MakeWrapper() const
    {
        return std::make_shared<GDBusProxyBusWrapper<ProxyType>>(bus_name_, object_path_, bus_type_,
                                                                 G_DBUS_PROXY_FLAGS_NONE, constructor_, nullptr,
                                                                 GDBusSignalHandlerTable{});
    }

    std::string bus_name_;
    std::string object_path_;
    GBusType bus_type_;
    GDBusProxyConstructor<ProxyType> constructor_;
    std::mutex mutex_;
    std::shared_ptr<GDBusProxyBusWrapper<ProxyType>> wrapper_;
};

}  // namespace KEST::MESH::SDK::Dbus
