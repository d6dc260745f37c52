#include "ap/wpa_config_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ap_test_env.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::Daemon::WPAConfigBuilder;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SecurityMode;
namespace ap = kest::test::ap;

constexpr const char* kHexPSK = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

WPAConfigBuilder Station(const std::string& ssid, SecurityMode mode, const std::string& password) {
    WPAConfigBuilder b;
    b.ssid = ssid;
    b.security_mode = mode;
    b.password = password;
    b.radio_frequency = RadioFrequency::Band2_4GHz;  // no frequency list
    return b;
}

struct GoldenCase {
    const char* name;
    std::function<WPAConfigBuilder()> make;
};

TEST(WPAConfigBuilderTest, GoldenTextsMatchByteForByteAndWpaSupplicantAcceptsThem) {
    const GoldenCase cases[] = {
        {"no_network", [] { return WPAConfigBuilder{}; }},
        {"open", [] { return Station("Kest Open", SecurityMode::Disabled, ""); }},
        {"owe", [] { return Station("Kest OWE", SecurityMode::OWE, ""); }},
        {"wep_quoted", [] { return Station("Kest Legacy", SecurityMode::WEP, "abcdefghijklm"); }},
        {"wep_hex", [] { return Station("Kest Legacy", SecurityMode::WEP, "0123456789"); }},
        {"wpa_hex_psk", [] { return Station("Kest Legacy", SecurityMode::PersonalWPA, kHexPSK); }},
        {"wpa2_psk_bssid",
         [] {
             auto b = Station("Kest Home", SecurityMode::PersonalWPA2, "correct horse battery");
             b.bssid = "02:00:00:00:01:01";
             return b;
         }},
        {"wpa_mixed_psk", [] { return Station("Kest Home", SecurityMode::PersonalWPAMixed, "correct horse battery"); }},
        {"wpa3_sae", [] { return Station("Kest WPA3", SecurityMode::PersonalWPA3, "Sunny-Day-42"); }},
        {"wpa2_wpa3_mixed", [] { return Station("Kest Home", SecurityMode::PersonalWPA2_3Mixed, "Sunny-Day-42"); }},
        {"enterprise_wpa2",
         [] {
             auto b = Station("Kest Office", SecurityMode::EnterpriseWPA2, "alice-pass");
             b.identity = "alice";
             return b;
         }},
        {"enterprise_wpa3",
         [] {
             auto b = Station("Kest Office", SecurityMode::EnterpriseWPA3, "alice-pass");
             b.identity = "alice";
             return b;
         }},
    };
    for (const auto& golden : cases) {
        SCOPED_TRACE(golden.name);
        const std::string text = golden.make().Build();
        EXPECT_EQ(text, ap::Fixture(std::string("wpa_supplicant/") + golden.name + ".conf"));
        const auto check = ap::WpaSupplicantCheck(text);
        EXPECT_TRUE(check.ok) << check.errors;
    }
}

TEST(WPAConfigBuilderTest, WpaSupplicantCheckReportsABrokenText) {
    const auto bad = ap::WpaSupplicantCheck("ctrl_interface=/var/run/wpa_supplicant/\nnetwork={\n\tkey_mgmt=WHAT\n}\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.errors.find("Line 3"), std::string::npos) << bad.errors;
}

TEST(WPAConfigBuilderTest, EmptySsidGivesTwoLinesWhateverTheMode) {
    for (const int mode : {-1, 0, 4, 10, 42}) {
        WPAConfigBuilder b;
        b.security_mode = static_cast<SecurityMode>(mode);
        b.password = "secret";
        EXPECT_EQ(b.Build(), "ctrl_interface=/var/run/wpa_supplicant/\nupdate_config=0\n");
    }
}

TEST(WPAConfigBuilderTest, UnsupportedSecurityModeFails) {
    for (const int mode : {-1, 12}) {
        auto b = Station("Kest Home", static_cast<SecurityMode>(mode), "correct horse battery");
        try {
            b.Build();
            ADD_FAILURE() << "no exception for " << mode;
        } catch (const KEST::Wifi::RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("securit mode " + std::to_string(mode) + " is unsupported:", 0), 0u)
                << e.what();
        }
    }
}

TEST(WPAConfigBuilderTest, BssidLineOnlyForAChosenAccessPoint) {
    auto b = Station("Kest Home", SecurityMode::PersonalWPA2, "correct horse battery");
    for (const std::string any : {"", "00:00:00:00:00:00"}) {
        b.bssid = any;
        EXPECT_EQ(b.Build().find("bssid="), std::string::npos);
    }
    b.bssid = "02:11:22:33:44:55";
    EXPECT_NE(b.Build().find("\tbssid=02:11:22:33:44:55\n"), std::string::npos);
}

