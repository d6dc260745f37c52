/*
 * Sets or removes keys in the unit's information files inside the test sandbox, and scripts the
 * driver tool's get_dfsdomain answer with a stub program. All key changes go through one helper
 * that rewrites the whole file.
 */
#include "info_keys.hpp"

#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"

#include <sstream>

namespace kest::wifitest {
namespace {

// Drops every line starting with key= and appends key="value" when value is non-null. A null value
// removes the key. A missing file counts as empty, so setting serial to A1 there writes
// serial="A1" and a newline.
void SetKey(const std::string& path, const std::string& key, const std::string* value)
{
    std::string kept;
    if (kest::test::Exists(path)) {
        std::istringstream in(kest::test::ReadFile(path));
        for (std::string line; std::getline(in, line);) {
            // The rfind at position 0 is a prefix test. "serial=" matches serial="x" but not
            // serialnum="x" or xserial="x".
            if (line.rfind(key + "=", 0) != 0) {
                kept += line + "\n";
            }
        }
    }
    if (value != nullptr) {
        kept += key + "=\"" + *value + "\"\n";
    }
    kest::test::WriteFile(path, kept);
}

}  // namespace

void SetInfoKey(const std::string& key, const std::string& value)
{
    SetKey(KEST::Wifi::Util::SDKUtils::kInfoFile, key, &value);
}

void RemoveInfoKey(const std::string& key)
{
    SetKey(KEST::Wifi::Util::SDKUtils::kInfoFile, key, nullptr);
}

void SetPlatformModel(const std::string& kestbios)
{
    SetKey(KEST::Wifi::Util::SDKUtils::kDefaultInfoFile, "kestbios", &kestbios);
}

void RemovePlatformModel()
{
    SetKey(KEST::Wifi::Util::SDKUtils::kDefaultInfoFile, "kestbios", nullptr);
}

void SetSerialNumber(const std::string& serial)
{
    SetKey(KEST::Wifi::Util::SDKUtils::kDefaultInfoFile, KEST::Wifi::Util::SDKUtils::kSerialNumberKey, &serial);
}

void SetDfsDomain(int domain)
{
    kest::test::StubPrograms::Install(KEST::Wifi::Util::Cfg80211Helper::kTool,
                                      "wifi1  get_dfsdomain:" + std::to_string(domain) + "\n");
}

}  // namespace kest::wifitest
