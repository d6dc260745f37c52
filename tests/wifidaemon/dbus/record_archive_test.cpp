// Archive form of the Wi-Fi records: golden bytes of every record, list, map
// and set type that crosses D-Bus, the worked layouts, and the reading rules
// for addresses, repeated keys and the 16-bit country code.
#include "records/record_serialization.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_test_util.hpp"
#include "dbus/binary_archive.hpp"

using boost::archive::archive_exception;
using KEST::Wifi::Daemon::FromArchiveBytes;
using KEST::Wifi::Daemon::ToArchiveBytes;
using kest::test::Hex;
using kest::test::kPre;
using kest::test::Str;
using kest::test::ToHex;
using kest::test::U32;
namespace W = KEST::Wifi;
namespace U = KEST::Wifi::Util;

namespace {

// Wire pieces, written from the layout rules rather than from the code.
std::string B(bool v) { return std::string(1, v ? '\1' : '\0'); }
// Casting to uint32_t keeps the two's-complement bits, so I(-1) gives four 0xff bytes and the enum
// value -1 in the samples is written the same way.
std::string I(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
// Low byte first: U16(0x1234) gives the bytes 34 12, the same order U32 uses, as in Hex("03 00 00
// 00") for 3.
std::string U16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
// Low 32-bit word first, then the high word: U64(0x0102030405) is U32(0x02030405) followed by
// U32(0x01).
std::string U64(std::uint64_t v) { return U32(static_cast<std::uint32_t>(v)) + U32(static_cast<std::uint32_t>(v >> 32)); }
// A class type's preamble is written only where that type first appears in the archive. Every body
// builder passes first == false for later copies, so those get no prefix.
std::string Pre(bool first) { return first ? kPre : std::string(); }
// A container header: count and item version.
std::string N(std::uint32_t n) { return U32(n) + U32(0); }

// Builds any enum from a raw int, so a sample and its expected bytes can name the same number,
// such as En<U::SecurityMode>(4) and I(4).
template <class E>
E En(int v) {
    // No range check: values such as -1 or 181 go through unchanged, and the archive writes them
    // as the raw int.
    return static_cast<E>(v);
}

// Both addresses are parsed from text. Mac() writes the octets that GetOctets() returns, so this
// parse decides the expected bytes.
const U::MACAddress kMac1(std::string("00:11:22:aa:bb:cc"));
const U::MACAddress kMac2(std::string("02:00:00:00:00:01"));
// An address goes out as an octet count of 6 followed by the raw octets. The preamble comes first
// only when first is set.
std::string Mac(const U::MACAddress& m, bool first) {
    std::string s = Pre(first) + U32(6);
    // Octets are copied one byte each, in the order GetOctets() yields them.
    for (auto o : m.GetOctets()) s.push_back(static_cast<char>(o));
    return s;
}

// ---- populated samples and their bodies (the bytes after the record's own
// preamble; nested class types carry theirs only when first in the archive).

W::FeatureSetting Feature(U::RadioFrequency band, const std::string& ssid) {
    // Every member gets a value away from its default, so a field written to the wrong slot or
    // left out changes the golden bytes.
    W::FeatureSetting f;
    f.enable = true;
    f.radio_frequency = band;
    f.ssid = ssid;
    f.display_ssid = false;
    f.max_client_connection = 64;
    f.enable_client_isolation = true;
    // Brace order must match the field order FeatureBody writes for Security: mode, password, then
    // a string and an int.
    f.security = {En<U::SecurityMode>(4), "pw345678", "10.0.0.2", 1812};
    f.schedule = {true, En<U::ScheduleMode>(1), "110", 6, true};
    // The single int -1 comes out as I(-1), the whole MACFilter body.
    f.mac_filter = {-1};
    f.password_rotation = {true, En<U::PasswordRotationMode>(1), En<U::PasswordRotationStrength>(2),
                           "2021-01-01 00:00", "0,6", true, {"a@x", "b@y"}};
    // The ten bools after PMFMode alternate true and false. FeatureBody writes them as one byte
    // each, Hex("01 00 01 00 01 00 01 00 01 00"), between I(2) and I(3600).
    f.advanced_option = {En<U::PMFMode>(2), true, false, true, false, true, false, true, false, true, false, 3600, 3};
    return f;
}
// Only radio_frequency and ssid are read from f. Every other value is written out by hand and must
// be kept equal to what Feature() sets, or the golden cases fail.
std::string FeatureBody(const W::FeatureSetting& f, bool first) {
    // The six nested records each take Pre(first) before their fields. notify_mails takes a
    // further Pre(first) plus a count-and-version header N(2) ahead of its two strings.
    return B(true) + I(static_cast<int>(f.radio_frequency)) + Str(f.ssid) + B(false) + I(64) + B(true) +
           Pre(first) + I(4) + Str("pw345678") + Str("10.0.0.2") + I(1812) +                   // Security
           Pre(first) + B(true) + I(1) + Str("110") + I(6) + B(true) +                         // Schedule
           Pre(first) + I(-1) +                                                                 // MACFilter
           Pre(first) + B(true) + I(1) + I(2) + Str("2021-01-01 00:00") + Str("0,6") + B(true) +  // PasswordRotation
           Pre(first) + N(2) + Str("a@x") + Str("b@y") +                                        //   notify_mails
           Pre(first) + I(2) + Hex("01 00 01 00 01 00 01 00 01 00") + I(3600) + I(3);           // AdvancedOption
}

// A network carries three features: the smart-connect one and a two-element vector for the single
// bands.
W::NetworkSetting Network(int id) {
    W::NetworkSetting n;
    n.id = id;
    n.name = "Guest";
    n.type = En<U::NetworkType>(1);
    n.enable_smart_connect = true;
    n.feature_setting_sc = Feature(U::RadioFrequency::SmartConnect, "sc");
    n.feature_settings = {Feature(U::RadioFrequency::Band2_4GHz, "g24"), Feature(U::RadioFrequency::Band5GHz, "g5")};
    return n;
}
// The first network of an archive introduces FeatureSetting and all its
// parts through feature_setting_sc; the vector of features comes after it.
std::string NetworkBody(int id, bool first) {
    // The sample is rebuilt only to read its feature values. Both it and NetworkBody must use the
    // same id and fixed strings.
    W::NetworkSetting n = Network(id);
    // feature_setting_sc comes before the vector, so it is where FeatureSetting and its nested
    // types are first seen. The vector elements therefore always pass false, even in the first
    // network.
    return I(id) + Str("Guest") + I(1) + B(true) + Pre(first) + FeatureBody(n.feature_setting_sc, first) +
           Pre(first) + N(2) + FeatureBody(n.feature_settings[0], false) + FeatureBody(n.feature_settings[1], false);
}

// The four trailing bools true, false, true, false are what RadioBody writes as Hex("01 00 01
// 00").
W::RadioSetting Radio(U::RadioFrequency band) {
    return {band, 36, 149, En<U::ChannelWidth>(3), En<U::WirelessMode>(7), En<U::TransmitPower>(2),
            true, false, true, false};
}
std::string RadioBody(U::RadioFrequency band) {
    // No preamble slot appears here: a RadioSetting body holds only ints and bools, whose types
    // are not class types.
    return I(static_cast<int>(band)) + I(36) + I(149) + I(3) + I(7) + I(2) + Hex("01 00 01 00");
}

// The security mode 9 and radio frequency 2 reappear in StationBody as I(9) + I(2) after the
// address.
W::StationSetting Station() { return {true, "uplink", "user", "secret99", kMac1, En<U::SecurityMode>(9), En<U::RadioFrequency>(2)}; }
std::string StationBody(bool first) {
    // The address sits between the strings and the enums. When first is set it brings the
    // MACAddress preamble with it.
    return B(true) + Str("uplink") + Str("user") + Str("secret99") + Mac(kMac1, first) + I(9) + I(2);
}

// Brace order is name, then address, matching DeviceBody.
W::MACFilterDevice Device(const std::string& name, const U::MACAddress& m) { return {name, m}; }
std::string DeviceBody(const std::string& name, const U::MACAddress& m, bool first) { return Str(name) + Mac(m, first); }

// Two devices with different addresses, so the vector shows a first element with preambles and a
// second without.
W::MACFilterProfile Profile(int id) {
    return {id, "kids", En<W::MACFilterAction>(1), {Device("tv", kMac1), Device("pc", kMac2)}};
}
// The body takes three preamble slots: the device vector before N(2), the first MACFilterDevice
// before its body, and MACAddress inside that body. The second device passes false throughout.
std::string ProfileBody(int id, bool first) {
    return I(id) + Str("kids") + I(1) + Pre(first) + N(2) + Pre(first) + DeviceBody("tv", kMac1, first) +
           DeviceBody("pc", kMac2, false);
}

// The second int is 5000 + 5 * ch, for example 5180 for channel 36. A width list and an int list
// follow.
U::Channel Channel(int ch) { return {ch, 5000 + 5 * ch, {En<U::ChannelWidth>(0), En<U::ChannelWidth>(3)}, {42, 155}}; }
std::string ChannelBody(int ch, bool first) {
    // Only the width list takes Pre(first). The int list is written as a bare N(2) in every case,
    // just as the bare set<int> golden case has no preamble.
    return I(ch) + I(5000 + 5 * ch) + Pre(first) + N(2) + I(0) + I(3) + N(2) + I(42) + I(155);
}

// channels maps a width to a vector of channels. Two keys, holding two and one channels, cover
// both first and later entries.
W::RadioCapability RadioCap() {
    W::RadioCapability c;
    c.radio_frequency = U::RadioFrequency::Band5GHz;
    c.fixed_options = {En<W::RadioCapability::FixedOption>(0)};
    c.disabled_options = {En<W::RadioCapability::DisabledOption>(1), En<W::RadioCapability::DisabledOption>(3)};
    c.flags = {En<W::RadioCapability::Flag>(0)};
    c.wireless_modes = {En<U::WirelessMode>(4), En<U::WirelessMode>(7)};
    // std::map orders by key, so the width-0 entry comes before width 3 in the bytes whatever
    // order is given here.
    c.channels = {{En<U::ChannelWidth>(0), {Channel(36), Channel(40)}}, {En<U::ChannelWidth>(3), {Channel(149)}}};
    return c;
}
std::string RadioCapBody(bool first) {
    // The leading I(2) is what Band5GHz is expected to write. Each of the four enum containers
    // takes Pre(first) + N(count) before its values.
    return I(2) + Pre(first) + N(1) + I(0) + Pre(first) + N(2) + I(1) + I(3) + Pre(first) + N(1) + I(0) +
           Pre(first) + N(2) + I(4) + I(7) +                                            //
           Pre(first) + N(2) +                                                          // channels map
           Pre(first) + I(0) + Pre(first) + N(2) + Pre(first) + ChannelBody(36, first) + ChannelBody(40, false) +
           I(3) + N(1) + ChannelBody(149, false);
}

// Only three members are set; any member left out keeps its default and shows in the body as an
// empty container.
W::NetworkCapability NetCap(U::RadioFrequency band) {
    W::NetworkCapability c;
    c.radio_frequency = band;
    // Two disabled options, 0 and 2, so the body shows the set's ascending order as I(0) + I(2).
    c.disabled_options = {En<W::NetworkCapability::DisabledOption>(0), En<W::NetworkCapability::DisabledOption>(2)};
    c.security_modes = {En<U::SecurityMode>(0), En<U::SecurityMode>(4)};
    return c;
}
std::string NetCapBody(U::RadioFrequency band, bool first) {
    // N(0) is a container this sample leaves empty; its Pre(first) is still written. The set of
    // disabled options and then the set of security modes follow it.
    return I(static_cast<int>(band)) + Pre(first) + N(0) + Pre(first) + N(2) + I(0) + I(2) + Pre(first) + N(2) +
           I(0) + I(4);
}

W::RadioStatus RadioStat() {
    // The fields up to channel_utilization are what RadioStatSimpleBody writes. The four doubles
    // after them belong only to RadioStatus and follow those fields as 8-byte values.
    return {U::RadioFrequency::Band2_4GHz, kMac2, {"home", "guest"}, 6, 37, 1.5, 2.0, 0.25, -1.0};
}
std::string RadioStatSimpleBody(bool first) {
    // The ssid list of two strings takes its own Pre(first) plus header. bssid brings the
    // MACAddress preamble only when first.
    return I(1) + Mac(kMac2, first) + Pre(first) + N(2) + Str("home") + Str("guest") + I(6) + I(37);
}

W::DeviceInfo DeviceInf() {
    // 0x0102030405 does not fit in 32 bits, so the expected bytes need the full U64 to match.
    return {3, U::RadioFrequency::Band5GHz_1, kMac1, "wlan103", 3600, 0x0102030405ULL, 7, 866, 433, 88};
}
std::string DeviceInfBody(bool first) {
    // The field widths differ: after the ints and the address come one U32, two U64, two more U32
    // and a final U16 of 88. A wrong width on the encoding side shifts every later byte.
    return I(3) + I(3) + Mac(kMac1, first) + Str("wlan103") + U32(3600) + U64(0x0102030405ULL) + U64(7) + U32(866) +
           U32(433) + U16(88);
}

// The name is also the key the read-back test uses to find a case. encode runs only when a test
// calls it.
struct Golden {
    const char* what;
    std::function<std::string()> encode;
    std::string expected;
};

std::vector<Golden> GoldenCases() {
    // Short form for building a RadioFrequency from its raw number, used in the cases that capture
    // it.
    const auto rf = [](int v) { return En<U::RadioFrequency>(v); };
    // Sets and maps come out in key order: {rf(4), rf(1)} gives I(1) + I(4), and {7, 3, -1} gives
    // -1, 3, 7. Bare enums and set<int> carry no preamble. For BackhaulSTAStatus the final string
    // is left out after U16(70).
    return {
        // Records alone.
        {"NetworkSetting", [] { return ToArchiveBytes(Network(1)); }, kPre + NetworkBody(1, true)},
        {"FeatureSetting", [] { return ToArchiveBytes(Feature(U::RadioFrequency::Band5GHz, "g5")); },
         kPre + FeatureBody(Feature(U::RadioFrequency::Band5GHz, "g5"), true)},
        {"RadioSetting", [] { return ToArchiveBytes(Radio(U::RadioFrequency::Band5GHz)); },
         kPre + RadioBody(U::RadioFrequency::Band5GHz)},
        {"StationSetting", [] { return ToArchiveBytes(Station()); }, kPre + StationBody(true)},
        {"BackhaulSetting",
         [&] { return ToArchiveBytes(W::BackhaulSetting{true, "bh", "bhpass12", {rf(4), rf(1)}}); },
         kPre + B(true) + Str("bh") + Str("bhpass12") + kPre + N(2) + I(1) + I(4)},
        {"BackhaulSTASetting", [&] { return ToArchiveBytes(W::BackhaulSTASetting{false, "s", "p", {rf(2)}}); },
         kPre + B(false) + Str("s") + Str("p") + kPre + N(1) + I(2)},
        {"BackhaulInput", [] { return ToArchiveBytes(W::BackhaulInput{true, "bh", "pw"}); },
         kPre + B(true) + Str("bh") + Str("pw")},
        {"BackhaulSTAInput", [] { return ToArchiveBytes(W::BackhaulSTAInput{true, "", "pw"}); },
         kPre + B(true) + Str("") + Str("pw")},
        {"WPSSetting",
         [&] { return ToArchiveBytes(W::WPSSetting{true, {1, rf(2)}, {true, "12345670"}}); },
         kPre + B(true) + kPre + I(1) + I(2) + kPre + B(true) + Str("12345670")},
        {"WPSInfo", [&] { return ToArchiveBytes(W::WPSInfo{0, rf(0)}); }, kPre + I(0) + I(0)},
        {"WPS_AP_PINInfo", [] { return ToArchiveBytes(W::WPS_AP_PINInfo{false, "0000"}); },
         kPre + B(false) + Str("0000")},
        {"WPS_ERConfigInput", [] { return ToArchiveBytes(W::WPS_ERConfigInput{"wlan000", "net", "key12345", "WPA2PSK"}); },
         kPre + Str("wlan000") + Str("net") + Str("key12345") + Str("WPA2PSK")},
        {"MACFilterProfile", [] { return ToArchiveBytes(Profile(2)); }, kPre + ProfileBody(2, true)},
        {"MACFilterGlobal",
         [] { return ToArchiveBytes(W::MACFilterGlobal{{Device("tv", kMac1)}, true, 100}); },
         kPre + kPre + N(1) + kPre + DeviceBody("tv", kMac1, true) + B(true) + I(100)},
        {"MeshInfo",
         [] { return ToArchiveBytes(W::MeshInfo{{En<U::SupportedModel>(3), En<U::SupportedModel>(0)}, true}); },
         kPre + kPre + N(2) + I(0) + I(3) + B(true)},
        {"NetworkCreateInput", [] { return ToArchiveBytes(W::NetworkCreateInput{"IoT", "iot", "iotpass1"}); },
         kPre + Str("IoT") + Str("iot") + Str("iotpass1")},
        {"NetworkActivateInput", [] { return ToArchiveBytes(W::NetworkActivateInput{101, "br0"}); },
         kPre + I(101) + Str("br0")},
        {"RotatePwdInput", [&] { return ToArchiveBytes(W::RotatePwdInput{1, rf(3)}); }, kPre + I(1) + I(3)},
        {"RadioStatusSimple",
         [] {
             // The simple record is built from the full sample's leading fields, so its bytes
             // equal the start of RadioStatus.
             auto s = RadioStat();
             return ToArchiveBytes(W::RadioStatusSimple{s.radio_frequency, s.bssid, s.network_ssids, s.channel,
                                                        s.channel_utilization});
         },
         kPre + RadioStatSimpleBody(true)},
        {"RadioStatus", [] { return ToArchiveBytes(RadioStat()); },
         kPre + RadioStatSimpleBody(true) + Hex("00 00 00 00 00 00 f8 3f  00 00 00 00 00 00 00 40") +
             Hex("00 00 00 00 00 00 d0 3f  00 00 00 00 00 00 f0 bf")},
        {"RadioIfStatus",
         [&] { return ToArchiveBytes(W::RadioIfStatus{rf(4), "wifi2", {"wlan200", "wlan201"}}); },
         kPre + I(4) + Str("wifi2") + kPre + N(2) + Str("wlan200") + Str("wlan201")},
        {"StationStatus",
         [&] { return ToArchiveBytes(W::StationStatus{true, false, 0x1234, En<U::Encryption>(2), rf(1)}); },
         kPre + B(true) + B(false) + U16(0x1234) + I(2) + I(1)},
        {"BackhaulSTAStatus without wpa_state",
         [&] { return ToArchiveBytes(W::BackhaulSTAStatus{rf(3), rf(4), true, "00:11:22:33:44:55", 70, "COMPLETED"}); },
         kPre + I(3) + I(4) + B(true) + Str("00:11:22:33:44:55") + U16(70)},
        {"ScanResult",
         [] {
             // Unlike most records, ScanResult starts with a U16, then an int, two strings and two
             // enums.
             return ToArchiveBytes(W::ScanResult{55, 11, "cafe", "aa:bb:cc:dd:ee:ff", En<U::Encryption>(3),
                                                 En<U::SecurityMode>(6)});
         },
         kPre + U16(55) + I(11) + Str("cafe") + Str("aa:bb:cc:dd:ee:ff") + I(3) + I(6)},
        {"DeviceInfo", [] { return ToArchiveBytes(DeviceInf()); }, kPre + DeviceInfBody(true)},
        {"WPSStatus", [&] { return ToArchiveBytes(W::WPSStatus{0, rf(1), 2, true, "home"}); },
         kPre + I(0) + I(1) + I(2) + B(true) + Str("home")},
        {"ScheduleStatus", [&] { return ToArchiveBytes(W::ScheduleStatus{rf(2), true, 0}); },
         kPre + I(2) + B(true) + I(0)},
        {"RadioConversionInfo",
         [&] { return ToArchiveBytes(W::RadioConversionInfo{true, {{rf(3), rf(4)}, {rf(4), rf(3)}}}); },
         kPre + B(true) + kPre + N(2) + kPre + I(3) + I(4) + I(4) + I(3)},
        {"CountryCodeCapability",
         [] {
             // Given out of key order, the entries come out in key order, 2 then 181, as the
             // expected bytes show.
             return ToArchiveBytes(W::CountryCodeCapability{false, {{En<W::CountryCode>(181), "Taiwan"},
                                                                    {En<W::CountryCode>(2), "Albania"}}});
         },
         kPre + B(false) + kPre + N(2) + kPre + I(2) + Str("Albania") + I(181) + Str("Taiwan")},
        {"GlobalCapability", [] { return ToArchiveBytes(W::GlobalCapability{true, false, true}); },
         kPre + Hex("01 00 01")},
        {"NetworkCapability", [&] { return ToArchiveBytes(NetCap(rf(1))); }, kPre + NetCapBody(rf(1), true)},
        {"RadioCapability", [] { return ToArchiveBytes(RadioCap()); }, kPre + RadioCapBody(true)},
        {"Channel", [] { return ToArchiveBytes(Channel(36)); }, kPre + ChannelBody(36, true)},
        {"MACAddress", [] { return ToArchiveBytes(kMac1); }, Mac(kMac1, true)},

        // Lists, maps and sets as the methods carry them.
        {"vector<NetworkSetting>", [] { return ToArchiveBytes(std::vector<W::NetworkSetting>{Network(0), Network(1)}); },
         kPre + N(2) + kPre + NetworkBody(0, true) + NetworkBody(1, false)},
        {"vector<RadioSetting>",
         [&] { return ToArchiveBytes(std::vector<W::RadioSetting>{Radio(rf(1)), Radio(rf(2))}); },
         kPre + N(2) + kPre + RadioBody(rf(1)) + RadioBody(rf(2))},
        {"vector<MACFilterProfile>",
         [] { return ToArchiveBytes(std::vector<W::MACFilterProfile>{Profile(1), Profile(2)}); },
         kPre + N(2) + kPre + ProfileBody(1, true) + ProfileBody(2, false)},
        {"vector<StationSetting>", [] { return ToArchiveBytes(std::vector<W::StationSetting>{Station(), Station()}); },
         kPre + N(2) + kPre + StationBody(true) + StationBody(false)},
        {"vector<NetworkCapability>",
         [&] { return ToArchiveBytes(std::vector<W::NetworkCapability>{NetCap(rf(0)), NetCap(rf(1))}); },
         kPre + N(2) + kPre + NetCapBody(rf(0), true) + NetCapBody(rf(1), false)},
        {"vector<RadioCapability>", [] { return ToArchiveBytes(std::vector<W::RadioCapability>{RadioCap(), RadioCap()}); },
         kPre + N(2) + kPre + RadioCapBody(true) + RadioCapBody(false)},
        {"vector<RadioStatusSimple>",
         [] {
             // One record is written twice. The second copy shows that a repeated class type drops
             // its preambles, including the one for MACAddress.
             auto s = RadioStat();
             W::RadioStatusSimple r{s.radio_frequency, s.bssid, s.network_ssids, s.channel, s.channel_utilization};
             return ToArchiveBytes(std::vector<W::RadioStatusSimple>{r, r});
         },
         kPre + N(2) + kPre + RadioStatSimpleBody(true) + RadioStatSimpleBody(false)},
        {"vector<RadioStatus>", [] { return ToArchiveBytes(std::vector<W::RadioStatus>{RadioStat()}); },
         kPre + N(1) + kPre + RadioStatSimpleBody(true) +
             Hex("00 00 00 00 00 00 f8 3f 00 00 00 00 00 00 00 40 00 00 00 00 00 00 d0 3f 00 00 00 00 00 00 f0 bf")},
        {"vector<RadioIfStatus>",
         [&] { return ToArchiveBytes(std::vector<W::RadioIfStatus>{{rf(1), "wifi0", {}}, {rf(2), "wifi1", {"wlan100"}}}); },
         kPre + N(2) + kPre + I(1) + Str("wifi0") + kPre + N(0) + I(2) + Str("wifi1") + N(1) + Str("wlan100")},
        {"vector<ScanResult>",
         [] {
             // Two records with different values, so a wrong field order cannot go unseen in the
             // flat byte string.
             W::ScanResult a{1, 1, "a", "x", En<U::Encryption>(0), En<U::SecurityMode>(0)};
             W::ScanResult b{2, 2, "b", "y", En<U::Encryption>(2), En<U::SecurityMode>(4)};
             return ToArchiveBytes(std::vector<W::ScanResult>{a, b});
         },
         kPre + N(2) + kPre + U16(1) + I(1) + Str("a") + Str("x") + I(0) + I(0) + U16(2) + I(2) + Str("b") +
             Str("y") + I(2) + I(4)},
        {"vector<StationStatus>",
         [&] { return ToArchiveBytes(std::vector<W::StationStatus>{{false, true, 5, En<U::Encryption>(-1), rf(1)}}); },
         kPre + N(1) + kPre + B(false) + B(true) + U16(5) + I(-1) + I(1)},
        {"vector<WPSStatus>",
         [&] { return ToArchiveBytes(std::vector<W::WPSStatus>{{0, rf(1), 1, true, "a"}, {0, rf(2), 0, false, ""}}); },
         kPre + N(2) + kPre + I(0) + I(1) + I(1) + B(true) + Str("a") + I(0) + I(2) + I(0) + B(false) + Str("")},
        {"vector<DeviceInfo>", [] { return ToArchiveBytes(std::vector<W::DeviceInfo>{DeviceInf(), DeviceInf()}); },
         kPre + N(2) + kPre + DeviceInfBody(true) + DeviceInfBody(false)},
        {"vector<BackhaulSTAStatus>",
         [&] { return ToArchiveBytes(std::vector<W::BackhaulSTAStatus>{{rf(3), rf(3), false, "", 0, "SCANNING"}}); },
         kPre + N(1) + kPre + I(3) + I(3) + B(false) + Str("") + U16(0)},
        {"map<int, set<string>>",
         [] { return ToArchiveBytes(std::map<int, std::set<std::string>>{{1, {"wlan101", "wlan001"}}, {0, {}}}); },
         kPre + N(2) + kPre + I(0) + kPre + N(0) + I(1) + N(2) + Str("wlan001") + Str("wlan101")},
        {"map<int, vector<ScheduleStatus>>",
         [&] {
             // Map keys 0 and 1. The vector and ScheduleStatus preambles appear only under key 0;
             // key 1's vector is a bare N(1).
             return ToArchiveBytes(std::map<int, std::vector<W::ScheduleStatus>>{
                 {0, {{rf(1), true, 0}, {rf(2), false, 30}}}, {1, {{rf(1), false, 0}}}});
         },
         kPre + N(2) + kPre + I(0) + kPre + N(2) + kPre + I(1) + B(true) + I(0) + I(2) + B(false) + I(30) + I(1) + N(1) +
             I(1) + B(false) + I(0)},
        {"map<string, RadioFrequency>",
         [&] { return ToArchiveBytes(std::map<std::string, U::RadioFrequency>{{"wlan100", rf(2)}, {"wlan000", rf(1)}}); },
         kPre + N(2) + kPre + Str("wlan000") + I(1) + Str("wlan100") + I(2)},
        {"map<RadioFrequency, string>",
         [&] { return ToArchiveBytes(std::map<U::RadioFrequency, std::string>{{rf(2), "sta1"}, {rf(1), "sta0"}}); },
         kPre + N(2) + kPre + I(1) + Str("sta0") + I(2) + Str("sta1")},
        {"map<int, string>", [] { return ToArchiveBytes(std::map<int, std::string>{{1, "Guest"}, {0, "Main"}}); },
         kPre + N(2) + kPre + I(0) + Str("Main") + I(1) + Str("Guest")},
        {"set<int>", [] { return ToArchiveBytes(std::set<int>{7, 3, -1}); }, N(3) + I(-1) + I(3) + I(7)},
        {"bare RadioFrequency", [&] { return ToArchiveBytes(rf(4)); }, I(4)},
        {"bare SupportedModel", [] { return ToArchiveBytes(En<U::SupportedModel>(2)); }, I(2)},
        {"bare ScanType", [] { return ToArchiveBytes(En<U::ScanType>(2)); }, I(2)},
        {"bare ScheduleMode", [] { return ToArchiveBytes(En<U::ScheduleMode>(1)); }, Hex("01 00 00 00")},
    };
}

// Reads the bytes back as T and writes them again.
template <class T>
std::string Reencode(const std::string& bytes) {
    // Any failure in decoding throws out of here, to be caught by DecodeFailure or reported by
    // gtest.
    return ToArchiveBytes(FromArchiveBytes<T>(bytes));
}

// Returns the archive_exception code that decode throws. Other exception types are not caught
// here.
archive_exception::exception_code DecodeFailure(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const archive_exception& e) {
        return e.code;
    }
    // If decoding does not throw, the test is marked failed and no_exception is returned. That
    // also makes any EXPECT_EQ against an expected error code fail.
    ADD_FAILURE() << "decoding succeeded";
    return archive_exception::no_exception;
}

}  // namespace

