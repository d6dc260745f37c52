#pragma once
// Names of a node's Wi-Fi interfaces from two coordinates, the band and the
// kind of virtual access point or station, and the text forms of bands and
// interface kinds. The tables are fixed; nothing is read from the system.
//
//   type                 band 0 (2.4G)  band 3 (5G)  kernel interface
//   0 VAP_STA_1          sta0           sta1         VAP name + ".1"
//   1 VAP_STA_2          sta0           sta1         VAP name + ".2"
//   2 VAP_BACKHAUL_1     bwlan0         bwlan1       VAP name + ".1"
//   3 VAP_BACKHAUL_2     bwlan0         bwlan1       VAP name + ".2"
//   4 VAP_NORMAL         wlan0          wlan1        VAP name
//   5 VAP_GUEST          gwlan0         gwlan1       VAP name
//   radio                wifi1          wifi0
//
// Results: 0 success; -1 value out of range for a text form, unknown text, a
// negative VAP_TYPE in GetVAPName, or a failed step of a composite function;
// -2 GetVAPName type above 5 or band above 3, GetVAPNameList band above 3,
// GetVAPBand/GetVAPType empty name; -3 per-kind name functions: band neither
// 0 nor 3; -4 GetRadioNameByVAPName/GetVAPNameByIfName no match;
// -5 GetVAPBand/GetVAPType no match.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KEST::MESH::SDK {

enum WIFI_BAND : std::int32_t {
    WIFI_BAND_NONE = -1,
    WIFI_BAND_2G = 0,
    WIFI_BAND_5G_2 = 1,
    WIFI_BAND_5G_1 = 2,
    WIFI_BAND_5G = 3,
};

enum VAP_TYPE : std::int32_t {
    VAP_STA_1 = 0,
    VAP_STA_2 = 1,
    VAP_BACKHAUL_1 = 2,
    VAP_BACKHAUL_2 = 3,
    VAP_NORMAL = 4,
    VAP_GUEST = 5,
};

enum IF_TYPE : std::int32_t {
    ETHER = 0,
    WLAN = 1,
    WLAN_VLAN = 2,
};

class Interface {
public:
    Interface() = delete;

    // Per-kind names: band 0 or 3; radio selects the radio name.
    static int GetSTAName(WIFI_BAND band, bool radio, std::string& out);
    static int GetBackhaulAPName(WIFI_BAND band, bool radio, std::string& out);
    static int GetNormalAPName(WIFI_BAND band, bool radio, std::string& out);
    static int GetGuestAPName(WIFI_BAND band, bool radio, std::string& out);

    static int GetVAPName(WIFI_BAND band, VAP_TYPE type, bool radio, std::string& out);
    static int GetIfName(WIFI_BAND band, VAP_TYPE type, std::string& out);
    static int GetRadioNameByVAPName(std::string vapName, std::string& out);
    static int GetVAPNameByIfName(std::string ifName, bool radio, std::string& out);

    static int GetIfTypeName(IF_TYPE type, std::string& out);
    static int GetIfTypeName(VAP_TYPE type, std::string& out);
    static int GetIfTypeByTypeName(std::string name, IF_TYPE& type);

    static int GetBandName(WIFI_BAND band, std::string& out);
    static int GetBandByBandName(std::string name, WIFI_BAND& band);
    static void GetBandList(std::vector<WIFI_BAND>& out);

    static int GetVAPNameList(WIFI_BAND band, bool radio, std::vector<std::string>& out);
    static int GetVAPNameList(VAP_TYPE type, bool radio, std::vector<std::string>& out);
    static int GetVAPNameList(bool radio, std::vector<std::string>& out);
    static int GetVAPNameMap(bool radio, std::map<WIFI_BAND, std::map<VAP_TYPE, std::string>>& out);

    static int GetVAPBand(std::string vapName, WIFI_BAND& band);
    static int GetVAPBandName(std::string vapName, std::string& out);
    static int GetVAPType(std::string vapName, VAP_TYPE& type);
    static int GetVAPBandAndType(std::string vapName, WIFI_BAND& band, VAP_TYPE& type);
};

}  // namespace KEST::MESH::SDK
