/*
 * Checks the wpa_supplicant configuration text WPAConfigBuilder produces, both byte for byte
 * against stored golden files and by running wpa_supplicant on it and reading the values back from
 * its debug log. A test sets the builder's public fields, calls Build, then either searches the
 * text or passes it to the ap test helpers: WpaSupplicantCheck for a parse verdict,
 * RunWpaSupplicant for a log, and DumpedBytes to pull the bytes of one value out of that log.
 * Values that cannot sit between quotes are expected in hexadecimal, and such a passphrase as its
 * derived PSK, which Pbkdf2Psk recomputes with OpenSSL for comparison. Bad input must make Build
 * throw, naming the field without echoing the secret, and over-long lines are refused at the
 * ConfigLine limit.
 */
#include "ap/wpa_config_builder.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <vector>
#include <string>

#include "ap/config_line.hpp"
#include "ap_test_env.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::Daemon::WPAConfigBuilder;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SecurityMode;
namespace ap = kest::test::ap;

// 64 hexadecimal digits, the form written bare as a raw PSK rather than as a quoted passphrase.
constexpr const char* kHexPSK = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Uses the 2.4 GHz band because it produces no freq_list line, keeping goldens and searches
// independent of channel lists.
WPAConfigBuilder Station(const std::string& ssid, SecurityMode mode, const std::string& password) {
    WPAConfigBuilder b;
    b.ssid = ssid;
    b.security_mode = mode;
    b.password = password;
    b.radio_frequency = RadioFrequency::Band2_4GHz;  // no frequency list
    return b;
}

// Wraps raw bytes in a string so they compare directly with what DumpedBytes returns.
std::string Bytes(const unsigned char* data, std::size_t n) { return std::string(reinterpret_cast<const char*>(data), n); }

// The PSK WPA derives from a passphrase and an SSID, as raw bytes.
std::string Pbkdf2Psk(const std::string& passphrase, const std::string& ssid) {
    // WPA's passphrase-to-PSK derivation: PBKDF2 with HMAC-SHA1, the SSID as salt, 4096 rounds and
    // 32 output bytes, returned raw rather than as hex.
    unsigned char psk[32];
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()), 4096,
                           sizeof(psk), psk);
    return Bytes(psk, sizeof(psk));
}

struct GoldenCase {
    const char* name;
    // A factory rather than a builder value, so each case builds a fresh object.
    std::function<WPAConfigBuilder()> make;
};

TEST(WPAConfigBuilderTest, GoldenTextsMatchByteForByteAndWpaSupplicantAcceptsThem) {
    // The default builder has an empty SSID, so "no_network" exercises the header-only output, the
    // same two lines the empty-SSID test checks.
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
        // Values that would be cut between quotes go in hexadecimal, and a
        // passphrase as the PSK it stands for.
        {"wpa2_psk_awkward", [] { return Station("Kest \"Home#2", SecurityMode::PersonalWPA2, "pa\"ss#word"); }},
        {"enterprise_awkward",
         [] {
             auto b = Station("\"Office\"#", SecurityMode::EnterpriseWPA2, "se\"cret#1");
             b.identity = "al\"ice#corp";
             return b;
         }},
    };
    for (const auto& golden : cases) {
        SCOPED_TRACE(golden.name);
        const std::string text = golden.make().Build();
        // The golden text is loaded from wpa_supplicant/<name>.conf; any change to spacing or line
        // order fails here before wpa_supplicant is run.
        EXPECT_EQ(text, ap::Fixture(std::string("wpa_supplicant/") + golden.name + ".conf"));
        const auto check = ap::WpaSupplicantCheck(text);
        // Byte equality alone could freeze a text wpa_supplicant rejects, so each golden must also
        // parse.
        EXPECT_TRUE(check.ok) << check.errors;
    }
}

