#include "kestwifi/cfg80211_helper.hpp"

#include <cerrno>
#include <cstdlib>

#include "internal.hpp"
#include "kestwifi/helper_error.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Util {

namespace {

// The enumerator's name must be exactly two characters long; any other name throws, and the
// message gives the numeric value instead.
std::string CountryText(CountryCode country)
{
    const std::string_view name = EnumName(country);
    if (name.size() != 2) {
        throw HelperError("invalid country code " + std::to_string(static_cast<unsigned>(country)));
    }
    return std::string(name);
}

}  // namespace

Cfg80211Helper::Cfg80211Helper(const std::string& ifname) : ifname_(ifname)
{
    // The name is checked once here, so every later Apply and getter uses an already checked
    // interface name.
    Internal::CheckInterfaceName(ifname_);
}

Cfg80211Helper& Cfg80211Helper::Queue(const char* parameter, std::string value)
{
    pending_.emplace_back(parameter, std::move(value));
    return *this;
}

Cfg80211Helper& Cfg80211Helper::QueueBool(const char* parameter, bool value)
{
    return Queue(parameter, value ? "1" : "0");
}

// Each mode gives a base, and each width gives a suffix. For example, IEEE802_11A_N_AC with
// BandWidth80_80MHz gives "11ACVHT80_80". An unlisted mode or width throws.
std::string Cfg80211Helper::ModeText(WirelessMode mode, ChannelWidth width)
{
    std::string base;
    bool is24 = false;
    switch (mode) {
    case WirelessMode::IEEE802_11N:
    case WirelessMode::IEEE802_11B_G_N:
        base = "11NGHT";
        is24 = true;
        break;
    case WirelessMode::IEEE802_11N_AXG:
    case WirelessMode::IEEE802_11B_G_N_AXG:
        base = "11GHE";
        is24 = true;
        break;
    case WirelessMode::IEEE802_11AC:
    case WirelessMode::IEEE802_11A_N_AC:
        base = "11ACVHT";
        break;
    case WirelessMode::IEEE802_11AC_AX:
    case WirelessMode::IEEE802_11A_N_AC_AX:
        base = "11AHE";
        break;
    default:
        throw HelperError("invalid wireless mode " + std::to_string(static_cast<int>(mode)));
    }
    std::string suffix;
    switch (width) {
    case ChannelWidth::BandWidth20MHz:
        suffix = "20";
        break;
    case ChannelWidth::BandWidth40MHz:
    case ChannelWidth::BandWidth20_40MHz:
        suffix = "40";
        break;
    case ChannelWidth::BandWidth20_40_80MHz:
        suffix = "80";
        break;
    case ChannelWidth::BandWidth20_40_80_160MHz:
        suffix = "160";
        break;
    case ChannelWidth::BandWidth80_80MHz:
        suffix = "80_80";
        break;
    default:
        throw HelperError("invalid channel width " + std::to_string(static_cast<int>(width)));
    }
    // A 2.4 GHz mode never goes past 40. IEEE802_11B_G_N with BandWidth20_40_80MHz first gets
    // suffix "80", which becomes "40", giving "11NGHT40". A 20 MHz width stays "20".
    if (is24 && suffix != "20") {
        suffix = "40";
    }
    return base + suffix;
}

Cfg80211Helper& Cfg80211Helper::SetMode(WirelessMode mode, ChannelWidth width)
{
    return Queue("mode", ModeText(mode, width));
}

Cfg80211Helper& Cfg80211Helper::SetCentreFrequency2(ChannelWidth width, int channel)
{
    // Only an 80+80 width queues "cfreq2". With any other width the queue is left as it was, so
    // callers may call this unconditionally.
    if (width == ChannelWidth::BandWidth80_80MHz) {
        Queue("cfreq2", std::to_string(channel));
    }
    return *this;
}

Cfg80211Helper& Cfg80211Helper::SetA_MPDU(bool enable) { return QueueBool("ampdu", enable); }
Cfg80211Helper& Cfg80211Helper::SetU_APSD(bool enable) { return QueueBool("uapsd", enable); }
Cfg80211Helper& Cfg80211Helper::SetMU_MIMO(bool enable) { return QueueBool("mu_mimo", enable); }
Cfg80211Helper& Cfg80211Helper::SetRegionalCompatibility(bool enable) { return QueueBool("regional_compat", enable); }

Cfg80211Helper& Cfg80211Helper::SetMulticastTranslation(bool enable, bool isMeshNetwork)
{
    // Disabled queues "0". Enabled queues "5" on a mesh network and "2" otherwise.
    return Queue("mcast_enhance", !enable ? "0" : (isMeshNetwork ? "5" : "2"));
}