// Each case is checked alone, so one mismatch does not stop the others.
TEST(RecordArchive, GoldenBytesOfEveryCarriedType) {
    for (const auto& c : GoldenCases()) {
        // Tags each failure with the case name, since all cases share one loop.
        SCOPED_TRACE(c.what);
        // Comparing hex text makes a mismatch print as readable bytes, not raw characters.
        EXPECT_EQ(ToHex(c.encode()), ToHex(c.expected));
    }
}

// Reading the golden bytes and writing the value again gives the same bytes,
// so every field is read back into its own member.
TEST(RecordArchive, GoldenBytesReadBackUnchanged) {
    // The cases are built once; check looks up by exact name and uses the first match.
    const auto cases = GoldenCases();
    // Compares the re-encoded bytes with the golden bytes themselves, so both reading and writing
    // must agree with the layout.
    const auto check = [&](const char* what, const std::function<std::string(const std::string&)>& reencode) {
        for (const auto& c : cases) {
            if (std::string(c.what) == what) {
                EXPECT_EQ(ToHex(reencode(c.expected)), ToHex(c.expected)) << what;
                return;
            }
        }
        // Reached only when no case has that name, for example after renaming a golden case
        // without renaming it here.
        ADD_FAILURE() << "no golden case " << what;
    };
    // The bare enum cases are not read back; every other golden case is listed here by its exact
    // name.
    check("NetworkSetting", Reencode<W::NetworkSetting>);
    check("FeatureSetting", Reencode<W::FeatureSetting>);
    check("RadioSetting", Reencode<W::RadioSetting>);
    check("StationSetting", Reencode<W::StationSetting>);
    check("BackhaulSetting", Reencode<W::BackhaulSetting>);
    check("BackhaulSTASetting", Reencode<W::BackhaulSTASetting>);
    check("BackhaulInput", Reencode<W::BackhaulInput>);
    check("BackhaulSTAInput", Reencode<W::BackhaulSTAInput>);
    check("WPSSetting", Reencode<W::WPSSetting>);
    check("WPSInfo", Reencode<W::WPSInfo>);
    check("WPS_AP_PINInfo", Reencode<W::WPS_AP_PINInfo>);
    check("WPS_ERConfigInput", Reencode<W::WPS_ERConfigInput>);
    check("MACFilterProfile", Reencode<W::MACFilterProfile>);
    check("MACFilterGlobal", Reencode<W::MACFilterGlobal>);
    check("MeshInfo", Reencode<W::MeshInfo>);
    check("NetworkCreateInput", Reencode<W::NetworkCreateInput>);
    check("NetworkActivateInput", Reencode<W::NetworkActivateInput>);
    check("RotatePwdInput", Reencode<W::RotatePwdInput>);
    check("RadioStatusSimple", Reencode<W::RadioStatusSimple>);
    check("RadioStatus", Reencode<W::RadioStatus>);
    check("RadioIfStatus", Reencode<W::RadioIfStatus>);
    check("StationStatus", Reencode<W::StationStatus>);
    // The name must match the golden case, including its suffix. Decoding leaves wpa_state empty,
    // so writing again gives the same bytes.
    check("BackhaulSTAStatus without wpa_state", Reencode<W::BackhaulSTAStatus>);
    check("ScanResult", Reencode<W::ScanResult>);
    check("DeviceInfo", Reencode<W::DeviceInfo>);
    check("WPSStatus", Reencode<W::WPSStatus>);
    check("ScheduleStatus", Reencode<W::ScheduleStatus>);
    check("RadioConversionInfo", Reencode<W::RadioConversionInfo>);
    check("CountryCodeCapability", Reencode<W::CountryCodeCapability>);
    check("GlobalCapability", Reencode<W::GlobalCapability>);
    check("NetworkCapability", Reencode<W::NetworkCapability>);
    check("RadioCapability", Reencode<W::RadioCapability>);
    check("Channel", Reencode<U::Channel>);
    check("MACAddress", Reencode<U::MACAddress>);
    check("vector<NetworkSetting>", Reencode<std::vector<W::NetworkSetting>>);
    check("vector<RadioSetting>", Reencode<std::vector<W::RadioSetting>>);
    check("vector<MACFilterProfile>", Reencode<std::vector<W::MACFilterProfile>>);
    check("vector<StationSetting>", Reencode<std::vector<W::StationSetting>>);
    check("vector<NetworkCapability>", Reencode<std::vector<W::NetworkCapability>>);
    check("vector<RadioCapability>", Reencode<std::vector<W::RadioCapability>>);
    check("vector<RadioStatusSimple>", Reencode<std::vector<W::RadioStatusSimple>>);
    check("vector<RadioStatus>", Reencode<std::vector<W::RadioStatus>>);
    check("vector<RadioIfStatus>", Reencode<std::vector<W::RadioIfStatus>>);
    check("vector<ScanResult>", Reencode<std::vector<W::ScanResult>>);
    check("vector<StationStatus>", Reencode<std::vector<W::StationStatus>>);
    check("vector<WPSStatus>", Reencode<std::vector<W::WPSStatus>>);
    check("vector<DeviceInfo>", Reencode<std::vector<W::DeviceInfo>>);
    check("vector<BackhaulSTAStatus>", Reencode<std::vector<W::BackhaulSTAStatus>>);
    check("map<int, set<string>>", Reencode<std::map<int, std::set<std::string>>>);
    check("map<int, vector<ScheduleStatus>>", Reencode<std::map<int, std::vector<W::ScheduleStatus>>>);
    check("map<string, RadioFrequency>", Reencode<std::map<std::string, U::RadioFrequency>>);
    check("map<RadioFrequency, string>", Reencode<std::map<U::RadioFrequency, std::string>>);
    check("map<int, string>", Reencode<std::map<int, std::string>>);
    check("set<int>", Reencode<std::set<int>>);
}

