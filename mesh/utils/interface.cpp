/*
 * Maps Wi-Fi bands and VAP types to fixed interface names and back, using a table for each band
 * that holds the radio, STA, backhaul, normal and guest AP names. Only WIFI_BAND_2G and
 * WIFI_BAND_5G have tables. Lookups for any other band fail with -3, and reverse searches skip it.
 * The reverse lookups rebuild every name through GetVAPName or GetIfName and compare strings. The
 * list and map builders walk GetBandList. The methods return 0 on success and small negative codes
 * for failure; out parameters may already have been written when a later step fails.
 */
#include "kestmesh/utils/interface.hpp"

#include <algorithm>

namespace KEST::MESH::SDK {

namespace {

struct BandNames {
    const char* radio;
    const char* sta;
    const char* backhaul;
    const char* normal;
    const char* guest;
};

constexpr BandNames kBand0 = {"wifi1", "sta0", "bwlan0", "wlan0", "gwlan0"};
constexpr BandNames kBand3 = {"wifi0", "sta1", "bwlan1", "wlan1", "gwlan1"};

const BandNames* NamesOf(WIFI_BAND band) {
    if (band == WIFI_BAND_2G) return &kBand0;
    if (band == WIFI_BAND_5G) return &kBand3;
    return nullptr;
}

// kind is a pointer to a member that picks the table column. When radio is set, the band's radio
// name is returned whatever the kind, so for WIFI_BAND_5G every getter yields "wifi0".
int PerKind(WIFI_BAND band, bool radio, const char* BandNames::*kind, std::string& out) {
    const BandNames* names = NamesOf(band);
    if (names == nullptr) return -3;
    out = radio ? names->radio : names->*kind;
    return 0;
}

void AppendUnique(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

constexpr int kLastBand = 3;
constexpr int kLastType = 5;

}  // namespace

int Interface::GetSTAName(WIFI_BAND band, bool radio, std::string& out) {
    return PerKind(band, radio, &BandNames::sta, out);
}

int Interface::GetBackhaulAPName(WIFI_BAND band, bool radio, std::string& out) {
    return PerKind(band, radio, &BandNames::backhaul, out);
}

int Interface::GetNormalAPName(WIFI_BAND band, bool radio, std::string& out) {
    return PerKind(band, radio, &BandNames::normal, out);
}

int Interface::GetGuestAPName(WIFI_BAND band, bool radio, std::string& out) {
    return PerKind(band, radio, &BandNames::guest, out);
}

int Interface::GetVAPName(WIFI_BAND band, VAP_TYPE type, bool radio, std::string& out) {
    // Values above the highest type or band index return -2 before out is touched. Past this
    // check, out is reset to invalid_if, and it stays that way if the band has no table (-3) or
    // the type matches no case (-1).
    if (static_cast<int>(type) > kLastType || static_cast<int>(band) > kLastBand) return -2;
    out = "invalid_if";
    switch (static_cast<int>(type)) {
        // Both STA types share one STA name, and both backhaul types share one backhaul name; only
        // GetIfName tells them apart.
        case VAP_STA_1:
        case VAP_STA_2:
            return GetSTAName(band, radio, out);
        case VAP_BACKHAUL_1:
        case VAP_BACKHAUL_2:
            return GetBackhaulAPName(band, radio, out);
        case VAP_NORMAL:
            return GetNormalAPName(band, radio, out);
        case VAP_GUEST:
            return GetGuestAPName(band, radio, out);
        default:
            return -1;
    }
}

int Interface::GetIfName(WIFI_BAND band, VAP_TYPE type, std::string& out) {
    const int result = GetVAPName(band, type, false, out);
    // The check relies on the enum order that places the STA and backhaul types between VAP_STA_1
    // and VAP_BACKHAUL_2. When it holds, WIFI_BAND_2G with VAP_STA_2 gives "sta0.2".
    if (result == 0 && type >= VAP_STA_1 && type <= VAP_BACKHAUL_2) {
        out += (type == VAP_STA_1 || type == VAP_BACKHAUL_1) ? ".1" : ".2";
    }
    return result;
}

int Interface::GetRadioNameByVAPName(std::string vapName, std::string& out) {
    out.clear();
    for (int b = 0; b <= kLastBand; ++b) {
        for (int t = 0; t <= kLastType; ++t) {
            std::string name;
            const int result = GetVAPName(static_cast<WIFI_BAND>(b), static_cast<VAP_TYPE>(t), false, name);
            // Bands without a table are skipped. Any other failure, such as a type value with no
            // case, ends the whole search with that code. If nothing matches, the result is -4.
            if (result == -3) continue;
            if (result < 0) return result;
            // The match is made on the plain VAP name and answered with the radio name, so
            // "bwlan1" yields "wifi0".
            if (name == vapName) return GetVAPName(static_cast<WIFI_BAND>(b), static_cast<VAP_TYPE>(t), true, out);
        }
    }
    return -4;
}

int Interface::GetVAPNameByIfName(std::string ifName, bool radio, std::string& out) {
    out.clear();
    for (int b = 0; b <= kLastBand; ++b) {
        for (int t = 0; t <= kLastType; ++t) {
            std::string name;
            const int result = GetIfName(static_cast<WIFI_BAND>(b), static_cast<VAP_TYPE>(t), name);
            if (result == -3) continue;
            if (result < 0) return result;
            // The input is compared with the suffixed interface name, so "sta0.1" maps back to
            // "sta0", or to "wifi1" when radio is set.
            if (name == ifName) return GetVAPName(static_cast<WIFI_BAND>(b), static_cast<VAP_TYPE>(t), radio, out);
        }
    }
    return -4;
}

int Interface::GetIfTypeName(IF_TYPE type, std::string& out) {
    switch (static_cast<int>(type)) {
        case ETHER:
            out = "ETHER";
            return 0;
        case WLAN:
            out = "WLAN";
            return 0;
        case WLAN_VLAN:
            out = "WLAN_VLAN";
            return 0;
        default:
            // Values past WLAN_VLAN are an error; any other unlisted value is reported as UNKNOWN
            // and still returns 0.
            if (static_cast<int>(type) > WLAN_VLAN) return -1;
            out = "UNKNOWN";
            return 0;
    }
}

int Interface::GetIfTypeName(VAP_TYPE type, std::string& out) {
    const int t = static_cast<int>(type);
    if (t > kLastType) return -1;
    if (t < 0) {
        out = "UNKNOWN";
    } else if (t <= VAP_BACKHAUL_2) {
        out = "WLAN_VLAN";
    } else {
        out = "WLAN";
    }
    return 0;
}

int Interface::GetIfTypeByTypeName(std::string name, IF_TYPE& type) {
    if (name == "ETHER") {
        type = ETHER;
    } else if (name == "WLAN") {
        type = WLAN;
    } else if (name == "WLAN_VLAN") {
        type = WLAN_VLAN;
    } else {
        return -1;
    }
    return 0;
}

int Interface::GetBandName(WIFI_BAND band, std::string& out) {
    switch (static_cast<int>(band)) {
        case WIFI_BAND_NONE:
            out = "NONE";
            return 0;
        case WIFI_BAND_2G:
            out = "2.4G";
            return 0;
        case WIFI_BAND_5G_2:
            out = "5G-2";
            return 0;
        case WIFI_BAND_5G_1:
            out = "5G-1";
            return 0;
        case WIFI_BAND_5G:
            out = "5G";
            return 0;
        default:
            if (static_cast<int>(band) > kLastBand) return -1;
            out = "UNKNOWN";
            return 0;
    }
}

// This is the inverse of GetBandName and is case-sensitive; "UNKNOWN" and any other text return -1
// and leave band unchanged.
int Interface::GetBandByBandName(std::string name, WIFI_BAND& band) {
    static const std::map<std::string, WIFI_BAND> kBands = {{"NONE", WIFI_BAND_NONE},
                                                             {"2.4G", WIFI_BAND_2G},
                                                             {"5G-2", WIFI_BAND_5G_2},
                                                             {"5G-1", WIFI_BAND_5G_1},
                                                             {"5G", WIFI_BAND_5G}};
    const auto found = kBands.find(name);
    if (found == kBands.end()) return -1;
    band = found->second;
    return 0;
}

// These are the only two bands NamesOf has tables for, so builders that walk this list never hit
// the -3 case.
void Interface::GetBandList(std::vector<WIFI_BAND>& out) { out = {WIFI_BAND_2G, WIFI_BAND_5G}; }

int Interface::GetVAPNameList(WIFI_BAND band, bool radio, std::vector<std::string>& out) {
    if (static_cast<int>(band) > kLastBand) return -2;
    out.clear();
    using Getter = int (*)(WIFI_BAND, bool, std::string&);
    static constexpr Getter kGetters[] = {GetSTAName, GetBackhaulAPName, GetNormalAPName, GetGuestAPName};
    for (Getter getter : kGetters) {
        std::string name;
        // Duplicates are dropped. With radio set, all four getters return the same radio name, so
        // WIFI_BAND_2G gives just {"wifi1"}; without it, the list is {"sta0", "bwlan0", "wlan0",
        // "gwlan0"}.
        if (getter(band, radio, name) < 0) return -1;
        AppendUnique(out, name);
    }
    return 0;
}

int Interface::GetVAPNameList(VAP_TYPE type, bool radio, std::vector<std::string>& out) {
    out.clear();
    std::vector<WIFI_BAND> bands;
    GetBandList(bands);
    for (WIFI_BAND band : bands) {
        std::string name;
        // VAP_STA_1 without radio collects {"sta0", "sta1"}, one name per band in GetBandList
        // order.
        if (GetVAPName(band, type, radio, name) < 0) return -1;
        AppendUnique(out, name);
    }
    return 0;
}

int Interface::GetVAPNameList(bool radio, std::vector<std::string>& out) {
    out.clear();
    std::vector<WIFI_BAND> bands;
    GetBandList(bands);
    for (WIFI_BAND band : bands) {
        std::vector<std::string> names;
        if (GetVAPNameList(band, radio, names) < 0) return -1;
        for (const auto& name : names) AppendUnique(out, name);
    }
    return 0;
}

int Interface::GetVAPNameMap(bool radio, std::map<WIFI_BAND, std::map<VAP_TYPE, std::string>>& out) {
    out.clear();
    std::vector<WIFI_BAND> bands;
    GetBandList(bands);
    for (WIFI_BAND band : bands) {
        std::string name;
        if (GetSTAName(band, radio, name) < 0) return -1;
        // The inner map holds keys for both STA types, VAP_BACKHAUL_1, VAP_NORMAL and VAP_GUEST,
        // each taken from the band's table.
        out[band][VAP_STA_1] = name;
        out[band][VAP_STA_2] = name;
        if (GetBackhaulAPName(band, radio, name) < 0) return -1;
        out[band][VAP_BACKHAUL_1] = name;
        if (GetNormalAPName(band, radio, name) < 0) return -1;
        out[band][VAP_NORMAL] = name;
        if (GetGuestAPName(band, radio, name) < 0) return -1;
        out[band][VAP_GUEST] = name;
    }
    return 0;
}

int Interface::GetVAPBand(std::string vapName, WIFI_BAND& band) {
    if (vapName.empty()) return -2;
    std::vector<WIFI_BAND> bands;
    GetBandList(bands);
    for (WIFI_BAND candidate : bands) {
        // Plain names are tried before radio names for each band, so "wifi0" resolves to
        // WIFI_BAND_5G. -5 means no list held the name.
        for (bool radio : {false, true}) {
            std::vector<std::string> names;
            if (GetVAPNameList(candidate, radio, names) < 0) return -1;
            if (Contains(names, vapName)) {
                band = candidate;
                return 0;
            }
        }
    }
    return -5;
}

int Interface::GetVAPBandName(std::string vapName, std::string& out) {
    WIFI_BAND band = WIFI_BAND_NONE;
    if (GetVAPBand(vapName, band) != 0) return -1;
    if (GetBandName(band, out) != 0) return -1;
    return 0;
}

int Interface::GetVAPType(std::string vapName, VAP_TYPE& type) {
    if (vapName.empty()) return -2;
    // The lowest type whose list holds the name wins, so a name shared by VAP_STA_1 and VAP_STA_2
    // resolves to whichever has the smaller value. A radio name matches the first type tried,
    // because radio lists hold the same name for every type.
    for (int t = 0; t <= kLastType; ++t) {
        for (bool radio : {false, true}) {
            std::vector<std::string> names;
            if (GetVAPNameList(static_cast<VAP_TYPE>(t), radio, names) < 0) return -1;
            if (Contains(names, vapName)) {
                type = static_cast<VAP_TYPE>(t);
                return 0;
            }
        }
    }
    return -5;
}

int Interface::GetVAPBandAndType(std::string vapName, WIFI_BAND& band, VAP_TYPE& type) {
    // band is written before the type lookup runs, so it can be set even when this returns -1.
    if (GetVAPBand(vapName, band) != 0) return -1;
    if (GetVAPType(vapName, type) != 0) return -1;
    return 0;
}

}  // namespace KEST::MESH::SDK