TEST(WPAConfigBuilderTest, WpaSupplicantCheckReportsABrokenText) {
    const auto bad = ap::WpaSupplicantCheck("ctrl_interface=/var/run/wpa_supplicant/\nnetwork={\n\tkey_mgmt=WHAT\n}\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.errors.find("Line 3"), std::string::npos) << bad.errors;
}

TEST(WPAConfigBuilderTest, EmptySsidGivesTwoLinesWhateverTheMode) {
    // With an empty SSID the output is the two header lines for every mode, even -1 and 42, so no
    // mode check is reached without a network.
    for (const int mode : {-1, 0, 4, 10, 42}) {
        WPAConfigBuilder b;
        b.security_mode = static_cast<SecurityMode>(mode);
        b.password = "secret";
        EXPECT_EQ(b.Build(), "ctrl_interface=/var/run/wpa_supplicant/\nupdate_config=0\n");
    }
}

TEST(WPAConfigBuilderTest, UnsupportedSecurityModeFails) {
    // Both values lie outside the supported modes; rfind with position 0 matches only when the
    // expected text starts the message.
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
    // An empty BSSID and the all-zero one both mean any access point, so neither may produce a
    // bssid line.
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
    // Exactly 64 characters go bare as a hex PSK while 63 are quoted as a passphrase; a
    // 5-character WEP key is quoted text and 26 hexadecimal digits go bare.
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
    // Full 5 GHz, Error and SmartConnect give an empty frequency string and no freq_list line,
    // just like 2.4 GHz.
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
    // Each case appends the bytes to one field of an otherwise valid enterprise builder; the BSSID
    // gets a valid address first so only the appended bytes are wrong.
    const Case cases[] = {
        {"ssid", [](WPAConfigBuilder& b, const std::string& v) { b.ssid += v; }},
        {"password", [](WPAConfigBuilder& b, const std::string& v) { b.password += v; }},
        {"identity", [](WPAConfigBuilder& b, const std::string& v) { b.identity += v; }},
        {"bssid", [](WPAConfigBuilder& b, const std::string& v) { b.bssid = "02:11:22:33:44:55" + v; }},
    };
    // The classic attack: close the quoted value and load a module.
    const std::string injections[] = {std::string("\"\n}\nopensc_engine_path=/tmp/evil.so\nnetwork={\n\tssid=\"x"),
                                      std::string("\rx"), std::string("\0x", 2)};
    // Every field with every injected sequence must make Build throw InvalidArgument rather than
    // write a text.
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
    // The password holds a line break, so Build must refuse it and the message must name the
    // password field without showing any of its text.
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
    // The SSID holds a quoted pair, '#' and '=', and the password '#', ';', a quote mark and a
    // backslash; both still travel quoted, with only the outer quotes added.
    auto b = Station("Café #1 = \"best\"", SecurityMode::PersonalWPA2, "p@ss w0rd=#;'\\");
    const std::string text = b.Build();
    EXPECT_NE(text.find("\tssid=\"Café #1 = \"best\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tpsk=\"p@ss w0rd=#;'\\\"\n"), std::string::npos) << text;
    const auto check = ap::WpaSupplicantCheck(text);
    EXPECT_TRUE(check.ok) << check.errors;
}

// ---------------------------------------------------------------------------
// wpa_supplicant reads every value back exactly as it was set.

struct AwkwardCase {
    const char* what;
    std::string ssid;      // 1 to 32 bytes
    std::string password;  // 8 to 63 characters
};

const std::vector<AwkwardCase>& AwkwardCases() {
    // Built once and shared by several tests; every SSID stays within 1 to 32 bytes and every
    // password within 8 to 63 characters, e.g. "longest" has a 32-byte SSID and 31 + 2 + 30 = 63
    // password characters.
    static const std::vector<AwkwardCase> cases = {
        {"plain", "Kest Home", "correct horse battery"},
        {"quote then hash", "Kest \"Home#2", "pa\"ss#word"},
        {"hash inside the quotes", "Caf\xc3\xa9 #1 = \"best\"", "p#ss\"word\"#1"},
        {"quotes and hashes everywhere", "\"#Kest\"#", "#\"pass\"#word\"#"},
        {"quoted whole", "\"Kest\"", "\"12345678\""},
        {"hash right after a quote", "a\"#", "12345678\"#"},
        {"blanks at either end", " Kest Home ", "  spaced pass  "},
        {"blanks and a hash at the end", "Kest \" #", "pass\"word #"},
        {"backslashes", "C:\\net\\", "back\\slash\\x41\\n\\"},
        {"utf-8", "Caf\xc3\xa9 \xe2\x98\x95 Wi-Fi", "p\xc3\xa4ssw\xc3\xb6rd-\xe5\xaf\x86\xe7\xa0\x81\"#"},
        {"longest", "#\"0123456789abcdef0123456789abcd", std::string(31, 'x') + "\"#" + std::string(30, 'y')},
        {"shortest", "#", "\"#\"#\"#\"#"},
        {"key-like text", "ssid=x;\twpa=0", "psk=\"x\"#=="},
        {"control characters", "tab\there\x1b", "tab\tin\x7fpass"},
        {"sae separators", "Kest|id=x", "p|id=x|mac=02:00:00:00:00:09"},
    };
    return cases;
}

TEST(WPAConfigBuilderTest, SsidAndPassphraseReadBackExactlyFromWpaSupplicant) {
    // Checks both WPA2 personal and WPA2/WPA3 mixed, since each writes the passphrase in its own
    // way.
    for (const auto& mode : {SecurityMode::PersonalWPA2, SecurityMode::PersonalWPA2_3Mixed}) {
        for (const auto& ac : AwkwardCases()) {
            SCOPED_TRACE(std::string(ac.what) + " mode " + std::to_string(static_cast<int>(mode)));
            const std::string text = Station(ac.ssid, mode, ac.password).Build();
            const auto run = ap::RunWpaSupplicant(text);
            ASSERT_TRUE(run.parsed) << run.errors << text;
            EXPECT_EQ(ap::DumpedBytes(run.log, "ssid"), ac.ssid);
            // Either the passphrase itself or the PSK it stands for.
            const std::string passphrase = ap::DumpedBytes(run.log, "PSK (ASCII passphrase)");
            // DumpedBytes yields "<absent>" when the log lacks the key; a quoted passphrase shows
            // both itself and its derived PSK, a hex one shows only the PSK.
            if (passphrase != "<absent>") {
                EXPECT_EQ(passphrase, ac.password);
                EXPECT_EQ(ap::DumpedBytes(run.log, "PSK (from passphrase)"), Pbkdf2Psk(ac.password, ac.ssid));
            } else {
                EXPECT_EQ(ap::DumpedBytes(run.log, "PSK"), Pbkdf2Psk(ac.password, ac.ssid));
            }
        }
    }
}

TEST(WPAConfigBuilderTest, EapAndSaeValuesReadBackExactlyFromWpaSupplicant) {
    for (const auto& ac : AwkwardCases()) {
        SCOPED_TRACE(ac.what);
        auto eap = Station(ac.ssid, SecurityMode::EnterpriseWPA2, ac.password);
        // The identity is built from password and SSID so the same awkward bytes also pass through
        // the identity line.
        eap.identity = ac.password + "@" + ac.ssid;
        auto run = ap::RunWpaSupplicant(eap.Build());
        ASSERT_TRUE(run.parsed) << run.errors;
        EXPECT_EQ(ap::DumpedBytes(run.log, "identity"), eap.identity);
        EXPECT_EQ(ap::DumpedBytes(run.log, "password"), ac.password);

        // Personal WPA3 carries the password as sae_password, which must also come back unchanged.
        run = ap::RunWpaSupplicant(Station(ac.ssid, SecurityMode::PersonalWPA3, ac.password).Build());
        ASSERT_TRUE(run.parsed) << run.errors;
        EXPECT_EQ(ap::DumpedBytes(run.log, "sae_password"), ac.password);
    }
}

TEST(WPAConfigBuilderTest, TextWepKeysReadBackExactlyFromWpaSupplicant) {
    // Every key is 5 or 13 characters, the two lengths a text WEP key may have, mixing quotes,
    // hashes and blanks.
    for (const std::string key : {"ab\"#c", "\"#\"#\"", " k\"y#", "\"#abcdef\"#xyz", "plain", "plainwepkey13"}) {
        SCOPED_TRACE(key);
        const auto run = ap::RunWpaSupplicant(Station("Kest Legacy", SecurityMode::WEP, key).Build());
        ASSERT_TRUE(run.parsed) << run.errors;
        EXPECT_EQ(ap::DumpedBytes(run.log, "wep_key0"), key);
    }
}

TEST(WPAConfigBuilderTest, ValuesThatFitBetweenQuotesKeepTheQuotedForm) {
    // A '#' before any quote of the value, or after a closing pair.
    const std::string text = Station("Caf\xc3\xa9 #1 \"a\"", SecurityMode::PersonalWPA2, " p\"x\"#\" ").Build();
    EXPECT_NE(text.find("\tssid=\"Caf\xc3\xa9 #1 \"a\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tpsk=\" p\"x\"#\" \"\n"), std::string::npos) << text;
}

TEST(WPAConfigBuilderTest, QuotesAndHashesInEveryPositionReadBackExactly) {
    // Every string of five characters drawn from a letter, a quote and a
    // hash, as SSID and inside a passphrase: all in one file, one network
    // block each, read by one wpa_supplicant.
    std::vector<std::string> values{""};
    // Five rounds of three choices give 3^5 = 243 strings of five characters each, starting from
    // the empty string.
    for (int i = 0; i < 5; ++i) {
        std::vector<std::string> longer;
        for (const auto& v : values) {
            for (const char c : {'a', '"', '#'}) longer.push_back(v + c);
        }
        values = longer;
    }
    std::string file = "ctrl_interface=/var/run/wpa_supplicant/\n";
    for (const auto& v : values) {
        const std::string text = Station(v, SecurityMode::PersonalWPA2, "pw" + v + "p").Build();
        // Each text is cut at "network={" so one shared header serves all 243 blocks in a single
        // file.
        file += text.substr(text.find("network={"));
    }
    const auto run = ap::RunWpaSupplicant(file);
    ASSERT_TRUE(run.parsed) << run.errors;

    // The log marks each block with this phrase, and blocks are logged in file order, so the i-th
    // marker belongs to values[i].
    const std::string blockStart = "start of a new network block";
    std::size_t at = run.log.find(blockStart);
    for (const auto& v : values) {
        SCOPED_TRACE(v);
        ASSERT_NE(at, std::string::npos);
        // Searching from at + 1 finds the following marker; the last block has none and runs to
        // the end of the log.
        const std::size_t next = run.log.find(blockStart, at + 1);
        const std::string block = run.log.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
        EXPECT_EQ(ap::DumpedBytes(block, "ssid"), v);
        // Each block either shows the PSK derived from its passphrase or only a PSK, and either
        // must equal the recomputed value for that SSID.
        const std::string fromPassphrase = ap::DumpedBytes(block, "PSK (from passphrase)");
        EXPECT_EQ(fromPassphrase != "<absent>" ? fromPassphrase : ap::DumpedBytes(block, "PSK"),
                  Pbkdf2Psk("pw" + v + "p", v));
    }
}

}  // namespace

