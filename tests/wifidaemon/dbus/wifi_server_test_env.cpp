/*
 * Implements the test's bus client and the fixture's set-up and tear-down. BusClient opens a
 * private connection to the sandbox system bus and installs a filter that runs on GDBus's worker
 * thread. The filter appends each incoming signal of the service's interface, each method return
 * and each error to a log, and the bytes of each block signal to a second list; a mutex guards
 * both. Take, WaitFor, Note and Sync read or change those lists from the test thread. The fixture
 * makes the bus after the manager environment, and TearDown removes things in reverse: loop,
 * server, bus, then the base.
 */
#include "wifi_server_test_env.hpp"

#include <stdexcept>

namespace kest::test::wifiserver {

GVariant* Ay(const std::string& bytes)
{
    // The element size 1 matches G_VARIANT_TYPE_BYTE; the result is floating, so the call it is
    // passed to takes ownership of it.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string BytesOf(GVariant* ay)
{
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(ay, &size, 1);
    // An empty array may come back with a null data pointer, so size zero yields an empty string
    // instead of building one from that pointer.
    return size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
}

BusClient::BusClient(bool subscribe)
{
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        ("unix:path=" + DbusSystemBus::SocketPath()).c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
        const std::string text = error != nullptr ? error->message : "?";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("cannot connect to the system bus: " + text);
    }
    // A closed connection then does not end the test process.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // The release store pairs with the acquire load in Filter, so the worker thread sees a fully
    // built client.
    ready_.store(true, std::memory_order_release);
    filter_ = g_dbus_connection_add_filter(connection_, &BusClient::Filter, this, nullptr);
    if (!subscribe) return;
    // Signals reach a connection only through a match rule.
    GVariant* r = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
        g_variant_new("(s)", (std::string("type='signal',interface='") + kIface + "'").c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (r == nullptr) {
        const std::string text = error != nullptr ? error->message : "?";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("AddMatch failed: " + text);
    }
    g_variant_unref(r);
    // Clears the AddMatch reply the filter logged as "return", so the test's first Take sees only
    // the service's traffic.
    Take();
}

BusClient::~BusClient()
{
    // Removing the filter first stops new runs before the connection is closed and released.
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    // The filter's last run ends under the lock: taking it orders that run
    // before the members go.
    std::lock_guard<std::mutex> lock(mutex_);
}

GDBusMessage* BusClient::Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self)
{
    auto* client = static_cast<BusClient*>(self);
    // Outgoing messages, and any that arrive before ready_ is set, pass through unrecorded.
    // Returning the message unchanged lets GDBus deliver it as usual.
    if (!incoming || !client->ready_.load(std::memory_order_acquire)) return message;
    std::string entry;
    std::string payload;
    bool block = false;
    switch (g_dbus_message_get_message_type(message)) {
    case G_DBUS_MESSAGE_TYPE_SIGNAL:
        if (g_strcmp0(g_dbus_message_get_interface(message), kIface) != 0) return message;
        entry = std::string("signal ") + g_dbus_message_get_member(message);
        if (entry == "signal OnMACAddressBlock") {
            GVariant* body = g_dbus_message_get_body(message);
            // Only a body of exactly one byte array adds a payload; a block signal with another
            // signature is still logged by name.
            if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(ay)"))) {
                GVariant* ay = g_variant_get_child_value(body, 0);
                payload = BytesOf(ay);
                g_variant_unref(ay);
                block = true;
            }
        }
        break;
    case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
        entry = "return";
        break;
    case G_DBUS_MESSAGE_TYPE_ERROR:
        entry = std::string("error ") + (g_dbus_message_get_error_name(message) ? g_dbus_message_get_error_name(message) : "");
        break;
    // Method calls and any other message type are left out of the log.
    default:
        return message;
    }
    // The bus's own replies (AddMatch) come before the client takes anything.
    std::lock_guard<std::mutex> lock(client->mutex_);
    client->log_.push_back(entry);
    if (block) client->blockPayloads_.push_back(payload);
    return message;
}

