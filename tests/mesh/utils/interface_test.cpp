/*
 * Tests the static name tables of Interface. They map a Wi-Fi band and a VAP type to VAP names,
 * radio names and kernel interface names, and map those names back. Results are integer codes, 0
 * on success or a negative value that tells which input was refused. Depending on the code, the
 * output is set to "invalid_if", emptied or left as it was. Only band 0 (2G) and band 3 (5G) have
 * interfaces, each with six types, and the helpers B and T cast plain integers so that
 * out-of-range values can be passed.
 */
#include "kestmesh/utils/interface.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace KEST::MESH::SDK;

namespace {

// Casts any integer to a band, including values no enumerator has.
WIFI_BAND B(int v) { return static_cast<WIFI_BAND>(v); }
VAP_TYPE T(int v) { return static_cast<VAP_TYPE>(v); }

TEST(InterfaceNames, VAPAndKernelNamesForEveryBandAndType)
{
    // Each row gives a band and a type as integers, the expected result code, and the expected VAP
    // name, radio name and kernel name.
    struct Case {
        int band, type;
        int result;
        const char* vap;
        const char* radio;
        const char* ifname;
    } cases[] = {
        {0, 0, 0, "sta0", "wifi1", "sta0.1"},     {0, 1, 0, "sta0", "wifi1", "sta0.2"},
        {0, 2, 0, "bwlan0", "wifi1", "bwlan0.1"}, {0, 3, 0, "bwlan0", "wifi1", "bwlan0.2"},
        {0, 4, 0, "wlan0", "wifi1", "wlan0"},     {0, 5, 0, "gwlan0", "wifi1", "gwlan0"},
        {3, 0, 0, "sta1", "wifi0", "sta1.1"},     {3, 1, 0, "sta1", "wifi0", "sta1.2"},
        {3, 2, 0, "bwlan1", "wifi0", "bwlan1.1"}, {3, 3, 0, "bwlan1", "wifi0", "bwlan1.2"},
        {3, 4, 0, "wlan1", "wifi0", "wlan1"},     {3, 5, 0, "gwlan1", "wifi0", "gwlan1"},
        // bands without interfaces: -3 with "invalid_if" left behind
        {1, 0, -3, "invalid_if", "invalid_if", "invalid_if"},
        {2, 4, -3, "invalid_if", "invalid_if", "invalid_if"},
        {-1, 5, -3, "invalid_if", "invalid_if", "invalid_if"},
        // negative type: -1 with "invalid_if"
        {0, -1, -1, "invalid_if", "invalid_if", "invalid_if"},
        // type above 5 or band above 3: -2, output untouched
        {0, 6, -2, "untouched", "untouched", "untouched"},
        {4, 0, -2, "untouched", "untouched", "untouched"},
    };
    // In the table, kernel names of types 0 and 2 end in ".1" and those of types 1 and 3 in ".2",
    // types 4 and 5 use the VAP name itself, and band 0 has radio wifi1 while band 3 has wifi0.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.band) + "/" + std::to_string(c.type));
        std::string vap = "untouched", radio = "untouched", ifname = "untouched";
        // The same function gives the VAP name with false and the radio name with true.
        EXPECT_EQ(Interface::GetVAPName(B(c.band), T(c.type), false, vap), c.result);
        EXPECT_EQ(Interface::GetVAPName(B(c.band), T(c.type), true, radio), c.result);
        EXPECT_EQ(Interface::GetIfName(B(c.band), T(c.type), ifname), c.result);
        EXPECT_EQ(vap, c.vap);
        EXPECT_EQ(radio, c.radio);
        EXPECT_EQ(ifname, c.ifname);
    }
}

TEST(InterfaceNames, PerKindFunctionsRefuseBandsWithoutInterfaces)
{
    std::string out = "untouched";
    // The per-kind functions give -3 for a band without interfaces and leave the output alone,
    // whereas GetVAPName writes "invalid_if" in that case.
    EXPECT_EQ(Interface::GetSTAName(WIFI_BAND_5G_1, false, out), -3);
    EXPECT_EQ(Interface::GetGuestAPName(WIFI_BAND_NONE, true, out), -3);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(Interface::GetBackhaulAPName(WIFI_BAND_5G, false, out), 0);
    EXPECT_EQ(out, "bwlan1");
}

TEST(InterfaceLookup, KernelNameToVAPOrRadio)
{
    struct Case {
        const char* ifname;
        bool radio;
        int result;
        const char* out;
    } cases[] = {
        {"sta0.2", false, 0, "sta0"},  {"sta0.2", true, 0, "wifi1"},   {"gwlan1", true, 0, "wifi0"},
        {"bwlan1.1", false, 0, "bwlan1"}, {"wlan0", false, 0, "wlan0"},
        {"sta0", false, -4, ""},       {"bwlan0.3", false, -4, ""},    {"eth0", true, -4, ""},
    };
    // A kernel name maps back only if it is exactly one in the table; a bare "sta0", an unknown
    // suffix or an unknown interface gives -4 with the output emptied.
    for (const auto& c : cases) {
        std::string out = "x";
        EXPECT_EQ(Interface::GetVAPNameByIfName(c.ifname, c.radio, out), c.result) << c.ifname;
        EXPECT_EQ(out, c.out) << c.ifname;
    }
}