TEST(RecordArchive, WorkedLayouts) {
    // MACFilter{3} gives 9 bytes: the preamble followed by the one int 3.
    EXPECT_EQ(ToHex(ToArchiveBytes(W::MACFilter{3})), ToHex(Hex("00  00 00 00 00  03 00 00 00")));

    const std::string tv = ToArchiveBytes(Device("tv", kMac1));
    // 26 = two preambles + (4 + 2) for the name + (4 + 6) for the address, so each preamble is 5
    // bytes.
    EXPECT_EQ(tv.size(), 26u);
    EXPECT_EQ(ToHex(tv), ToHex(kPre + Hex("02 00 00 00 74 76") + kPre + Hex("06 00 00 00 00 11 22 aa bb cc")));

    const std::string two = ToArchiveBytes(std::vector<W::MACFilterDevice>{Device("tv", kMac1), Device("pc", kMac2)});
    // 55 = 5 for the vector preamble + 8 for N(2) + 26 for the first device + (4 + 2) + (4 + 6)
    // for the second, which has no preambles.
    EXPECT_EQ(two.size(), 55u);
    EXPECT_EQ(ToHex(two), ToHex(kPre + N(2) + tv + Str("pc") + U32(6) + Hex("02 00 00 00 00 01")));

    // An empty vector is its preamble and a header with count 0 and no items.
    EXPECT_EQ(ToHex(ToArchiveBytes(std::vector<W::NetworkSetting>{})), ToHex(kPre + N(0)));
    // The code 181 (0xb5) is written as a full 4-byte int after the preamble, not as 16 bits.
    EXPECT_EQ(ToHex(ToArchiveBytes(W::CountryCodeSetting{En<W::CountryCode>(181)})),
              ToHex(Hex("00 00 00 00 00 b5 00 00 00")));
}

