/*
 * Each getter sends one method call through CallForBytes, decodes the "ay" reply with the
 * headerless binary archive into a wire struct that mirrors the service's record, and copies its
 * fields into the client's own type. Connection opens a private system-bus connection under the
 * mutex, replaces it once it has closed, and hands each call its own reference. GLib errors at any
 * step become WifiServiceError through ThrowFor; decoding errors come out of the archive as
 * archive_exception.
 */
#include "kestwifidbusclient/wifi_dbus_client.hpp"

#include <cstdint>
#include <map>

#include "kest/binary_archive.hpp"

namespace KEST::Wifi {

namespace {

// The archive forms of the service's records, field for field as the service
// writes them; declared here so that this library needs nothing of the
// daemon.
struct CountryCodeSettingWire {
    CountryCode country_code{};
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        // The order of the "ar &" steps is the byte order on the wire and must match the service's
        // serialize function.
        ar & country_code;
    }
};

struct CountryCodeCapabilityWire {
    bool is_immutable = false;
    std::map<CountryCode, std::string> countries;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        // On the wire the record's preamble comes first, then one bool byte, then the map's
        // preamble, its 4-byte count and 4-byte item version, then the pairs, with a pair preamble
        // before the first one only.
        ar & is_immutable & countries;
    }
};

// Owns a GError for the length of one call.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        // ThrowFor copies the name and message into the exception before the throw, so this runs
        // during unwinding after the text is safe.
        if (error != nullptr) g_error_free(error);
    }
};

[[noreturn]] void ThrowFor(const char* method, GError* error) {
    std::string name;
    // Returns null for an error that never came from a peer, which leaves the name empty.
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
        name = remote;
        g_free(remote);
    }
    // The service's codes travel as G_DBUS_ERROR codes that GDBus does not
    // know by name; they come back as the same domain and code.
    g_dbus_error_strip_remote_error(error);
    // After stripping, the message holds only the service's own text.
    throw WifiServiceError(method, name, error->code, error->message);
}

}  // namespace

WifiServiceError::WifiServiceError(std::string method, std::string name, int code, const std::string& message)
    : std::runtime_error(message), method_(std::move(method)), name_(std::move(name)), code_(code) {}

WifiDbusClient::WifiDbusClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

WifiDbusClient::~WifiDbusClient() {
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

GDBusConnection* WifiDbusClient::Connection(const char* method) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A closed connection means the bus went away; dropping it here makes the next block connect
    // again.
    if (connection_ != nullptr && g_dbus_connection_is_closed(connection_)) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    if (connection_ == nullptr) {
        ErrorHolder err;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err.error);
        if (address == nullptr) ThrowFor(method, err.error);
        // A connection of our own rather than the process's shared one: the
        // shared one ends the whole process when the bus goes away.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err.error);
        g_free(address);
        if (connection_ == nullptr) ThrowFor(method, err.error);
        // With this off, losing the bus only closes this connection, which the check above then
        // replaces.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
    // The extra reference lets a call finish even if another thread replaces connection_ in the
    // meantime.
    return G_DBUS_CONNECTION(g_object_ref(connection_));
}

std::string WifiDbusClient::CallForBytes(const char* method, GVariant* parameters) {
    GDBusConnection* connection = nullptr;
    try {
        connection = Connection(method);
    } catch (...) {
        // parameters is a floating variant from g_variant_new; sinking and releasing it frees it,
        // because no call will take it now.
        if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
        throw;
    }
    ErrorHolder err;
    // GDBus checks the reply against "(ay)" and fails the call if the reply has another type.
    GVariant* reply = g_dbus_connection_call_sync(connection, kBusName, kObjectPath, kInterface, method, parameters,
                                                  G_VARIANT_TYPE("(ay)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<gint>(timeout_.count()), nullptr, &err.error);
    g_object_unref(connection);
    if (reply == nullptr) ThrowFor(method, err.error);
    GVariant* bytes = g_variant_get_child_value(reply, 0);
    gsize size = 0;
    // An empty array may yield a null pointer; the guard with size 0 then gives an empty string.
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    std::string out(data != nullptr ? data : "", size);
    g_variant_unref(bytes);
    g_variant_unref(reply);
    return out;
}

CountryCodeSetting WifiDbusClient::GetCountryCodeSetting() {
    // The default reader refuses class versions above 0 and ignores bytes after the record.
    const auto wire = kest::archive::FromArchiveBytes<CountryCodeSettingWire>(
        CallForBytes("GetCountryCodeSetting", nullptr));
    return CountryCodeSetting{wire.country_code};
}

CountryCodeCapability WifiDbusClient::GetCountryCodeCapability() {
    auto wire = kest::archive::FromArchiveBytes<CountryCodeCapabilityWire>(
        CallForBytes("GetCountryCodeCapability", nullptr));
    return CountryCodeCapability{wire.is_immutable, std::move(wire.countries)};
}

CountryCodeCapability WifiDbusClient::GetRemoteCountryCodeCapability(const std::string& serial,
                                                                     const Util::SupportedModel& model) {
    // A bare enumeration value: four little-endian bytes.
    const std::string modelBytes = kest::archive::ToArchiveBytes(static_cast<std::int32_t>(model));
    GVariant* modelValue =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, modelBytes.data(), modelBytes.size(), sizeof(char));
    auto wire = kest::archive::FromArchiveBytes<CountryCodeCapabilityWire>(CallForBytes(
        "GetRemoteCountryCodeCapability", g_variant_new("(s@ay)", serial.c_str(), modelValue)));
    return CountryCodeCapability{wire.is_immutable, std::move(wire.countries)};
}

std::shared_ptr<WifiDbusClient> InstallWifiDbusClients() {
    auto client = std::make_shared<WifiDbusClient>();
    // Both factories get the same object, so they share one connection and one mutex.
    WifiClientFactory::SetInstance(client);
    WifiClientFactoryForMesh::SetInstance(client);
    return client;
}

}  // namespace KEST::Wifi