TEST(InterfaceLookup, VAPNameToRadio)
{
    struct Case {
        const char* vap;
        int result;
        const char* radio;
    } cases[] = {{"sta0", 0, "wifi1"}, {"gwlan1", 0, "wifi0"}, {"bwlan0", 0, "wifi1"},
                 {"sta0.1", -4, ""},   {"wifi0", -4, ""},      {"", -4, ""}};
    // Only VAP names resolve to a radio; a kernel name, a radio name or an empty string gives -4
    // with an empty output.
    for (const auto& c : cases) {
        std::string out = "x";
        EXPECT_EQ(Interface::GetRadioNameByVAPName(c.vap, out), c.result) << c.vap;
        EXPECT_EQ(out, c.radio) << c.vap;
    }
}

TEST(InterfaceText, BandAndTypeNamesBothWays)
{
    struct BandCase {
        int band;
        int result;
        const char* name;
    } bands[] = {{-1, 0, "NONE"}, {0, 0, "2.4G"},   {1, 0, "5G-2"},     {2, 0, "5G-1"},
                 {3, 0, "5G"},    {-2, 0, "UNKNOWN"}, {4, -1, "untouched"}};
    for (const auto& c : bands) {
        std::string out = "untouched";
        EXPECT_EQ(Interface::GetBandName(B(c.band), out), c.result) << c.band;
        EXPECT_EQ(out, c.name) << c.band;
        // Only names of real bands are parsed back: "UNKNOWN", shown for -2, is output only, and
        // GetBandByBandName rejects it just as it rejects the wrong case, leaving the band as it
        // was.
        if (c.result == 0 && c.band >= -1) {
            WIFI_BAND back = B(99);
            EXPECT_EQ(Interface::GetBandByBandName(c.name, back), 0);
            EXPECT_EQ(back, B(c.band));
        }
    }
    WIFI_BAND band = WIFI_BAND_2G;
    EXPECT_EQ(Interface::GetBandByBandName("5g", band), -1);  // case matters
    EXPECT_EQ(Interface::GetBandByBandName("UNKNOWN", band), -1);
    EXPECT_EQ(band, WIFI_BAND_2G);

    struct IfCase {
        int type;
        int result;
        const char* name;
    } ifTypes[] = {{0, 0, "ETHER"}, {1, 0, "WLAN"}, {2, 0, "WLAN_VLAN"}, {-1, 0, "UNKNOWN"}, {3, -1, "untouched"}};
    for (const auto& c : ifTypes) {
        std::string out = "untouched";
        // IF_TYPE value 3 is out of range and leaves the output alone, while -1 reads as
        // "UNKNOWN".
        EXPECT_EQ(Interface::GetIfTypeName(static_cast<IF_TYPE>(c.type), out), c.result) << c.type;
        EXPECT_EQ(out, c.name) << c.type;
    }
    IF_TYPE type = ETHER;
    EXPECT_EQ(Interface::GetIfTypeByTypeName("WLAN_VLAN", type), 0);
    EXPECT_EQ(type, WLAN_VLAN);
    // Parsing interface types is case-sensitive, and a failed parse keeps the previous value.
    EXPECT_EQ(Interface::GetIfTypeByTypeName("wlan", type), -1);
    EXPECT_EQ(type, WLAN_VLAN);

    struct VapCase {
        int type;
        int result;
        const char* name;
    } vapTypes[] = {{0, 0, "WLAN_VLAN"}, {3, 0, "WLAN_VLAN"}, {4, 0, "WLAN"},
                    {5, 0, "WLAN"},      {-1, 0, "UNKNOWN"},  {6, -1, "untouched"}};
    // The VAP_TYPE overload of GetIfTypeName gives a VAP's interface type: types 0 to 3 are
    // "WLAN_VLAN", and 4 and 5 are "WLAN".
    for (const auto& c : vapTypes) {
        std::string out = "untouched";
        EXPECT_EQ(Interface::GetIfTypeName(T(c.type), out), c.result) << c.type;
        EXPECT_EQ(out, c.name) << c.type;
    }
}

