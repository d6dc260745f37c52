#include "support/mesh_daemon_double.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kestmesh/dbus/mesh_dbus_codegen.h"
#include "support/dbus_system_bus.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace kest::test {

namespace {

// g_variant_ref_sink turns a floating reference from a g_variant_new call into the one this
// shared_ptr releases, so freshly built values need no separate unref.
std::shared_ptr<GVariant> Own(GVariant* value)
{
    return std::shared_ptr<GVariant>(g_variant_ref_sink(value), &g_variant_unref);
}

// Looks up the method in the generated interface description; a name not in the interface gives
// null.
const GDBusMethodInfo* MethodInfo(const std::string& method)
{
    return g_dbus_interface_info_lookup_method(gdbus_mesh_interface_info(), method.c_str());
}

// A tuple of the method's out arguments filled from the reply's values.
GVariant* OutTuple(const std::string& method, const std::string& bytes, const std::string& text, bool flag)
{
    // Out arguments are filled by signature: every "ay" gets bytes, every "s" gets text and every
    // "b" gets flag. For example, out arguments (s, b) with Values("", "ok", true) give ("ok",
    // true). Any other type records a test failure and is left out of the tuple.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
    const GDBusMethodInfo* info = MethodInfo(method);
    for (GDBusArgInfo** arg = info != nullptr ? info->out_args : nullptr; arg != nullptr && *arg != nullptr; ++arg) {
        const std::string type = (*arg)->signature;
        if (type == "ay") {
            g_variant_builder_add_value(
                &builder, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
        } else if (type == "s") {
            g_variant_builder_add_value(&builder, g_variant_new_string(text.c_str()));
        } else if (type == "b") {
            g_variant_builder_add_value(&builder, g_variant_new_boolean(flag));
        } else {
            ADD_FAILURE() << "mesh double: no scripted value for out type " << type << " of " << method;
        }
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

std::string MeshPolicyFile()
{
    // The bus policy file is read from the source tree rather than the installed system
    // configuration.
    return SourceDir() + "/mesh/dbus/com.kestrova.mesh.conf";
}

MeshReply MeshReply::Values(std::string bytes, std::string text, bool flag)
{
    MeshReply reply;
    reply.bytes_ = std::move(bytes);
    reply.text_ = std::move(text);
    reply.flag_ = flag;
    return reply;
}

// The error name is kMeshErrorNamePrefix followed by the code's semantic string, so the client
// sees a named mesh error.
MeshReply MeshReply::MeshError(KEST::MESH::SDK::Dbus::MESH_GDBUS_ERROR_CODE code, std::string message)
{
    return Error(std::string(KEST::MESH::SDK::Dbus::kMeshErrorNamePrefix) +
                     KEST::MESH::SDK::Dbus::ToSemanticString(code),
                 std::move(message));
}

MeshReply MeshReply::Error(std::string name, std::string message)
{
    MeshReply reply;
    reply.kind_ = Kind::Error;
    reply.error_name_ = std::move(name);
    // For an error the message travels in text_; Handle passes it as the D-Bus error message.
    reply.text_ = std::move(message);
    return reply;
}

MeshReply MeshReply::Tuple(GVariant* tuple)
{
    MeshReply reply;
    reply.kind_ = Kind::Tuple;
    reply.tuple_ = Own(tuple);
    return reply;
}

MeshReply MeshReply::Unhandled()
{
    MeshReply reply;
    reply.kind_ = Kind::Unhandled;
    return reply;
}

// Parameters stay alive as long as any copy of the call, because calls_ and the vectors returned
// by Calls share them.
MeshCall::MeshCall(std::string method, GVariant* parameters)
    : method_(std::move(method)), parameters_(Own(g_variant_ref(parameters)))
{
}

std::string MeshCall::Signature() const
{
    return g_variant_get_type_string(parameters_.get());
}

std::shared_ptr<GVariant> MeshCall::Arg(std::size_t i, const char* type) const
{
    // An index past the end or a value of the wrong type is recorded as a non-fatal test failure
    // and yields null. The typed accessors below then return 0, "" or false; for example, Uint(2)
    // on "(ay)" fails and returns 0.
    if (i >= g_variant_n_children(parameters_.get())) {
        ADD_FAILURE() << method_ << " has no argument " << i << " (" << Signature() << ")";
        return nullptr;
    }
    auto arg = std::shared_ptr<GVariant>(g_variant_get_child_value(parameters_.get(), i), &g_variant_unref);
    if (!g_variant_is_of_type(arg.get(), G_VARIANT_TYPE(type))) {
        ADD_FAILURE() << method_ << " argument " << i << " is " << g_variant_get_type_string(arg.get()) << ", not "
                      << type;
        return nullptr;
    }
    return arg;
}

std::string MeshCall::Bytes(std::size_t i) const
{
    auto arg = Arg(i, "ay");
    if (!arg) return {};
    gsize size = 0;
    // Byte arrays have an element size of 1, so size is the byte count; for example, an empty
    // array gives an empty string.
    const void* data = g_variant_get_fixed_array(arg.get(), &size, 1);
    return std::string(static_cast<const char*>(data), size);
}

std::uint32_t MeshCall::Uint(std::size_t i) const
{
    auto arg = Arg(i, "u");
    return arg ? g_variant_get_uint32(arg.get()) : 0;
}

std::string MeshCall::Text(std::size_t i) const
{
    auto arg = Arg(i, "s");
    return arg ? g_variant_get_string(arg.get(), nullptr) : "";
}

bool MeshCall::Flag(std::size_t i) const
{
    auto arg = Arg(i, "b");
    return arg ? g_variant_get_boolean(arg.get()) != FALSE : false;
}

MeshDaemonDouble::MeshDaemonDouble()
{
    Start();
}

MeshDaemonDouble::~MeshDaemonDouble()
{
    Stop();
}

void MeshDaemonDouble::Start()
{
    if (Running()) return;
    std::promise<void> ready;
    auto started = ready.get_future();
    // ready lives on this stack frame; Run sets it exactly once, either before entering the loop
    // or as an exception after tearing down on failure.
    thread_ = std::thread([this, &ready] { Run(&ready); });
    try {
        started.get();
    } catch (...) {
        // On a startup failure the thread has already cleaned up; joining it before rethrowing
        // leaves thread_ joinable no longer.
        thread_.join();
        throw;
    }
}

void MeshDaemonDouble::Run(std::promise<void>* ready)
{
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // A connection of its own: the process's shared system bus connection
    // belongs to the client side under test.
    connection_ = g_dbus_connection_new_for_address_sync(
        ("unix:path=" + DbusSystemBus::SocketPath()).c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    std::string failure;
    if (connection_ == nullptr) {
        failure = std::string("mesh double: no bus connection: ") + error->message;
    } else {
        // Keeps a closing connection from ending the whole test process.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            unique_name_ = g_dbus_connection_get_unique_name(connection_);
        }
        skeleton_ = gdbus_mesh_skeleton_new();
        guint n_ids = 0;
        guint* ids = g_signal_list_ids(GDBUS_TYPE_MESH, &n_ids);
        // Each "handle-*" signal of the generated type gets a closure carrying this. As a result
        // every method of the interface, scripted or not, reaches Handle through Marshal.
        for (guint i = 0; i < n_ids; ++i) {
            const std::string name = g_signal_name(ids[i]);
            if (name.rfind("handle-", 0) != 0) continue;
            GClosure* closure = g_closure_new_simple(sizeof(GClosure), this);
            g_closure_set_marshal(closure, &MeshDaemonDouble::Marshal);
            g_signal_connect_closure_by_id(skeleton_, ids[i], 0, closure, FALSE);
        }
        g_free(ids);
        if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton_), connection_, kMeshObjectPath,
                                              &error)) {
            failure = std::string("mesh double: export failed: ") + error->message;
        } else {
            // Flag 4 asks the bus not to queue the request; a reply of 1 means this connection
            // became the primary owner, and any other value means someone else holds the name.
            GVariant* owned = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", kMeshBusName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
            guint32 result = 0;
            if (owned != nullptr) {
                g_variant_get(owned, "(u)", &result);
                g_variant_unref(owned);
            }
            if (owned == nullptr) {
                failure = std::string("mesh double: RequestName failed: ") + error->message;
            } else if (result != 1) {
                failure = "mesh double: the name has another owner";
            }
        }
    }
    g_clear_error(&error);
    if (failure.empty()) {
        // loop_ and published_skeleton_ are set only once the service is fully up, so Stop and
        // EmitDummySignal see them only while the loop can run.
        GMainLoop* loop = g_main_loop_new(context_, FALSE);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            loop_ = loop;
            published_skeleton_ = skeleton_;
        }
        ready->set_value();
        g_main_loop_run(loop);
        const std::lock_guard<std::mutex> lock(mutex_);
        // Clearing these under the lock before unref keeps other threads from reaching a loop or
        // skeleton that is being torn down.
        loop_ = nullptr;
        published_skeleton_ = nullptr;
        g_main_loop_unref(loop);
    }
    // This teardown runs on both the success and failure paths: unexport, close and release
    // whatever was created.
    if (skeleton_ != nullptr) {
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(skeleton_));
        g_object_unref(skeleton_);
        skeleton_ = nullptr;
    }
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    // Dispatch what the teardown queued, then let the context go.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    context_ = nullptr;
    // set_exception comes last, after the context is released, because Start then joins the
    // thread; on success ready was already fulfilled and its frame may be gone.
    if (!failure.empty()) {
        ready->set_exception(std::make_exception_ptr(std::runtime_error(failure)));
    }
}

