#include "ap/wpa_config_builder.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "ap/config_line.hpp"
#include "global/channel_helper.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

namespace {

using Util::SecurityMode;

std::string Quoted(const std::string& v) { return "\"" + v + "\""; }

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

    const auto line = [&text](const std::string& l) { text += "\t" + l + "\n"; };
    const auto pskLine = [&] { line("psk=" + (password.size() == 64 ? password : Quoted(password))); };
    const auto eapLines = [&] {
        line("identity=" + Quoted(identity));
        line("password=" + Quoted(password));
        line("eap=TTLS PEAP");
    };

    text += "pmf=1\n";
    text += "wps_cred_add_sae=1\n";
    text += "network={\n";
    line("ssid=" + Quoted(ssid));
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
            line("wep_key0=" + ((n == 5 || n == 13) ? Quoted(password) : password));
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
            line("sae_password=" + Quoted(password));
            break;
        case SecurityMode::PersonalWPA2_3Mixed:
            line("key_mgmt=SAE WPA-PSK");
            pskLine();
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
