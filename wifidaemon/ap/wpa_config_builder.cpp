#include "ap/wpa_config_builder.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "ap/config_line.hpp"
#include "global/channel_helper.hpp"
#include "kest/text_check.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

namespace {

using Util::SecurityMode;

std::string Quoted(const std::string& v) { return "\"" + v + "\""; }

// A string value as wpa_supplicant reads it back whole: between double quotes
// when it fits there, else as its bytes in hexadecimal, which wpa_supplicant
// takes for any string value that does not start with a quote.
std::string QuotedOrHex(const std::string& v) {
    return ConfigLine::FitsInDoubleQuotes(v) ? Quoted(v) : ConfigLine::Hex(v);
}

// PBKDF2 with HMAC-SHA1: each block of the key is the XOR of `rounds`
// chained HMACs under the password, the first one over the salt and the
// block's 1-based index (big-endian). GLib's HMAC, already in the process,
// spares the daemon a cryptography library for this one derivation.
std::array<unsigned char, 32> Pbkdf2HmacSha1(std::string_view password, std::string_view salt, unsigned rounds) {
    constexpr gsize kDigestSize = 20;
    std::array<unsigned char, 32> key{};
    GHmac* keyed = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(password.data()), password.size());
    unsigned char chained[kDigestSize];
    unsigned char block[kDigestSize];
    const auto next = [&](const guchar* data, gsize size, const guchar* more, gsize moreSize) {
        GHmac* hmac = g_hmac_copy(keyed);
        g_hmac_update(hmac, data, static_cast<gssize>(size));
        if (moreSize != 0) g_hmac_update(hmac, more, static_cast<gssize>(moreSize));
        gsize length = kDigestSize;
        g_hmac_get_digest(hmac, chained, &length);
        g_hmac_unref(hmac);
    };
    std::size_t done = 0;
    for (std::uint32_t index = 1; done < key.size(); ++index) {
        const guchar indexBytes[4] = {static_cast<guchar>(index >> 24), static_cast<guchar>(index >> 16),
                                      static_cast<guchar>(index >> 8), static_cast<guchar>(index)};
        next(reinterpret_cast<const guchar*>(salt.data()), salt.size(), indexBytes, sizeof(indexBytes));
        std::memcpy(block, chained, kDigestSize);
        for (unsigned round = 1; round < rounds; ++round) {
            next(chained, kDigestSize, nullptr, 0);
            for (gsize i = 0; i < kDigestSize; ++i) block[i] ^= chained[i];
        }
        const std::size_t take = std::min<std::size_t>(kDigestSize, key.size() - done);
        std::memcpy(key.data() + done, block, take);
        done += take;
    }
    g_hmac_unref(keyed);
    // The intermediate values lead straight to the key.
    std::memset(chained, 0, sizeof(chained));
    std::memset(block, 0, sizeof(block));
    return key;
}

// The 256-bit PSK that WPA derives from a passphrase and the SSID
// (PBKDF2-SHA1, 4096 rounds), in hexadecimal.
std::string DerivePSK(const std::string& passphrase, const std::string& ssid) {
    auto psk = Pbkdf2HmacSha1(passphrase, ssid, 4096);
    std::string hex = ConfigLine::Hex(std::string_view(reinterpret_cast<const char*>(psk.data()), psk.size()));
    std::memset(psk.data(), 0, psk.size());
    return hex;
}

}  // namespace