void MeshDaemonDouble::Stop()
{
    if (!Running()) return;
    // The unique name is saved before it is cleared so that the owner check below can ask about
    // this exact connection.
    const std::string old_name = UniqueName();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The quit runs on the daemon's own context, not from this thread. The loop gets an extra
        // reference that the destroy notify drops once the callback has run.
        g_main_context_invoke_full(
            g_main_loop_get_context(loop_), G_PRIORITY_DEFAULT,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(loop_), reinterpret_cast<GDestroyNotify>(&g_main_loop_unref));
    }
    thread_.join();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        unique_name_.clear();
    }
    // The bus learns of the closed connection on its own time; wait for it so
    // that the next call meets a service without owner.
    WaitUntil(
        [&] {
            return RunProgram({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", old_name})
                       .output.find("false") != std::string::npos;
        },
        std::chrono::seconds(3));
}

void MeshDaemonDouble::Script(const std::string& method, MeshReply reply)
{
    // An unknown method name is reported but still stored, so the test continues.
    if (MethodInfo(method) == nullptr) {
        ADD_FAILURE() << "mesh double: no method " << method << " in the interface";
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // A later Script for the same method replaces the earlier reply, and it applies to calls that
    // arrive after it.
    script_[method] = std::move(reply);
}

std::vector<MeshCall> MeshDaemonDouble::Calls() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so callers can iterate while new calls arrive.
    return calls_;
}

std::vector<MeshCall> MeshDaemonDouble::CallsOf(const std::string& method) const
{
    std::vector<MeshCall> found;
    for (auto& call : Calls()) {
        if (call.Method() == method) found.push_back(call);
    }
    return found;
}

void MeshDaemonDouble::ClearCalls()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// count is compared with all calls recorded since the last ClearCalls, whatever their method. The
// result is false if the timeout passes first.
bool MeshDaemonDouble::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

void MeshDaemonDouble::EmitDummySignal()
{
    gpointer skeleton = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The extra reference keeps the skeleton alive even if Stop tears the daemon down during
        // the emit, which runs on the calling thread.
        if (published_skeleton_ != nullptr) skeleton = g_object_ref(published_skeleton_);
    }
    if (skeleton == nullptr) {
        ADD_FAILURE() << "mesh double: not running";
        return;
    }
    gdbus_mesh_emit_dummy_signal(GDBUS_MESH(skeleton));
    g_object_unref(skeleton);
}

