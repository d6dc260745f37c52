#pragma once
// The mesh signal receiver over D-Bus: MeshGDBusSignalReceiver behind the
// client API's receiver.

#include <functional>
#include <memory>
#include <string>

#include "kestmesh/client/mesh_signal_receiver.hpp"
#include "kestmesh/dbus/mesh_gdbus_client.hpp"

namespace KEST::MESH::SDK::Dbus {

class MeshDBusSignalReceiver : public Client::MeshSignalReceiver {
public:
    // Touches no bus: the proxy is made when receiving starts.
    MeshDBusSignalReceiver(const std::string& service_name, const std::string& object_path,
                           const std::shared_ptr<Client::SignalHandleSpec>& handler_set);
    ~MeshDBusSignalReceiver() override;

    void StartReceiving() override;
    void StopReceiving() override;
    void BindDummy(const std::function<void()>& handler) override;

private:
    MeshGDBusSignalReceiver receiver_;
};

}  // namespace KEST::MESH::SDK::Dbus
