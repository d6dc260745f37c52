/*
 * Converts MAC addresses between text, six-octet arrays and ether_addr, and derives related
 * addresses from a Mac's text form. Every derivation first requires IsFormalized, then works on
 * ToString text by fixed offsets: it swaps the first three octets through a fixed prefix map or a
 * random locally administered prefix, adds an integer to the 48-bit value, or rebuilds the address
 * from an IPv6 link-local address. The int helpers return 0, or -1 after a syslog line, and leave
 * their output untouched on failure; ToEtherAddr throws RuntimeException instead.
 */
#include "kestmesh/mac.hpp"

#include <arpa/inet.h>
#include <syslog.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK {

// Compared as exact text with ExtractOUI's result, so entries must be written in the same
// lower-case, colon-separated form.
const std::vector<std::string> Mac::KestBackhaulOUIList = {"16:4b:9e", "76:3c:d5"};
// Keyed by the first eight characters of a Mac's text; ConvertPrefixByMapping replaces those
// characters with the mapped value, and a prefix missing from the keys fails.
const std::map<std::string, std::string> Mac::ConvertToKestGuestOUIMapping = {
    {"00:4b:9e", "02:4b:9e"}, {"60:3c:d5", "62:3c:d5"}};
const std::map<std::string, std::string> Mac::ConvertToKestBackhaulOUIMapping = {
    {"00:4b:9e", "16:4b:9e"}, {"60:3c:d5", "76:3c:d5"}};
const std::map<std::string, std::string> Mac::ConvertToKestBackhaulSTAOUIMapping = {
    {"00:4b:9e", "12:4b:9e"}, {"60:3c:d5", "72:3c:d5"}};

namespace {

// "xx:xx:xx" is eight characters, the device part starts after the colon at index 8, and the
// address without colons is twelve hexadecimal digits.
constexpr std::size_t kOUILength = 8;
constexpr std::size_t kDeviceOffset = 9;
constexpr std::size_t kDigitsLength = 12;

// o must point to at least six bytes; 18 chars hold the 17-character text plus its NUL.
std::string FormatOctets(const unsigned char* o) {
    char buf[18];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", o[0], o[1], o[2], o[3], o[4], o[5]);
    return buf;
}

}  // namespace

Mac::Mac() : kest::net::utils::MacAddress("00:00:00:00:00:00") {}

Mac::Mac(const std::string& text) : kest::net::utils::MacAddress(text) {}

// Goes through text so the base class parses an ether_addr exactly as it parses a string.
Mac::Mac(const ether_addr& addr) : kest::net::utils::MacAddress(FormatOctets(addr.ether_addr_octet)) {}

int Mac::MacToStr(const unsigned char* octets, std::string& out) {
    out = FormatOctets(octets);
    return 0;
}

int Mac::MacToStr(ether_addr addr, std::string& out) { return MacToStr(addr.ether_addr_octet, out); }

// The length check rejects text shorter or longer than the full form before sscanf runs; octets
// needs room for six bytes and is written only when all six fields parse.
int Mac::StrToMac(const std::string& text, unsigned char* octets) {
    if (text.size() != MAC_ADDR_LENGTH) return -1;
    unsigned char o[6];
    if (std::sscanf(text.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]) != 6) {
        return -1;
    }
    for (int i = 0; i < 6; ++i) octets[i] = o[i];
    return 0;
}

int Mac::StrToMac(const std::string& text, ether_addr& addr) { return StrToMac(text, addr.ether_addr_octet); }

// For "00:11:22:33:44:55" out becomes "00:11:22"; the size check guards against a ToString shorter
// than eight characters.
int Mac::ExtractOUI(const Mac& mac, std::string& out) {
    if (!mac.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d Please give a valid mac address", KEST_SRC, __LINE__);
        return -1;
    }
    const std::string piece = mac.ToString().substr(0, kOUILength);
    if (piece.size() != kOUILength) {
        syslog(LOG_ERR, "%s:%d Unexpected OUI length of mac %s", KEST_SRC, __LINE__, mac.ToCString());
        return -1;
    }
    out = piece;
    return 0;
}

