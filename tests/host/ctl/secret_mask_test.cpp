/*
 * Tests IsSecretKey and MaskSecrets. Per the cases, a key counts as secret by its final word,
 * whatever its case, so "wps_ap_pin" is secret but "wps_ap_pin_enable" and "password_rotation" are
 * not. MaskSecrets returns a copy in which the value of every secret key, at any depth in objects
 * and arrays, becomes "********", except an empty string, which stays visible.
 */
#include "secret_mask.hpp"

#include <gtest/gtest.h>
#include <json/json.h>

using KEST::Wifi::Host::IsSecretKey;
using KEST::Wifi::Host::MaskSecrets;

namespace {

TEST(SecretMask, KnowsTheSecretKeysByTheirLastWord) {
    struct Case {
        const char* key;
        bool secret;
    };
    // "Password" shows the match ignores case; "spin" shows the word must be whole, not just a
    // suffix.
    for (const Case c : {Case{"password", true}, Case{"Password", true}, Case{"wpa_passphrase", true},
                         Case{"radius_secret", true}, Case{"wpa_psk", true}, Case{"wps_ap_pin", true},
                         Case{"password_rotation", false}, Case{"wps_ap_pin_enable", false},
                         Case{"pwd_key_rotation", false}, Case{"ssid", false}, Case{"spin", false}}) {
        EXPECT_EQ(IsSecretKey(c.key), c.secret) << c.key;
    }
}

TEST(SecretMask, MasksSecretsAtAnyDepthAndKeepsTheRest) {
    Json::Value doc;
    ASSERT_TRUE(Json::Reader().parse(R"([
        {"ssid": "Home", "security": {"mode": "PersonalWPA2", "password": "hunter22"},
         "feature_settings": [{"security": {"password": ""}}, {"security": {"password": {"odd": 1}}}],
         "password_rotation": {"enable": true}, "wps_ap_pin": 12345670}
    ])",
                                     doc));
    const Json::Value masked = MaskSecrets(doc);
    EXPECT_EQ(masked[0]["ssid"], "Home");
    EXPECT_EQ(masked[0]["security"]["mode"], "PersonalWPA2");
    EXPECT_EQ(masked[0]["security"]["password"], "********");
    // "No password" stays visible; a secret of another shape is hidden whole.
    EXPECT_EQ(masked[0]["feature_settings"][0]["security"]["password"], "");
    EXPECT_EQ(masked[0]["feature_settings"][1]["security"]["password"], "********");
    EXPECT_EQ(masked[0]["password_rotation"]["enable"], true);
    EXPECT_EQ(masked[0]["wps_ap_pin"], "********");
    // Searching the whole written document catches the password if it shows up under any key.
    EXPECT_EQ(Json::FastWriter().write(masked).find("hunter22"), std::string::npos);
}

}  // namespace