Cfg80211Helper& Cfg80211Helper::SetAPIsolation(bool enable) { return QueueBool("ap_isolation", enable); }
Cfg80211Helper& Cfg80211Helper::SetHE_DL_OFDMA(bool enable) { return QueueBool("he_dl_ofdma", enable); }
Cfg80211Helper& Cfg80211Helper::SetHE_UL_OFDMA(bool enable) { return QueueBool("he_ul_ofdma", enable); }
Cfg80211Helper& Cfg80211Helper::Set5_9GCompatibilityMode(bool enable) { return QueueBool("compat_5_9g", enable); }
Cfg80211Helper& Cfg80211Helper::SetExtNSSSup(bool enable) { return QueueBool("ext_nss_sup", enable); }
Cfg80211Helper& Cfg80211Helper::SetCoexistence(bool enable) { return QueueBool("ht2040_coext", enable); }
Cfg80211Helper& Cfg80211Helper::SetDTIM(int period) { return Queue("dtim_period", std::to_string(period)); }
Cfg80211Helper& Cfg80211Helper::SetEnable5_9G(bool enable) { return QueueBool("enable_5_9g", enable); }
Cfg80211Helper& Cfg80211Helper::SetCountry(CountryCode country) { return Queue("country", CountryText(country)); }

Cfg80211Helper& Cfg80211Helper::SetCountryAbbr(CountryCode country)
{
    return Queue("country_abbr", CountryText(country));
}

Cfg80211Helper& Cfg80211Helper::SetPreCACEnable(bool enable) { return QueueBool("precac", enable); }
Cfg80211Helper& Cfg80211Helper::SetCH144(bool enable) { return QueueBool("ch144", enable); }
Cfg80211Helper& Cfg80211Helper::SetChannel(int channel) { return Queue("channel", std::to_string(channel)); }
Cfg80211Helper& Cfg80211Helper::SetEnableOLStats(bool enable) { return QueueBool("enable_ol_stats", enable); }

void Cfg80211Helper::Apply()
{
    std::vector<std::pair<std::string, std::string>> settings;
    // Swapping empties pending_ before anything runs. A second Apply therefore runs nothing, and a
    // throw part-way through drops the settings not yet run, leaving the earlier ones applied.
    settings.swap(pending_);
    for (const auto& [parameter, value] : settings) {
        const Internal::ProgramResult r = Internal::RunProgram({kTool, ifname_, parameter, value});
        if (r.exitCode != 0) {
            throw HelperError("cfg80211tool failed to set " + parameter + " on " + ifname_ + ", exit status " +
                              std::to_string(r.exitCode));
        }
    }
}

int Cfg80211Helper::Query(const std::string& ifname, const std::string& getter)
{
    Internal::CheckInterfaceName(ifname);
    const Internal::ProgramResult r = Internal::RunProgram({kTool, ifname, getter});
    if (r.exitCode != 0) {
        throw HelperError("cfg80211tool failed to get " + getter + " of " + ifname + ", exit status " +
                          std::to_string(r.exitCode));
    }
    // The number is the text after the last colon. For example, an answer of "get_dfsdomain:3"
    // gives "3", which gives 3. An answer without a colon gives an empty number, which throws
    // below.
    const std::string answer = Internal::TrimLineEnd(r.output);
    const std::size_t colon = answer.rfind(':');
    const std::string number = colon == std::string::npos ? std::string() : answer.substr(colon + 1);
    const char* begin = number.c_str();
    char* end = nullptr;
    // errno is reset first, so that the ERANGE that strtol sets on overflow can be told apart from
    // an older errno value.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // Trailing blanks and tabs after the digits are accepted; any other trailing character makes
    // the answer invalid.
    while (end != nullptr && (*end == ' ' || *end == '\t')) {
        ++end;
    }
    // The range check against INT32 limits matters where long is 64 bits: there a value such as
    // 3000000000 parses without error but would not fit the returned int.
    if (number.empty() || end == begin || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        throw HelperError("unexpected answer of cfg80211tool for " + getter + " of " + ifname);
    }
    return static_cast<int>(value);
}

int Cfg80211Helper::GetDFSDomain() const { return Query(ifname_, "get_dfsdomain"); }
// Any non-zero answer counts as true, not only 1.
bool Cfg80211Helper::IsWeatherRadar160Ready() const { return Query(ifname_, "get_wr160_ready") != 0; }
bool Cfg80211Helper::GetDBDCLooped() const { return Query(ifname_, "get_dbdc_looped") != 0; }
bool Cfg80211Helper::GetOLStats() const { return Query(ifname_, "get_ol_stats") != 0; }

}  // namespace KEST::Wifi::Util
