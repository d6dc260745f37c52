#pragma once
// The mesh daemon's D-Bus interface on the client side: the receiver of its
// one signal, DummySignal.

#include <functional>
#include <string>

#include "kestmesh/dbus/gdbus_signal_receiver.hpp"
#include "kestmesh/dbus/mesh_dbus_codegen.h"

namespace KEST::MESH::SDK::Dbus {

// Calls a handler for every DummySignal while StartReceiving runs. The
// handler's address is the signal connection's user data: the receiver must
// not move while a loop runs.
class MeshGDBusSignalReceiver {
public:
    MeshGDBusSignalReceiver(const std::string& bus_name, const std::string& object_path);
    MeshGDBusSignalReceiver(const MeshGDBusSignalReceiver&) = delete;
    MeshGDBusSignalReceiver& operator=(const MeshGDBusSignalReceiver&) = delete;

    // Replaces the handler; takes effect at the next StartReceiving. Not to be
    // called while a signal is being delivered.
    void SetDummyHandler(const std::function<void()>& handler);
    // Blocks on the calling thread until StopReceiving.
    void StartReceiving();
    // From any thread, also from the handler.
    void StopReceiving();

    // GObject callback of "dummy-signal": runs the handler found through
    // `user_data`; whatever it throws is logged and goes no further.
    static gboolean InvokeDummyHandler(_gdbusMesh* proxy, gpointer user_data);

private:
    GDBusSignalReceiver<_gdbusMesh> receiver_;
    GDBusSignalHandlerTable handlers_;
    std::function<void(_gdbusMesh*)> dummy_handler_;
};

}  // namespace KEST::MESH::SDK::Dbus
