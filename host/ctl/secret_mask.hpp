#pragma once
// What kestwifictl prints must be safe to paste anywhere: secrets in a JSON
// document are replaced before it is shown.
#include <json/value.h>

#include <string_view>

namespace KEST::Wifi::Host {

inline constexpr const char* kMaskedSecret = "********";

// True for the keys whose values are secrets: those whose last
// "_"-separated word is "password", "passphrase", "secret", "psk" or "pin"
// (letter case ignored), so "wpa_passphrase" and "wps_ap_pin" are secrets
// while "password_rotation" and "wps_ap_pin_enable" are not.
bool IsSecretKey(std::string_view key);

// The document with the value of every secret key, at any depth, replaced
// by kMaskedSecret; an empty string stays empty, so that "no password" still
// shows.
Json::Value MaskSecrets(const Json::Value& document);

}  // namespace KEST::Wifi::Host
