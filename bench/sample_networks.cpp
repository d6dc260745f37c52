/*
 * Builds the fixed network list the benchmarks encode and send, with every field given a value.
 * SampleNetworks numbers the networks from 0 and asks Feature for one SmartConnect setting and
 * three per-band settings for each. All values derive from the index and band alone, so two calls
 * with the same count give equal lists.
 */
#include "sample_networks.hpp"

#include <string>

namespace kest::bench {
namespace {

using namespace KEST::Wifi;
using Util::RadioFrequency;

FeatureSetting Feature(int network, RadioFrequency band) {
    FeatureSetting f;
    f.enable = true;
    f.radio_frequency = band;
    // Every band other than SmartConnect gets the "-band" suffix, so the three radio settings of a
    // network share one SSID that differs from its SmartConnect one.
    f.ssid = "Kestrova-" + std::to_string(network) + (band == RadioFrequency::SmartConnect ? "" : "-band");
    f.display_ssid = true;
    f.max_client_connection = 64;
    f.security.mode = Util::SecurityMode::PersonalWPA2;
    f.security.password = "correct-horse-battery-" + std::to_string(network);
    f.security.ip = "192.168.1.10";
    f.security.port = 1812;
    // Schedules are on for odd indices only.
    f.schedule.enable = network % 2 == 1;
    f.schedule.mode = Util::ScheduleMode::Customized;
    f.schedule.scheduler = std::string(168, '1');
    f.schedule.valid_for_hours = 24;
    // Index 0 gives -1, 1 gives 0, 2 gives 1, and the cycle repeats from 3.
    f.mac_filter.profile_id = network % 3 - 1;
    // Password rotation is on for index 1 alone.
    f.password_rotation.enable = network == 1;
    f.password_rotation.mode = Util::PasswordRotationMode::RegularRotate;
    f.password_rotation.strength = Util::PasswordRotationStrength::Medium;
    f.password_rotation.specified_date = "2021-01-01 00:00";
    f.password_rotation.regular_rotate_day = "0,3,5";
    f.password_rotation.enable_notification = true;
    f.password_rotation.notify_mails = {"owner@example.com", "admin@example.com"};
    f.advanced_option.pmf_mode = Util::PMFMode::Optional;
    f.advanced_option.enable_a_mpdu = true;
    f.advanced_option.enable_u_apsd = true;
    f.advanced_option.enable_mu_mimo = true;
    f.advanced_option.enable_802_11r = false;
    f.advanced_option.enable_multicast_trans = true;
    f.advanced_option.enable_ofdma = true;
    f.advanced_option.pwd_key_rotation = 3600;
    f.advanced_option.dtim = 1;
    return f;
}

}  // namespace

std::vector<NetworkSetting> SampleNetworks(int count) {
    std::vector<NetworkSetting> networks;
    for (int i = 0; i < count; ++i) {
        NetworkSetting n;
        n.id = i;
        n.name = i == 0 ? "Primary" : "Network " + std::to_string(i);
        // Index 0 is the primary network, 1 the guest network, each later one custom; smart
        // connect is on for even indices.
        n.type = i == 0 ? Util::NetworkType::Primary : (i == 1 ? Util::NetworkType::Guest : Util::NetworkType::Custom);
        n.enable_smart_connect = i % 2 == 0;
        n.feature_setting_sc = Feature(i, RadioFrequency::SmartConnect);
        for (auto band : {RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz_1, RadioFrequency::Band5GHz_2}) {
            n.feature_settings.push_back(Feature(i, band));
        }
        networks.push_back(std::move(n));
    }
    return networks;
}

}  // namespace kest::bench