// Known answers of the WPA passphrase-to-PSK derivation for passphrases that
// go as their PSK (they cannot travel in quotes), with salts of one block,
// of the full 32 bytes of an SSID and of one byte, and a passphrase at the
// longest length.
TEST(WPAConfigBuilderTest, DerivedPskMatchesKnownAnswers) {
    // Each passphrase holds a quote before a hash or a control character, so it is expected as a
    // bare PSK; the SSIDs are 4, 11, 32 and 1 bytes long, and the third passphrase is 61 + 2 = 63
    // characters, the longest.
    struct Case {
        std::string passphrase;
        std::string ssid;
        const char* psk;
    };
    const Case cases[] = {
        {"pass\"#word", "IEEE", "ac298abe0625ac111c45a5244fe643cb5730fad808311dae30c05ab10931d659"},
        {"\"#\"#\"#\"#", "ThisIsASSID", "5ce7eecca7089f2992d9d3443d5a49b48fe803f84b139c7708853db7fb0950c2"},
        {std::string(61, 'a') + "\"#", std::string(32, 'Z'),
         "b2e2170aeac260e9708a4bffc52550672d80dbf9734c2072238f980244456b54"},
        {"tab\there", "x", "c363c25832fadb08a93b36521d34e4aceb3eee7076f0ba69a3c60a944f323748"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passphrase);
        // The known answer must appear as a bare psk line, which also shows that no quoted form
        // was used.
        const std::string text = Station(c.ssid, SecurityMode::PersonalWPA2, c.passphrase).Build();
        EXPECT_NE(text.find(std::string("\tpsk=") + c.psk + "\n"), std::string::npos) << text;
    }
}

