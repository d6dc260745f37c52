#pragma once
// The mesh kit's Wi-Fi clients (kestwificlient/wifi_client.hpp) for a unit
// whose Wi-Fi service runs: every call is a D-Bus method call to
// "com.kestrova.wifi" at "/com/kestrova/wifi/v1" on the system bus, and the
// "ay" result is decoded from the service's headerless archive.
//
//   KEST::Wifi::InstallWifiDbusClients();   // once, at start-up
//   auto setting = KEST::Wifi::WifiClientFactory::GetInstance()->GetCountryCodeSetting();
//
// Failures are thrown to the caller: a D-Bus error reply (or no service, or
// no bus) as WifiServiceError with the D-Bus error's name, code and message;
// a reply that cannot be decoded as boost's archive_exception.
//
// Threads: one client may be used from several threads; calls block the
// calling thread only (no main loop is needed). The client keeps one bus
// connection of its own, made at the first call and made again after the bus
// went away, so losing the bus never ends the calling process.
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "kestwificlient/wifi_client.hpp"

namespace KEST::Wifi {

class WifiServiceError : public std::runtime_error {
public:
    // message: the D-Bus error's own message, without GDBus's
    // "GDBus.Error:<name>: " prefix.
    WifiServiceError(std::string method, std::string name, int code, const std::string& message);
    // The method that failed ("GetCountryCodeSetting").
    const std::string& Method() const { return method_; }
    // The D-Bus error name ("" when the call never reached the bus).
    const std::string& Name() const { return name_; }
    // The error's code: for the service's own failures its code (1001
    // invalid argument, 1002 runtime error, 1004, 1005, 1007; 0 for any
    // other failure), else GLib's code of the failure.
    int Code() const { return code_; }

private:
    std::string method_;
    std::string name_;
    int code_;
};

class WifiDbusClient : public WifiClient, public WifiClientForMesh {
public:
    static constexpr const char* kBusName = "com.kestrova.wifi";
    static constexpr const char* kObjectPath = "/com/kestrova/wifi/v1";
    static constexpr const char* kInterface = "com.kestrova.wifi.Wifi";

    // timeout: how long one call may wait for its reply.
    explicit WifiDbusClient(std::chrono::milliseconds timeout = std::chrono::seconds(25));
    ~WifiDbusClient() override;
    WifiDbusClient(const WifiDbusClient&) = delete;
    WifiDbusClient& operator=(const WifiDbusClient&) = delete;

    CountryCodeSetting GetCountryCodeSetting() override;
    CountryCodeCapability GetCountryCodeCapability() override;
    CountryCodeCapability GetRemoteCountryCodeCapability(const std::string& serial,
                                                         const Util::SupportedModel& model) override;

private:
    // The bytes of the one "ay" out argument of `method`.
    std::string CallForBytes(const char* method, GVariant* parameters);
    // The open connection, made when there is none or the last one closed.
    GDBusConnection* Connection(const char* method);

    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    GDBusConnection* connection_ = nullptr;
};

// Installs one WifiDbusClient as both the local and the mesh client
// (WifiClientFactory and WifiClientFactoryForMesh) and returns it.
std::shared_ptr<WifiDbusClient> InstallWifiDbusClients();

}  // namespace KEST::Wifi