std::string MeshDaemonDouble::UniqueName() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return unique_name_;
}

void MeshDaemonDouble::Marshal(GClosure* closure, GValue* result, guint n_values, const GValue* values,
                               gpointer /*hint*/, gpointer /*data*/)
{
    // values[1] is the method invocation argument of the handle-* signal. Setting result to the
    // handled flag tells the generated skeleton whether the method was answered.
    auto* self = static_cast<MeshDaemonDouble*>(closure->data);
    bool handled = false;
    if (n_values >= 2) {
        auto* invocation = G_DBUS_METHOD_INVOCATION(g_value_get_object(&values[1]));
        handled = self->Handle(invocation);
    }
    if (result != nullptr) g_value_set_boolean(result, handled);
}

bool MeshDaemonDouble::Handle(GDBusMethodInvocation* invocation)
{
    const std::string method = g_dbus_method_invocation_get_method_name(invocation);
    // A method with no script keeps a default-constructed reply. Values leaves kind_ untouched, so
    // that reply has the same kind as one built by Values.
    MeshReply reply;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(method, g_dbus_method_invocation_get_parameters(invocation));
        auto found = script_.find(method);
        if (found != script_.end()) reply = found->second;
    }
    // notify_all comes after the lock is released, so woken waiters can take the mutex at once.
    arrived_.notify_all();
    switch (reply.kind_) {
    case MeshReply::Kind::Unhandled:
        return false;
    case MeshReply::Kind::Error:
        g_dbus_method_invocation_return_dbus_error(invocation, reply.error_name_.c_str(), reply.text_.c_str());
        return true;
    case MeshReply::Kind::Tuple: {
        // Sent as a raw message: the invocation's own reply functions refuse
        // a tuple that does not match the method's out arguments.
        GDBusMessage* message = g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
        g_dbus_message_set_body(message, reply.tuple_.get());
        g_dbus_connection_send_message(g_dbus_method_invocation_get_connection(invocation), message,
                                       G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(message);
        // The invocation's return functions would consume the invocation. Since none of them is
        // called on this path, the reference is released here.
        g_object_unref(invocation);
        return true;
    }
    case MeshReply::Kind::Values:
        break;
    }
    // g_dbus_method_invocation_return_value sinks the floating tuple from OutTuple and consumes
    // the invocation.
    g_dbus_method_invocation_return_value(invocation, OutTuple(method, reply.bytes_, reply.text_, reply.flag_));
    return true;
}

}  // namespace kest::test