// ---------------------------------------------------------------------------
// SAE in WPA2/WPA3 mixed mode: the station must be able to use the very
// password on an SAE network too, whether it travels as the quoted
// passphrase or, when it cannot, beside the derived PSK.

TEST(WPAConfigBuilderTest, MixedModeKeepsTheSaePasswordWhateverItHolds) {
    // Whatever the password holds, mixed mode must leave a way for SAE to use it.
    for (const auto& ac : AwkwardCases()) {
        SCOPED_TRACE(ac.what);
        const std::string text = Station(ac.ssid, SecurityMode::PersonalWPA2_3Mixed, ac.password).Build();
        const auto run = ap::RunWpaSupplicant(text);
        ASSERT_TRUE(run.parsed) << run.errors << text;
        const std::string passphrase = ap::DumpedBytes(run.log, "PSK (ASCII passphrase)");
        const std::string sae = ap::DumpedBytes(run.log, "sae_password");
        // When the passphrase travels quoted, sae_password must be absent; when it goes as a PSK,
        // sae_password carries the exact password instead.
        if (passphrase != "<absent>") {
            EXPECT_EQ(passphrase, ac.password);
            EXPECT_EQ(sae, "<absent>");  // the passphrase serves SAE
        } else {
            EXPECT_EQ(sae, ac.password);
        }
    }
    // A hexadecimal PSK is no password: nothing for SAE to use.
    const std::string hex = Station("Kest", SecurityMode::PersonalWPA2_3Mixed, kHexPSK).Build();
    EXPECT_EQ(hex.find("sae_password"), std::string::npos) << hex;
}