BusClient::Reply::~Reply()
{
    if (value != nullptr) g_variant_unref(value);
}

BusClient::Reply::Reply(Reply&& other) noexcept
    : value(other.value),
      errorName(std::move(other.errorName)),
      errorCode(other.errorCode),
      gdbusDomain(other.gdbusDomain),
      message(std::move(other.message))
{
    // Nulling the source keeps its destructor from unreferencing the value this Reply now owns.
    other.value = nullptr;
}

BusClient::Reply BusClient::Call(const std::string& method, GVariant* args, int timeoutMs)
{
    Reply reply;
    GError* error = nullptr;
    reply.value = g_dbus_connection_call_sync(connection_, kName, kPath, kIface, method.c_str(), args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    // A local failure such as a timeout has no remote name, so errorName stays empty. Stripping
    // removes the remote-name prefix from the text, so that message holds only the error's own
    // words.
    if (reply.value == nullptr && error != nullptr) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        reply.errorName = remote != nullptr ? remote : "";
        g_free(remote);
        reply.gdbusDomain = error->domain == G_DBUS_ERROR;
        reply.errorCode = error->code;
        g_dbus_error_strip_remote_error(error);
        reply.message = error->message;
        g_error_free(error);
    }
    return reply;
}

std::vector<std::string> BusClient::Take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // The swap hands out the whole log and leaves it empty in one step under the lock.
    out.swap(log_);
    return out;
}

std::vector<std::string> BusClient::TakeBlockPayloads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(blockPayloads_);
    return out;
}

bool BusClient::WaitFor(const std::string& entry, std::chrono::milliseconds timeout)
{
    return WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            // Each poll searches under the lock and removes nothing, so a later Take still returns
            // the entry.
            return std::find(log_.begin(), log_.end(), entry) != log_.end();
        },
        timeout);
}

void BusClient::Note(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(entry);
}

bool BusClient::Sync()
{
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(connection_, kName, kPath, "org.freedesktop.DBus.Peer", "Ping",
                                              nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              static_cast<int>(std::chrono::milliseconds(kBusWait).count()), nullptr,
                                              &error);
    if (r == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    g_variant_unref(r);
    // Messages from one connection arrive in the order they were sent, and
    // the filter has logged the reply by the time the call returns: the
    // reply is the last entry.
    std::lock_guard<std::mutex> lock(mutex_);
    // Renaming the reply to "ping" keeps this round trip apart from the service's method returns
    // in what Take hands out.
    if (log_.empty() || log_.back() != "return") return false;
    log_.back() = "ping";
    return true;
}

void WifiServerTest::SetUp()
{
    ManagerTest::SetUp();
    // Nothing below is built when the base's set-up has already failed.
    if (HasFatalFailure()) return;
    StubPrograms::Install(kInitctl);
    WriteFile(kNtpStatus, "synchronized=yes\nstratum=2\n");
    bus_ = std::make_unique<DbusSystemBus>(std::vector<std::string>{SourceDir() + "/host/com.kestrova.wifi.conf"});
}

void WifiServerTest::TearDown()
{
    StopServer();
    // The service goes before the bus.
    bus_.reset();
    ManagerTest::TearDown();
}

void WifiServerTest::StartServer(const std::function<void(TestServer&)>& beforeLoop)
{
    server_ = std::make_unique<TestServer>();
    // beforeLoop runs before the loop thread exists, so its changes to the manager cannot race the
    // server's handlers.
    if (beforeLoop) beforeLoop(*server_);
    loop_ = std::make_unique<LoopThread>(*server_);
    ASSERT_TRUE(WaitUntil([&] { return server_->acquired.load(); }, kBusWait));
}

void WifiServerTest::StopServer()
{
    // The loop stops and is joined first, so no handler can run on the server while it is
    // destroyed.
    loop_.reset();
    server_.reset();
}

}  // namespace kest::test::wifiserver