TEST(InterfaceLists, ByBandByTypeAndAll)
{
    using V = std::vector<std::string>;
    V out;
    // The list overloads replace the output. By band they give each VAP name once, in type order,
    // so the two STA types and the two backhaul types each collapse to one name; with true they
    // give the band's single radio.
    EXPECT_EQ(Interface::GetVAPNameList(WIFI_BAND_2G, false, out), 0);
    EXPECT_EQ(out, (V{"sta0", "bwlan0", "wlan0", "gwlan0"}));
    EXPECT_EQ(Interface::GetVAPNameList(WIFI_BAND_2G, true, out), 0);
    EXPECT_EQ(out, (V{"wifi1"}));
    out = {"kept"};
    // A band above 3 gives -2 and keeps the list, while band 1 (5G-2) has no interfaces and gives
    // -1 here, not the -3 the name functions return.
    EXPECT_EQ(Interface::GetVAPNameList(B(4), false, out), -2);
    EXPECT_EQ(out, (V{"kept"}));
    EXPECT_EQ(Interface::GetVAPNameList(WIFI_BAND_5G_2, false, out), -1);

    // By type, the list holds that type's VAP on each band, 2G first.
    EXPECT_EQ(Interface::GetVAPNameList(VAP_STA_1, false, out), 0);
    EXPECT_EQ(out, (V{"sta0", "sta1"}));
    EXPECT_EQ(Interface::GetVAPNameList(VAP_STA_1, true, out), 0);
    EXPECT_EQ(out, (V{"wifi1", "wifi0"}));
    EXPECT_EQ(Interface::GetVAPNameList(T(6), false, out), -1);

    // Without a band or type, the list holds every VAP of both bands, or the two radios.
    EXPECT_EQ(Interface::GetVAPNameList(false, out), 0);
    EXPECT_EQ(out, (V{"sta0", "bwlan0", "wlan0", "gwlan0", "sta1", "bwlan1", "wlan1", "gwlan1"}));
    EXPECT_EQ(Interface::GetVAPNameList(true, out), 0);
    EXPECT_EQ(out, (V{"wifi1", "wifi0"}));

    std::vector<WIFI_BAND> bands = {WIFI_BAND_NONE};
    // GetBandList replaces the list with the bands that have interfaces.
    Interface::GetBandList(bands);
    EXPECT_EQ(bands, (std::vector<WIFI_BAND>{WIFI_BAND_2G, WIFI_BAND_5G}));
}

TEST(InterfaceLists, MapHasNoEntryForTheSecondBackhaulType)
{
    std::map<WIFI_BAND, std::map<VAP_TYPE, std::string>> map;
    // The map has one entry per band, keyed by type; type 3 gets no entry, although GetVAPName
    // gives it a name.
    ASSERT_EQ(Interface::GetVAPNameMap(false, map), 0);
    const std::map<VAP_TYPE, std::string> band0 = {
        {VAP_STA_1, "sta0"}, {VAP_STA_2, "sta0"}, {VAP_BACKHAUL_1, "bwlan0"}, {VAP_NORMAL, "wlan0"},
        {VAP_GUEST, "gwlan0"}};
    EXPECT_EQ(map[WIFI_BAND_2G], band0);
    EXPECT_EQ(map[WIFI_BAND_5G].at(VAP_GUEST), "gwlan1");
    EXPECT_EQ(map.size(), 2u);
    // With true, the same map holds radio names, such as wifi0 for the 5G normal VAP.
    ASSERT_EQ(Interface::GetVAPNameMap(true, map), 0);
    EXPECT_EQ(map[WIFI_BAND_5G].at(VAP_NORMAL), "wifi0");
}

TEST(InterfaceLookup, BandAndTypeOfAName)
{
    struct Case {
        const char* name;
        int bandResult;
        int band;
        int typeResult;
        int type;
    } cases[] = {
        {"sta0", 0, 0, 0, 0},   {"bwlan1", 0, 3, 0, 2}, {"wlan1", 0, 3, 0, 4}, {"gwlan0", 0, 0, 0, 5},
        {"wifi1", 0, 0, 0, 0},  {"wifi0", 0, 3, 0, 0},  // a radio name resolves to the first type
        {"eth0", -5, 99, -5, 99}, {"sta0.1", -5, 99, -5, 99}, {"", -2, 99, -2, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WIFI_BAND band = B(99);
        VAP_TYPE type = T(99);
        // Unknown and kernel names give -5 and an empty name gives -2, with band and type left at
        // 99 in both cases.
        EXPECT_EQ(Interface::GetVAPBand(c.name, band), c.bandResult);
        EXPECT_EQ(band, B(c.band));
        EXPECT_EQ(Interface::GetVAPType(c.name, type), c.typeResult);
        EXPECT_EQ(type, T(c.type));
    }
    std::string name;
    EXPECT_EQ(Interface::GetVAPBandName("gwlan1", name), 0);
    EXPECT_EQ(name, "5G");
    // GetVAPBandName and GetVAPBandAndType give -1 for an unknown name, rather than the -5 of the
    // single lookups.
    EXPECT_EQ(Interface::GetVAPBandName("eth0", name), -1);
    WIFI_BAND band = B(99);
    VAP_TYPE type = T(99);
    EXPECT_EQ(Interface::GetVAPBandAndType("bwlan0", band, type), 0);
    EXPECT_EQ(band, WIFI_BAND_2G);
    EXPECT_EQ(type, VAP_BACKHAUL_1);
    EXPECT_EQ(Interface::GetVAPBandAndType("eth0", band, type), -1);
}

}  // namespace