TEST(RecordArchive, ReadingRules) {
    // The country code keeps the low 16 bits.
    auto cc = FromArchiveBytes<W::CountryCodeSetting>(kPre + Hex("b5 00 01 00"));
    // The bytes b5 00 01 00 read as 0x000100b5. Keeping the low 16 bits leaves 0x00b5, which is
    // 181.
    EXPECT_EQ(static_cast<int>(cc.country_code), 181);
    // reset_valid_for crosses the bus (only JSON drops it).
    W::Schedule s{true, En<U::ScheduleMode>(0), "", 24, true};
    // reset_valid_for is the sample's last field and set to true, so reading true back shows the
    // archive carries it.
    EXPECT_TRUE(FromArchiveBytes<W::Schedule>(ToArchiveBytes(s)).reset_valid_for);
    // A repeated model arrives once.
    auto mesh = FromArchiveBytes<W::MeshInfo>(kPre + kPre + N(3) + I(1) + I(1) + I(2) + B(true));
    EXPECT_EQ(mesh.connected_models, (std::set<U::SupportedModel>{En<U::SupportedModel>(1), En<U::SupportedModel>(2)}));
    EXPECT_TRUE(mesh.is_role_repeater);
    // wpa_state never travels.
    W::BackhaulSTAStatus a{En<U::RadioFrequency>(3), En<U::RadioFrequency>(4), true, "b", 9, "COMPLETED"};
    W::BackhaulSTAStatus b = a;
    b.wpa_state.clear();
    EXPECT_EQ(ToArchiveBytes(a), ToArchiveBytes(b));
    // Reading back always leaves wpa_state empty, whatever the writer held.
    EXPECT_EQ(FromArchiveBytes<W::BackhaulSTAStatus>(ToArchiveBytes(a)).wpa_state, "");
}

