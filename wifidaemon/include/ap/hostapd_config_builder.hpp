#pragma once
// Turns one HostapdConfig into the text of a hostapd BSS configuration.
#include <sstream>
#include <string>
#include <string_view>

#include "ap/config_line.hpp"
#include "ap/hostapd_config.hpp"

namespace KEST::Wifi::Daemon {

class HostapdConfigBuilder {
public:
    HostapdConfigBuilder() = default;

    // Filled field by field by the user before Build.
    HostapdConfig config;

    // The complete text; every call starts from an empty text, so a builder
    // may build more than once. Throws and returns nothing on any failure.
    std::string Build() const;

private:
    void BuildInterface() const;
    void BuildCommon() const;
    void BuildRadio() const;
    void BuildSecurity() const;
    void Build11R() const;
    void BuildWPS() const;
    void BuildMACFilter() const;
    void BuildMisc() const;

    static std::string GenerateKeyMgmt(const HostapdConfigBuilder& builder);
    static void BuildEnterprise(const HostapdConfigBuilder& builder);

    // Writes "key=value\n". Every value passes through the single-line check,
    // so no outside text (SSID, passphrase, secret, names) can add a line,
    // and the length check, so hostapd reads back the whole value.
    template <typename Key, typename Value>
    void GenerateConfigEntry(const Key& key, const Value& value) const {
        const std::string_view v(value);
        ConfigLine::RequireSingleLine(key, v);
        ConfigLine::RequireLineFits(key, std::string_view(key).size() + 1 + v.size(), ConfigLine::kHostapdLineMax);
        stream_ << key << '=' << v << '\n';
        stream_.flush();
    }

    mutable std::stringstream stream_;
};

}  // namespace KEST::Wifi::Daemon