// For "00:11:22:33:44:55" out becomes "33:44:55".
int Mac::ExcludeOUI(const Mac& mac, std::string& out) {
    if (!mac.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d Please give a valid mac address", KEST_SRC, __LINE__);
        return -1;
    }
    const std::string text = mac.ToString();
    const std::string piece = text.size() > kDeviceOffset ? text.substr(kDeviceOffset, kOUILength) : std::string();
    if (piece.size() != kOUILength) {
        syslog(LOG_ERR, "%s:%d Unexpected device part length of mac %s", KEST_SRC, __LINE__, mac.ToCString());
        return -1;
    }
    out = piece;
    return 0;
}

// For "00:11:22:33:44:55" out becomes "001122334455"; any other digit count fails.
int Mac::ExcludeColon(const Mac& mac, std::string& out) {
    if (!mac.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d Please give a valid mac address", KEST_SRC, __LINE__);
        return -1;
    }
    std::string piece;
    for (char c : mac.ToString()) {
        if (c != ':') piece.push_back(c);
    }
    if (piece.size() != kDigitsLength) {
        syslog(LOG_ERR, "%s:%d Unexpected digit count of mac %s", KEST_SRC, __LINE__, mac.ToCString());
        return -1;
    }
    out = piece;
    return 0;
}

// A failed ExtractOUI leaves an empty prefix, which matches no entry, so an invalid address
// answers false instead of an error.
bool Mac::IsKestBackhaulPrefix() const {
    std::string oui;
    if (ExtractOUI(*this, oui) != 0) oui.clear();
    for (const auto& entry : KestBackhaulOUIList) {
        if (entry == oui) return true;
    }
    return false;
}

// For "00:4b:9e:01:02:03" with the guest mapping, out becomes "02:4b:9e:01:02:03".
int Mac::ConvertPrefixByMapping(const Mac& mac, const std::map<std::string, std::string>& mapping, Mac& out) {
    if (!mac.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d The input mac is invalid: %s", KEST_SRC, __LINE__, mac.ToCString());
        return -1;
    }
    std::string oui;
    if (ExtractOUI(mac, oui) != 0) return -1;
    const auto found = mapping.find(oui);
    if (found == mapping.end()) {
        syslog(LOG_ERR, "%s:%d The input mac does not start with Kestrova OUI: %s", KEST_SRC, __LINE__,
               mac.ToCString());
        return -1;
    }
    std::string text = mac.ToString();
    text.replace(0, kOUILength, found->second);
    out = Mac(text);
    return 0;
}

int Mac::ConvertToKestGuestPrefix(const Mac& mac, Mac& out) {
    return ConvertPrefixByMapping(mac, ConvertToKestGuestOUIMapping, out);
}

int Mac::ConvertToKestBackhaulPrefix(const Mac& mac, Mac& out) {
    return ConvertPrefixByMapping(mac, ConvertToKestBackhaulOUIMapping, out);
}

int Mac::ConvertToKestBackhaulSTAPrefix(const Mac& mac, Mac& out) {
    return ConvertPrefixByMapping(mac, ConvertToKestBackhaulSTAOUIMapping, out);
}

// The operand is sign-extended before the unsigned add, so a negative operand subtracts modulo
// 2^64. For "00:11:22:33:44:ff" plus 1, out is built from "001122334500"; whether out counts as
// valid is decided by its IsFormalized.
int Mac::CalculateMac(const Mac& mac, int operand, Mac& out) {
    if (!mac.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d The input mac is invalid: %s", KEST_SRC, __LINE__, mac.ToCString());
        return -1;
    }
    std::string digits;
    if (ExcludeColon(mac, digits) != 0) return -1;
    const std::uint64_t value = std::strtoull(digits.c_str(), nullptr, 16);
    const std::uint64_t sum = value + static_cast<std::uint64_t>(static_cast<std::int64_t>(operand));
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%012" PRIx64, sum);
    // Saved first because out may be the same object as mac, and the log line below must show the
    // original address.
    const std::string input = mac.ToString();  // out may be the same object as mac
    out = Mac(std::string(buf));
    if (!out.IsFormalized()) {
        const std::string op = std::to_string(operand);
        syslog(LOG_ERR, "%s:%d Failed to calculate new MAC with operand: %s, MAC:%s", KEST_SRC, __LINE__, op.c_str(),
               input.c_str());
        return -1;
    }
    return 0;
}