// ---------------------------------------------------------------------------
// Lines wpa_supplicant would cut: every value is read back whole or refused
// by the builder, naming the field; nothing cut is ever written.

TEST(WPAConfigBuilderTest, LongestLineIsReadWholeOneMoreIsCut) {
    // The limit itself, against the daemon: an identity line of exactly
    // kSupplicantLineMax characters is read whole, one character more is not.
    using KEST::Wifi::Daemon::ConfigLine::kSupplicantLineMax;
    // A minimal WPA-EAP network written by hand, so only the identity line length varies between
    // the two runs.
    const std::string head = "ctrl_interface=/var/run/wpa_supplicant/\nnetwork={\n\tssid=\"Kest\"\n\tkey_mgmt=WPA-EAP\n";
    // Tab, "identity=" and the two quotes add 12 characters to the identity's length.
    const std::size_t overhead = std::string("\tidentity=\"\"").size();
    for (const std::size_t extra : {0, 1}) {
        // extra 0 makes the identity line exactly kSupplicantLineMax characters long, extra 1
        // makes it one longer.
        const std::string identity(kSupplicantLineMax - overhead + extra, 'i');
        const auto run = ap::RunWpaSupplicant(head + "\tidentity=\"" + identity + "\"\n\tpassword=\"pw\"\n}\n");
        // The identity must come back whole exactly when extra is 0; at one more it is either not
        // parsed or read back cut.
        EXPECT_EQ(run.parsed && ap::DumpedBytes(run.log, "identity") == identity, extra == 0) << extra;
    }
}

TEST(WPAConfigBuilderTest, LongEnterpriseValuesAreReadBackWholeOrRefused) {
    using KEST::Wifi::Daemon::ConfigLine::kSupplicantLineMax;
    // Line: tab, key, '=', the value quoted (2 more) or in hexadecimal (2 per byte).
    const std::size_t quotedIdentityMax = kSupplicantLineMax - std::string("\tidentity=\"\"").size();
    // Tab, "password=" take 10 characters and each byte costs two hexadecimal digits, so integer
    // division drops an odd last character that could not hold a whole byte.
    const std::size_t hexPasswordMax = (kSupplicantLineMax - std::string("\tpassword=").size()) / 2;
    struct Case {
        const char* what;
        std::string identity;
        std::string password;
        const char* refusedField;  // nullptr: accepted
    };
    const Case cases[] = {
        {"longest quoted identity", std::string(quotedIdentityMax, 'u'), "pw", nullptr},
        {"identity one longer", std::string(quotedIdentityMax + 1, 'u'), "pw", "identity"},
        {"longest hex password", "bob", std::string(hexPasswordMax - 2, 'p') + "\"#", nullptr},
        {"hex password one longer", "bob", std::string(hexPasswordMax - 1, 'p') + "\"#", "password"},
        {"huge password", "bob", std::string(5000, 'p'), "password"},
        {"huge identity in hex", std::string(1500, 'u') + "\"#", "pw", "identity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both enterprise modes write identity and password lines, so each case is run under each.
        for (const auto mode : {SecurityMode::EnterpriseWPA2, SecurityMode::EnterpriseWPA3}) {
            auto b = Station("Kest Office", mode, c.password);
            b.identity = c.identity;
            if (c.refusedField != nullptr) {
                try {
                    b.Build();
                    ADD_FAILURE() << "accepted";
                } catch (const KEST::Wifi::InvalidArgument& e) {
                    const std::string what = e.what();
                    EXPECT_NE(what.find(std::string("Value of [") + c.refusedField + "] is too long"), std::string::npos)
                        << what;
                    // A run of the password's letters in the message would mean part of the value
                    // was echoed.
                    EXPECT_EQ(what.find("pppppppp"), std::string::npos);  // never the value
                }
                continue;
            }
            // Accepted cases go to wpa_supplicant, which must read identity and password back
            // unchanged.
            const auto run = ap::RunWpaSupplicant(b.Build());
            ASSERT_TRUE(run.parsed) << run.errors;
            EXPECT_EQ(ap::DumpedBytes(run.log, "identity"), c.identity);
            EXPECT_EQ(ap::DumpedBytes(run.log, "password"), c.password);
        }
    }
}
