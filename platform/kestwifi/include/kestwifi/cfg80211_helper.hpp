#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestwifi/wifi_enum_fwd.hpp"

namespace KEST::Wifi::Util {

// Driver settings of one interface through the vendor tool
// /usr/sbin/cfg80211tool, run by absolute path with an argument vector.
//
// Setters only queue a setting and return the helper for chaining; Apply
// runs "cfg80211tool <ifname> <parameter> <value>" once per queued setting,
// in the order queued, then empties the queue. The first run that fails
// (cannot start, or exits non-zero) throws HelperError naming the parameter;
// the settings after it are not sent and the queue is emptied all the same.
// Apply with an empty queue runs nothing.
//
// Parameters and values (booleans are "1" / "0"):
//   SetMode(mode, width)          mode            see ModeText
//   SetCentreFrequency2(w, ch)    cfreq2          ch; queued only for BandWidth80_80MHz
//   SetA_MPDU                     ampdu
//   SetU_APSD                     uapsd
//   SetMU_MIMO                    mu_mimo
//   SetRegionalCompatibility      regional_compat
//   SetMulticastTranslation(e, m) mcast_enhance   0 off; 2 on; 5 on in a mesh
//                                                 (multicast to mesh peers kept)
//   SetAPIsolation                ap_isolation
//   SetHE_DL_OFDMA                he_dl_ofdma
//   SetHE_UL_OFDMA                he_ul_ofdma
//   Set5_9GCompatibilityMode      compat_5_9g
//   SetExtNSSSup                  ext_nss_sup
//   SetCoexistence                ht2040_coext
//   SetDTIM(n)                    dtim_period     n
//   SetEnable5_9G                 enable_5_9g
//   SetCountry(c)                 country         the two-letter code ("US")
//   SetCountryAbbr(c)             country_abbr    the two-letter code
//   SetPreCACEnable               precac
//   SetCH144                      ch144
//   SetChannel(n)                 channel         n (0: automatic selection)
//   SetEnableOLStats              enable_ol_stats
//
// Queries run "cfg80211tool <ifname> <getter>" at once. The tool answers one
// line "<ifname>  <getter>:<integer>"; the integer after the last ":" is the
// value. A failed run or an answer without an integer throws HelperError.
//   GetDFSDomain            get_dfsdomain    the regulatory DFS domain
//                                            (0 none, 1 FCC, 2 ETSI, 3 MKK)
//   IsWeatherRadar160Ready  get_wr160_ready  non-zero: the weather-radar
//                                            channels are pre-CAC'ed for 160 MHz
//   GetDBDCLooped           get_dbdc_looped  non-zero: the radio's two bands
//                                            loop into each other
//   GetOLStats              get_ol_stats     non-zero: offload statistics on
class Cfg80211Helper {
public:
    static constexpr const char* kTool = "/usr/sbin/cfg80211tool";

    // Throws HelperError for a name that is not a valid interface name.
    explicit Cfg80211Helper(const std::string& ifname);

    Cfg80211Helper& SetMode(WirelessMode mode, ChannelWidth width);
    Cfg80211Helper& SetCentreFrequency2(ChannelWidth width, int channel);
    Cfg80211Helper& SetA_MPDU(bool enable);
    Cfg80211Helper& SetU_APSD(bool enable);
    Cfg80211Helper& SetMU_MIMO(bool enable);
    Cfg80211Helper& SetRegionalCompatibility(bool enable);
    Cfg80211Helper& SetMulticastTranslation(bool enable, bool isMeshNetwork);
    Cfg80211Helper& SetAPIsolation(bool enable);
    Cfg80211Helper& SetHE_DL_OFDMA(bool enable);
    Cfg80211Helper& SetHE_UL_OFDMA(bool enable);
    Cfg80211Helper& Set5_9GCompatibilityMode(bool enable);
    Cfg80211Helper& SetExtNSSSup(bool enable);
    Cfg80211Helper& SetCoexistence(bool enable);
    Cfg80211Helper& SetDTIM(int period);
    Cfg80211Helper& SetEnable5_9G(bool enable);
    Cfg80211Helper& SetCountry(CountryCode country);
    Cfg80211Helper& SetCountryAbbr(CountryCode country);
    Cfg80211Helper& SetPreCACEnable(bool enable);
    Cfg80211Helper& SetCH144(bool enable);
    Cfg80211Helper& SetChannel(int channel);
    Cfg80211Helper& SetEnableOLStats(bool enable);

    void Apply();

    int GetDFSDomain() const;
    bool IsWeatherRadar160Ready() const;
    bool GetDBDCLooped() const;
    bool GetOLStats() const;

    // The settings queued and not yet applied, as (parameter, value).
    const std::vector<std::pair<std::string, std::string>>& Pending() const { return pending_; }
    const std::string& GetInterfaceName() const { return ifname_; }

    // The driver's mode word for a wireless mode and channel width:
    //   IEEE802_11N, IEEE802_11B_G_N           "11NGHT" + width
    //   IEEE802_11N_AXG, IEEE802_11B_G_N_AXG   "11GHE"  + width
    //   IEEE802_11AC, IEEE802_11A_N_AC         "11ACVHT" + width
    //   IEEE802_11AC_AX, IEEE802_11A_N_AC_AX   "11AHE" + width
    // width: BandWidth20MHz "20"; BandWidth40MHz and BandWidth20_40MHz "40";
    // BandWidth20_40_80MHz "80"; BandWidth20_40_80_160MHz "160";
    // BandWidth80_80MHz "80_80". A 2.4 GHz mode takes at most "40".
    // Error or unknown values throw HelperError.
    static std::string ModeText(WirelessMode mode, ChannelWidth width);

    // Runs one query and returns its integer (used by RadioUtils too).
    static int Query(const std::string& ifname, const std::string& getter);

private:
    Cfg80211Helper& Queue(const char* parameter, std::string value);
    Cfg80211Helper& QueueBool(const char* parameter, bool value);

    std::string ifname_;
    std::vector<std::pair<std::string, std::string>> pending_;
};

}  // namespace KEST::Wifi::Util
