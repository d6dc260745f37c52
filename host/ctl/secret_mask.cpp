/*
 * Copies a JSON document recursively, replacing the value of every key that IsSecretKey accepts;
 * arrays and objects are rebuilt member by member, and all other values are returned as they are.
 */
#include "secret_mask.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace KEST::Wifi::Host {

bool IsSecretKey(std::string_view key) {
    // Keeps the text after the last underscore, or the whole key when there is none.
    // "wpa_passphrase" gives "passphrase"; a key ending in "_" gives an empty word and never
    // matches.
    std::string last(key.substr(key.rfind('_') == std::string_view::npos ? 0 : key.rfind('_') + 1));
    std::transform(last.begin(), last.end(), last.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"password", "passphrase", "secret", "psk", "pin"}) {
        if (last == word) return true;
    }
    return false;
}

Json::Value MaskSecrets(const Json::Value& document) {
    if (document.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const auto& element : document) out.append(MaskSecrets(element));
        return out;
    }
    if (!document.isObject()) return document;
    Json::Value out(Json::objectValue);
    for (const auto& name : document.getMemberNames()) {
        const Json::Value& value = document[name];
        if (!IsSecretKey(name)) {
            out[name] = MaskSecrets(value);
        } else if (value.isString() && value.asString().empty()) {
            out[name] = "";
        } else {
            out[name] = kMaskedSecret;
        }
    }
    return out;
}

}  // namespace KEST::Wifi::Host
