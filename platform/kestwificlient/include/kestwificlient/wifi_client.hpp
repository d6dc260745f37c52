#pragma once
// Client side of the Wi-Fi service as the mesh kit sees it: the local unit's
// country-code facts, and another unit's country-code capability.
//
// The program that loads the mesh kit installs the clients once at start-up
// with WifiClientFactory::SetInstance and WifiClientFactoryForMesh::SetInstance
// (for example clients that call the Wi-Fi service over D-Bus; tests install
// in-process ones). GetInstance hands out the shared instance and throws
// std::runtime_error("Wi-Fi client is not installed") when none is installed.
// Failures of a client are thrown to the caller.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace KEST::Wifi {

// Declared in full (with every enumerator) by the Wi-Fi records; the client
// only needs the value type.
enum class CountryCode : std::uint16_t;
namespace Util {
enum class SupportedModel : int;
}  // namespace Util

struct CountryCodeSetting {
    CountryCode country_code{};
};

struct CountryCodeCapability {
    bool is_immutable = false;                       // the unit's country is locked
    std::map<CountryCode, std::string> countries;    // selectable countries, code to display name
};

class WifiClient {
public:
    virtual ~WifiClient() = default;
    virtual CountryCodeSetting GetCountryCodeSetting() = 0;
    virtual CountryCodeCapability GetCountryCodeCapability() = 0;
};

class WifiClientForMesh {
public:
    virtual ~WifiClientForMesh() = default;
    virtual CountryCodeCapability GetRemoteCountryCodeCapability(const std::string& serial,
                                                                 const Util::SupportedModel& model) = 0;
};

class WifiClientFactory {
public:
    static std::shared_ptr<WifiClient> GetInstance();
    static void SetInstance(std::shared_ptr<WifiClient> client);  // nullptr uninstalls
};

class WifiClientFactoryForMesh {
public:
    static std::shared_ptr<WifiClientForMesh> GetInstance();
    static void SetInstance(std::shared_ptr<WifiClientForMesh> client);  // nullptr uninstalls
};

}  // namespace KEST::Wifi
