#pragma once
// A stand-in for the mesh daemon on the sandbox's system bus: the library's
// generated skeleton, exported at /com/kestrova/mesh/v1 on a connection of its
// own that owns com.kestrova.mesh, answering every method from a scripted
// table and recording each call it receives. Its main loop runs on a thread of
// its own, so the test thread may make blocking client calls.
//
//   kest::test::DbusSystemBus bus({kest::test::MeshPolicyFile()});
//   kest::test::MeshDaemonDouble daemon;
//   daemon.Script("GetNodeName", MeshReply::Text("kitchen"));
//   daemon.Script("RebootNode", MeshReply::MeshError(Dbus::NodeNotExist));
//   ... client calls ...
//   EXPECT_EQ(daemon.CallsOf("RebootNode").at(0).Uint(0), 7u);
//
// Destroy (or Stop) the double before the bus.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestmesh/dbus/mesh_gdbus_error_code.hpp"

namespace kest::test {

// The mesh service's bus policy file in the source tree.
std::string MeshPolicyFile();

inline constexpr const char* kMeshBusName = "com.kestrova.mesh";
inline constexpr const char* kMeshObjectPath = "/com/kestrova/mesh/v1";
inline constexpr const char* kMeshInterface = "com.kestrova.mesh";

// One scripted answer. Without a script a method answers with its out
// arguments empty (no bytes, "", false).
class MeshReply {
public:
    // The method's out arguments: every "ay" gets `bytes`, every "s" `text`,
    // every "b" `flag`.
    static MeshReply Values(std::string bytes, std::string text = "", bool flag = false);
    static MeshReply Bytes(std::string bytes) { return Values(std::move(bytes)); }
    static MeshReply Text(std::string text) { return Values("", std::move(text)); }
    static MeshReply Flag(bool flag) { return Values("", "", flag); }
    // The D-Bus error "KEST.ZTA.MESH." + the code's name.
    static MeshReply MeshError(KEST::MESH::SDK::Dbus::MESH_GDBUS_ERROR_CODE code,
                               std::string message = "scripted failure");
    // Any D-Bus error name.
    static MeshReply Error(std::string name, std::string message);
    // Exactly this reply tuple, whatever the method's signature (the floating
    // reference is taken).
    static MeshReply Tuple(GVariant* tuple);
    // No handler takes the call: the skeleton answers UnknownMethod.
    static MeshReply Unhandled();

private:
    friend class MeshDaemonDouble;
    enum class Kind { Values, Error, Tuple, Unhandled };
    Kind kind_ = Kind::Values;
    std::string bytes_;
    std::string text_;
    bool flag_ = false;
    std::string error_name_;
    std::shared_ptr<GVariant> tuple_;
};

// One received method call.
class MeshCall {
public:
    MeshCall(std::string method, GVariant* parameters);
    const std::string& Method() const { return method_; }
    // The call's parameter tuple, e.g. "(us)".
    std::string Signature() const;
    // The i-th in argument as "ay" bytes, "u", "s" or "b"; the wrong type fails
    // the test (and gives an empty value).
    std::string Bytes(std::size_t i) const;
    std::uint32_t Uint(std::size_t i) const;
    std::string Text(std::size_t i) const;
    bool Flag(std::size_t i) const;

private:
    std::shared_ptr<GVariant> Arg(std::size_t i, const char* type) const;
    std::string method_;
    std::shared_ptr<GVariant> parameters_;
};

class MeshDaemonDouble {
public:
    // Starts at once (see Start).
    MeshDaemonDouble();
    ~MeshDaemonDouble();
    MeshDaemonDouble(const MeshDaemonDouble&) = delete;
    MeshDaemonDouble& operator=(const MeshDaemonDouble&) = delete;

    // Connects to the system bus, exports the skeleton and owns the name;
    // throws std::runtime_error when that fails. A second start after Stop
    // comes back under a new unique connection name.
    void Start();
    // Gives the name up and leaves the bus; returns once the bus knows the
    // old connection is gone, so calls after it meet a service without owner.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // The standing answer of one method (its D-Bus name, e.g. "GetNodeName").
    void Script(const std::string& method, MeshReply reply);

    // Calls received so far, in arrival order (all, or of one method).
    std::vector<MeshCall> Calls() const;
    std::vector<MeshCall> CallsOf(const std::string& method) const;
    void ClearCalls();
    // Waits until at least `count` calls have arrived.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;

    // Broadcasts DummySignal from the exported skeleton.
    void EmitDummySignal();
    // The unique bus name of the current connection ("" when stopped).
    std::string UniqueName() const;

private:
    static void Marshal(GClosure* closure, GValue* result, guint n_values, const GValue* values, gpointer hint,
                        gpointer data);
    bool Handle(GDBusMethodInvocation* invocation);
    void Run(std::promise<void>* ready);

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::string, MeshReply> script_;
    std::vector<MeshCall> calls_;

    std::thread thread_;
    // Used only on the double's own thread.
    GMainContext* context_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    gpointer skeleton_ = nullptr;  // gdbusMesh
    // Shared with the test thread while the loop runs, under mutex_.
    GMainLoop* loop_ = nullptr;
    gpointer published_skeleton_ = nullptr;
    std::string unique_name_;
};

}  // namespace kest::test
