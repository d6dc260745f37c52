#include "kestmesh/dbus/mesh_gdbus_client.hpp"

#include <syslog.h>

#include <exception>

namespace KEST::MESH::SDK::Dbus {

MeshGDBusSignalReceiver::MeshGDBusSignalReceiver(const std::string& bus_name, const std::string& object_path)
    : receiver_(bus_name, object_path, G_BUS_TYPE_SYSTEM, &gdbus_mesh_proxy_new_for_bus_sync)
{
}

void MeshGDBusSignalReceiver::SetDummyHandler(const std::function<void()>& handler)
{
    dummy_handler_ = [handler](_gdbusMesh*) { handler(); };
    handlers_["dummy-signal"] = reinterpret_cast<void (*)()>(&MeshGDBusSignalReceiver::InvokeDummyHandler);
}

void MeshGDBusSignalReceiver::StartReceiving()
{
    receiver_.StartReceiving(handlers_, &dummy_handler_);
}

void MeshGDBusSignalReceiver::StopReceiving()
{
    receiver_.StopReceiving();
}

gboolean MeshGDBusSignalReceiver::InvokeDummyHandler(_gdbusMesh* proxy, gpointer user_data)
{
    try {
        (*static_cast<std::function<void(_gdbusMesh*)>*>(user_data))(proxy);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unhandled non-stanard exception", KEST_SRC, __LINE__);
    }
    return TRUE;
}

}  // namespace KEST::MESH::SDK::Dbus