std::string WPAConfigBuilder::Build() const {
    std::string text = "ctrl_interface=/var/run/wpa_supplicant/\nupdate_config=0\n";
    if (ssid.empty()) return text;

    // Each value ends up inside one line; a line break would let it add
    // lines of its own (wpa_supplicant options can even load code).
    ConfigLine::RequireSingleLine("ssid", ssid);
    ConfigLine::RequireSingleLine("identity", identity);
    ConfigLine::RequireSingleLine("password", password);
    ConfigLine::RequireSingleLine("bssid", bssid);

    // A line too long for wpa_supplicant's reader would be cut: the value
    // it kept would not be the one given.
    const auto line = [&text](const std::string& l) {
        ConfigLine::RequireLineFits(std::string_view(l).substr(0, l.find('=')), l.size() + 1,
                                    ConfigLine::kSupplicantLineMax);
        text += "\t" + l + "\n";
    };
    // A passphrase that cannot travel in quotes goes as the PSK it stands
    // for: wpa_supplicant has no hexadecimal form of a passphrase, and it
    // refuses a quoted one holding a control character.
    // Says whether the passphrase itself went in (false: only its PSK).
    const auto pskLine = [&] {
        if (password.size() == 64) {
            line("psk=" + password);
        } else if (ConfigLine::FitsInDoubleQuotes(password) && !kest::text::HasControlChar(password)) {
            line("psk=" + Quoted(password));
            return true;
        } else {
            line("psk=" + DerivePSK(password, ssid));
        }
        return false;
    };
    const auto eapLines = [&] {
        line("identity=" + QuotedOrHex(identity));
        line("password=" + QuotedOrHex(password));
        line("eap=TTLS PEAP");
    };

    text += "pmf=1\n";
    text += "wps_cred_add_sae=1\n";
    text += "network={\n";
    line("ssid=" + QuotedOrHex(ssid));
    line("scan_ssid=1");
    if (!bssid.empty() && bssid != "00:00:00:00:00:00") line("bssid=" + bssid);
    const std::string freqs = GetStringFreqencies();
    if (!freqs.empty()) line("freq_list=" + freqs);

    switch (security_mode) {
        case SecurityMode::Disabled:
            line("key_mgmt=NONE");
            text += "\n";
            break;
        case SecurityMode::OWE:
            line("key_mgmt=OWE");
            text += "\n";
            break;
        case SecurityMode::WEP: {
            line("key_mgmt=NONE");
            text += "\n";
            const auto n = password.size();
            // A 5- or 13-character key is text; its hexadecimal form is the
            // same key.
            line("wep_key0=" + ((n == 5 || n == 13) ? QuotedOrHex(password) : password));
            line("wep_tx_keyidx=0");
            break;
        }
        case SecurityMode::PersonalWPA:
        case SecurityMode::PersonalWPA2:
        case SecurityMode::PersonalWPAMixed:
            line("key_mgmt=WPA-PSK");
            pskLine();
            break;
        case SecurityMode::PersonalWPA3:
            line("key_mgmt=SAE");
            line("sae_password=" + QuotedOrHex(password));
            break;
        case SecurityMode::PersonalWPA2_3Mixed:
            line("key_mgmt=SAE WPA-PSK");
            // SAE takes the quoted passphrase from the psk line; a derived
            // PSK is of no use to it, so the password goes separately, in
            // hexadecimal, which wpa_supplicant reads back exactly.
            if (!pskLine() && password.size() != 64) line("sae_password=" + ConfigLine::Hex(password));
            break;
        case SecurityMode::EnterpriseWPA:
        case SecurityMode::EnterpriseWPA2:
        case SecurityMode::EnterpriseWPAMixed:
            line("key_mgmt=WPA-EAP");
            eapLines();
            break;
        case SecurityMode::EnterpriseWPA3:
            line("key_mgmt=WPA-EAP-SUITE-B-192");
            eapLines();
            break;
        default:
            throw RuntimeError("securit mode %d is unsupported", static_cast<int>(security_mode));
    }
    text += "}\n";
    return text;
}

std::string WPAConfigBuilder::GetStringFreqencies() const {
    using Util::RadioFrequency;
    if (radio_frequency != RadioFrequency::Band5GHz_1 && radio_frequency != RadioFrequency::Band5GHz_2) return "";

    const auto usable = ChannelHelperTemplate<true>::ListChannel(radio_frequency);
    const std::set<int> half = radio_frequency == RadioFrequency::Band5GHz_1
                                   ? ChannelHelperTemplate<true>::ListAll5G_1Channel()
                                   : ChannelHelperTemplate<true>::ListAll5G_2Channel();
    std::string out;
    for (const int number : half) {
        const auto it = std::find_if(usable.begin(), usable.end(),
                                     [number](const auto& ch) { return ch.channel == number; });
        if (it == usable.end()) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(it->frequency);
    }
    return out;
}

}  // namespace KEST::Wifi::Daemon