TEST(WPAConfigBuilderTest, PskAndWepQuotingFollowsTheLength) {
    struct Case {
        SecurityMode mode;
        std::string password;
        std::string line;
    };
    const std::string hex64 = kHexPSK;
    const Case cases[] = {
        {SecurityMode::PersonalWPA2, hex64, "\tpsk=" + hex64 + "\n"},
        {SecurityMode::PersonalWPA2, hex64.substr(1), "\tpsk=\"" + hex64.substr(1) + "\"\n"},
        {SecurityMode::PersonalWPA2_3Mixed, hex64, "\tpsk=" + hex64 + "\n"},
        {SecurityMode::WEP, "abcde", "\twep_key0=\"abcde\"\n"},
        {SecurityMode::WEP, "0123456789abcdef0123456789", "\twep_key0=0123456789abcdef0123456789\n"},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.password);
        const std::string text = Station("Kest Home", pc.mode, pc.password).Build();
        EXPECT_NE(text.find(pc.line), std::string::npos) << text;
    }
    // The mixed mode joins with a PSK only, never with an SAE password.
    const std::string mixed = Station("Kest Home", SecurityMode::PersonalWPA2_3Mixed, "Sunny-Day-42").Build();
    EXPECT_EQ(mixed.find("sae_password"), std::string::npos);
}

TEST(WPAConfigBuilderTest, NoFrequencyListOutsideTheTwoHalvesOf5GHz) {
    for (const auto rf : {RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz, RadioFrequency::Error,
                          RadioFrequency::SmartConnect}) {
        auto b = Station("Kest Home", SecurityMode::PersonalWPA2, "correct horse battery");
        b.radio_frequency = rf;
        EXPECT_EQ(b.GetStringFreqencies(), "");
        EXPECT_EQ(b.Build().find("freq_list"), std::string::npos);
    }
}

TEST(WPAConfigBuilderTest, LineBreaksInOutsideStringsAreRefused) {
    struct Case {
        const char* what;
        std::function<void(WPAConfigBuilder&, const std::string&)> inject;
    };
    const Case cases[] = {
        {"ssid", [](WPAConfigBuilder& b, const std::string& v) { b.ssid += v; }},
        {"password", [](WPAConfigBuilder& b, const std::string& v) { b.password += v; }},
        {"identity", [](WPAConfigBuilder& b, const std::string& v) { b.identity += v; }},
        {"bssid", [](WPAConfigBuilder& b, const std::string& v) { b.bssid = "02:11:22:33:44:55" + v; }},
    };
    // The classic attack: close the quoted value and load a module.
    const std::string injections[] = {std::string("\"\n}\nopensc_engine_path=/tmp/evil.so\nnetwork={\n\tssid=\"x"),
                                      std::string("\rx"), std::string("\0x", 2)};
    for (const auto& tc : cases) {
        for (const auto& injection : injections) {
            SCOPED_TRACE(std::string(tc.what) + " with byte " + std::to_string(static_cast<int>(injection[1])));
            auto b = Station("Kest Office", SecurityMode::EnterpriseWPA2, "alice-pass");
            b.identity = "alice";
            tc.inject(b, injection);
            EXPECT_THROW(b.Build(), KEST::Wifi::InvalidArgument);
        }
    }
}

TEST(WPAConfigBuilderTest, RefusalNamesTheFieldButNeverShowsTheSecret) {
    auto b = Station("Kest Office", SecurityMode::EnterpriseWPA2, "Top-Secret-77\nx");
    b.identity = "alice";
    try {
        b.Build();
        ADD_FAILURE() << "no exception";
    } catch (const KEST::Wifi::InvalidArgument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("password"), std::string::npos) << what;
        EXPECT_EQ(what.find("Top-Secret"), std::string::npos) << what;
    }
}

TEST(WPAConfigBuilderTest, OrdinaryPunctuationIsKeptExactly) {
    auto b = Station("Café #1 = \"best\"", SecurityMode::PersonalWPA2, "p@ss w0rd=#;'\\");
    const std::string text = b.Build();
    EXPECT_NE(text.find("\tssid=\"Café #1 = \"best\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tpsk=\"p@ss w0rd=#;'\\\"\n"), std::string::npos) << text;
    const auto check = ap::WpaSupplicantCheck(text);
    EXPECT_TRUE(check.ok) << check.errors;
}

}  // namespace