// length counts colons too: every third position is ':'. For length 8 the text is "xd:xx:xx",
// where d, the second digit, keeps only bit 2 of its random nibble and gets bit 1 set, so it is
// always one of '2', '6', 'a' or 'e'. A length of 0 gives the empty text.
int Mac::GenRandomLocalPrefixMac(unsigned char length, std::string& out) {
    if (length > MAC_ADDR_LENGTH) {
        syslog(LOG_ERR, "%s:%d random mac size can not be bigger than MAC_ADDR_LENGTH.", KEST_SRC, __LINE__);
        return -1;
    }
    // One random byte per position; only its low four bits are used.
    std::vector<unsigned char> random(length > 0 ? length : 1);
    // At least one byte is requested, so a length of 0 still passes a valid buffer.
    if (Utils::GenRandomBytes(random.data(), random.size()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to generate a random seed.", KEST_SRC, __LINE__);
        return -1;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length);
    for (unsigned int i = 0; i < length; ++i) {
        if (i % 3 == 2) {
            text.push_back(':');
            continue;
        }
        unsigned int digit = random[i] & 0x0f;
        if (i == 1) {
            // Low nibble of the first octet: locally administered (bit 1) and
            // unicast (group bit 0 clear).
            digit = (digit & 0x0c) | 0x02;
        }
        text.push_back(kHex[digit]);
    }
    out = text;
    return 0;
}

// Keeps the device part and replaces the first eight characters with a new random local prefix
// from GenRandomLocalPrefixMac; ExtractOUI here only validates the address.
int Mac::ConvertToRandomOUIPrefix(const Mac& mac, Mac& out) {
    if (!mac.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d The input mac is invalid: %s", KEST_SRC, __LINE__, mac.ToCString());
        return -1;
    }
    std::string oui;
    if (ExtractOUI(mac, oui) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to extract oui from mac: %s", KEST_SRC, __LINE__, mac.ToCString());
        return -1;
    }
    std::string prefix;
    if (GenRandomLocalPrefixMac(static_cast<unsigned char>(kOUILength), prefix) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to generate random prefix mac.", KEST_SRC, __LINE__);
        return -1;
    }
    std::string text = mac.ToString();
    text.replace(0, kOUILength, prefix);
    out = Mac(text);
    return 0;
}

// For fe80::211:22ff:fe33:4455 the bytes used are 11, 22, 33, 44 and 55, giving
// "02:11:22:33:44:55". The first octet is always 0x02, whatever byte 8 holds.
int Mac::GetFromIPv6LinkLocalAddress(const kest::net::utils::IPAddress& address, Mac& out) {
    const std::string text = address.ToString();
    if (!kest::net::utils::IPAddress::IsIPv6LinkLocal(text)) {
        syslog(LOG_ERR, "%s:%d Can't parse mac from non link local address [%s].", KEST_SRC, __LINE__, text.c_str());
        return -1;
    }
    // A zone ("%eth0") names the interface, not a part of the address.
    const std::string bare = text.substr(0, text.find('%'));
    unsigned char bytes[16];
    // inet_pton returns 1 only for a well-formed address; 0 and -1 both fail here.
    if (inet_pton(AF_INET6, bare.c_str(), bytes) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to convert address [%s] to binary format.", KEST_SRC, __LINE__, text.c_str());
        return -1;
    }
    const unsigned char octets[6] = {0x02, bytes[9], bytes[10], bytes[13], bytes[14], bytes[15]};
    out = Mac(FormatOctets(octets));
    return 0;
}

// Throws for an address that is not formalized or whose text StrToMac cannot parse, so the
// returned value is always fully filled.
ether_addr Mac::ToEtherAddr() const {
    if (!IsFormalized()) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Not a formalized MAC");
    }
    ether_addr addr{};
    if (StrToMac(ToString(), addr) != 0) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Failed to oncvert to ether_addr");
    }
    return addr;
}

}  // namespace KEST::MESH::SDK