TEST(RecordArchive, AddressOctetCount) {
    // 6: read whole.
    EXPECT_EQ(FromArchiveBytes<U::MACAddress>(kPre + U32(6) + Hex("00 11 22 aa bb cc")), kMac1);
    // Fewer: only those octets, the rest as default, and reading goes on after them.
    auto dev = FromArchiveBytes<W::MACFilterDevice>(kPre + Str("x") + kPre + U32(2) + Hex("de ad"));
    // Two octets fill the first two places; the rest stay as a default address has them, which
    // here gives de:ad:00:00:00:00.
    EXPECT_EQ(dev.mac_address, U::MACAddress(std::string("de:ad:00:00:00:00")));
    // A count of 0 reads no octets. The two enums after it must still land in their own fields,
    // which the next checks confirm.
    auto st = FromArchiveBytes<W::StationSetting>(kPre + B(true) + Str("e") + Str("u") + Str("p") + kPre + U32(0) +
                                                  I(4) + I(2));
    EXPECT_EQ(st.bssid, U::MACAddress());
    EXPECT_EQ(static_cast<int>(st.security_mode), 4);
    EXPECT_EQ(static_cast<int>(st.radio_frequency), 2);
    // More than 6: the array-size error, also for huge counts.
    for (std::uint32_t count : {7u, 0xffffffffu}) {
        // The expected code is archive_exception::array_size_too_short, even for a count near
        // 2^32.
        EXPECT_EQ(DecodeFailure([&] { FromArchiveBytes<U::MACAddress>(kPre + U32(count) + std::string(8, 'x')); }),
                  archive_exception::array_size_too_short)
            << count;
    }
    // Short octets: the input-stream error.
    EXPECT_EQ(DecodeFailure([] { FromArchiveBytes<U::MACAddress>(kPre + U32(6) + Hex("00 11 22")); }),
              archive_exception::input_stream_error);
}

TEST(RecordArchive, TruncatedRecordsFail) {
    // Two networks, so both the first-copy layout with preambles and the later layout are cut.
    const std::string whole = ToArchiveBytes(std::vector<W::NetworkSetting>{Network(0), Network(1)});
    // Prefix lengths 0, 7, 14 and so on, all shorter than the whole. Each cut must fail with
    // input_stream_error, never decode a partial record or throw another error.
    for (std::size_t n = 0; n < whole.size(); n += 7) {
        EXPECT_EQ(DecodeFailure([&] { FromArchiveBytes<std::vector<W::NetworkSetting>>(whole.substr(0, n)); }),
                  archive_exception::input_stream_error)
            << n;
    }
}
