/*
 * Builds a D-Bus signal receiver and connects a caller's handler set to it. GetReceiver makes the
 * D-Bus receiver for a fixed service name and object path, then calls BindHandler. BindHandler
 * takes the handler from the set and passes it to BindDummy. The constructor accepts a null set;
 * the null check waits until BindHandler, so GetReceiver throws instead of returning an unbound
 * receiver.
 */
#include "kestmesh/client/mesh_signal_receiver.hpp"

#include "kestmesh/dbus/mesh_dbus_signal_receiver.hpp"
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Client {

namespace {

constexpr const char* kServiceName = "com.kestrova.mesh";
constexpr const char* kObjectPath = "/com/kestrova/mesh/v1";

}  // namespace

MeshSignalReceiver::MeshSignalReceiver(const std::shared_ptr<SignalHandleSpec>& handler_set)
    : handler_set_(handler_set)
{
}

void MeshSignalReceiver::BindHandler()
{
    if (!handler_set_) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION, "No signal handler set given");
    }
    // The handler is fetched once, at bind time; replacing it in the set later does not reach this
    // receiver.
    const std::function<void()> handler = handler_set_->GetDummyHandler();
    BindDummy(handler);
}

std::shared_ptr<MeshSignalReceiver> MeshSignalReceiverFactory::GetReceiver(
    const std::shared_ptr<SignalHandleSpec>& handler_set)
{
    // Binding happens here, after construction, so a failure throws before the receiver is handed
    // out.
    std::shared_ptr<MeshSignalReceiver> receiver =
        std::make_shared<Dbus::MeshDBusSignalReceiver>(kServiceName, kObjectPath, handler_set);
    receiver->BindHandler();
    return receiver;
}

}  // namespace KEST::MESH::SDK::Client
