/*
 * Adapts the GDBus signal receiver held in receiver_ to the MeshSignalReceiver interface: the
 * handler set goes to the base class, while starting, stopping and the dummy-signal callback are
 * passed on to receiver_ unchanged.
 */
#include "kestmesh/dbus/mesh_dbus_signal_receiver.hpp"

namespace KEST::MESH::SDK::Dbus {

MeshDBusSignalReceiver::MeshDBusSignalReceiver(const std::string& service_name, const std::string& object_path,
                                               const std::shared_ptr<Client::SignalHandleSpec>& handler_set)
    : MeshSignalReceiver(handler_set), receiver_(service_name, object_path)
{
}

MeshDBusSignalReceiver::~MeshDBusSignalReceiver() = default;

void MeshDBusSignalReceiver::StartReceiving()
{
    receiver_.StartReceiving();
}

void MeshDBusSignalReceiver::StopReceiving()
{
    receiver_.StopReceiving();
}

void MeshDBusSignalReceiver::BindDummy(const std::function<void()>& handler)
{
    receiver_.SetDummyHandler(handler);
}

}  // namespace KEST::MESH::SDK::Dbus
