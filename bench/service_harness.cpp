/*
 * Implements the bus client, the name watch and the service process declared in the header.
 * BusClient owns a private system-bus connection. Call, GetNetworks and HasOwner make synchronous
 * calls through it. Any failure becomes a std::runtime_error carrying the GError text. NameWatch
 * uses that same connection but dispatches NameOwnerChanged into a main context of its own, so its
 * owner state only moves while WaitFor or the destructor iterate that context on the calling
 * thread. ServiceProcess spawns a program with its output appended to a log, and reads its memory
 * and CPU use from /proc until Stop reaps it.
 */
#include "service_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process environment, copied into the child's envp in Start.
extern char** environ;

namespace kest::bench {
namespace {

constexpr char kBusAddress[] = "unix:path=/run/dbus/system_bus_socket";

// Frees the GError before throwing so the caller never has to. A null error yields the text
// "unknown error".
[[noreturn]] void ThrowError(const std::string& what, GError* error) {
    std::string text = what + ": " + (error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error(text);
}

}  // namespace

BusClient::BusClient() {
    GError* error = nullptr;
    // These flags make the connection authenticate as a client and register with the bus, so it
    // gets a unique name and can call bus methods.
    connection_ = g_dbus_connection_new_for_address_sync(
        kBusAddress,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) ThrowError("cannot connect to the system bus", error);
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

BusClient::~BusClient() {
    if (connection_ != nullptr) {
        // The connection is closed before the last reference is dropped, so it does not stay open
        // after the client is gone.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

GVariant* BusClient::Call(const std::string& bus_name, const char* method, GVariant* args, const char* reply_type,
                          int timeout_ms) {
    GError* error = nullptr;
    // A floating args variant is consumed by the call. The reply type is checked against
    // reply_type, and a mismatch comes back as an error. The caller owns the returned reply and
    // must unref it.
    GVariant* reply = g_dbus_connection_call_sync(connection_, bus_name.c_str(), kWifiObjectPath, kWifiInterface,
                                                  method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  timeout_ms, nullptr, &error);
    if (reply == nullptr) ThrowError(std::string(method) + " on " + bus_name, error);
    return reply;
}

std::string BusClient::GetNetworks(const std::string& bus_name, int timeout_ms) {
    GVariant* reply = Call(bus_name, "GetNetworks", nullptr, "(ay)", timeout_ms);
    // Child 0 is the "ay" byte array. g_variant_get_fixed_array points into the variant's own
    // data, so the bytes are copied into out before either variant is released.
    GVariant* bytes = g_variant_get_child_value(reply, 0);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes, &size, 1);
    std::string out(static_cast<const char*>(data), size);
    g_variant_unref(bytes);
    g_variant_unref(reply);
    return out;
}

bool BusClient::HasOwner(const std::string& bus_name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) ThrowError("NameHasOwner", error);
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

NameWatch::NameWatch(BusClient& client, const std::string& name)
    : connection_(client.connection()), context_(g_main_context_new()) {
    // Signals are dispatched in the context that was the thread's default
    // when subscribing.
    g_main_context_push_thread_default(context_);
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, &NameWatch::OnSignal, this, nullptr);
    g_main_context_pop_thread_default(context_);
    // A call answered after the subscription means the bus has the match
    // rule: no change of owner can slip by unseen from here on.
    owned_ = client.HasOwner(name);
}

NameWatch::~NameWatch() {
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    // Runs whatever is still pending in the private context before releasing it.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
}

void NameWatch::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                         gpointer self) {
    auto* watch = static_cast<NameWatch*>(self);
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // An empty new owner means the name was released. For example, new owner ":1.42" sets owned_
    // to true, and new owner "" sets it to false.
    watch->owned_ = new_owner[0] != '\0';
    watch->changed_at_ = std::chrono::steady_clock::now();
}

bool NameWatch::WaitFor(bool owned, std::chrono::milliseconds timeout) {
    bool expired = false;
    // The timer is attached to context_ so that it can wake the blocking iteration below. Its
    // capture-less lambda sets expired and removes itself.
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, context_);
    while (owned_ != owned && !expired) g_main_context_iteration(context_, TRUE);
    // The timer is destroyed here in case the signal arrived before it fired.
    g_source_destroy(timer);
    g_source_unref(timer);
    return owned_ == owned;
}

std::chrono::steady_clock::time_point ServiceProcess::Start(const ServiceLaunch& launch) {
    // Any earlier process is stopped and reaped first, so one object never tracks two children.
    Stop();
    log_path_ = "/tmp/" + launch.label + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of every start under the same label in one log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Runs after the open above, so stderr goes to the log as well.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A variable of the launch replaces one of the same name: with two, the
    // program would see whichever its C library finds first.
    const auto named = [](const std::string& entry, const char* e) {
        const std::size_t eq = entry.find('=');
        return std::strncmp(e, entry.c_str(), eq + 1) == 0;
    };
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& entry : launch.env) replaced = replaced || named(entry, *e);
        if (!replaced) envp.push_back(*e);
    }
    for (const auto& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Taken before spawning, so the measured start-up includes the spawn itself.
    const auto started = std::chrono::steady_clock::now();
    // argv[0] is used as a path with no PATH search.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // Leaves the object not running, so Stop and the readers below do nothing.
        pid_ = -1;
        throw std::runtime_error("cannot start " + launch.argv[0] + ": " + std::strerror(rc));
    }
    return started;
}

void ServiceProcess::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Polls every millisecond for up to two seconds, then falls back to SIGKILL and a blocking
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        // r == 0 means the child is still running. An error other than EINTR, such as the child
        // already being reaped, ends the loop.
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
}

long ServiceProcess::RssKib() const {
    if (pid_ <= 0) return -1;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For a line such as "VmRSS:    1234 kB", stol skips the blanks and stops at " kB", giving
        // 1234.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

double ServiceProcess::CpuSeconds() const {
    if (pid_ <= 0) return -1;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text;
    std::getline(in, text);
    // The command name may hold blanks: fields are counted after its ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Skipping ") " starts the stream at the state field, which is field 3. The loop counts on
    // from there to utime (field 14) and stime (field 15).
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Converts clock ticks to seconds. For example, 250 ticks at 100 ticks per second gives 2.5.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ServiceProcess::PrivateKib() const {
    if (pid_ <= 0) return -1;
    std::ifstream rollup("/proc/" + std::to_string(pid_) + "/smaps_rollup");
    std::string line;
    long total = 0;
    bool found = false;
    while (std::getline(rollup, line)) {
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            // Adds the kB figures of both lines.
            total += std::stol(line.substr(line.find(':') + 1));
            found = true;
        }
    }
    return found ? total : -1;
}

std::string ServiceProcess::LogTail() const {
    std::ifstream in(log_path_);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // Keeps only the last 600 characters, marked with a leading "...".
    if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
    return text;
}

}  // namespace kest::bench
