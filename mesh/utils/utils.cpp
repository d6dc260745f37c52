// System information, Wi-Fi figures and general helpers of Utils.
#include "kestmesh/utils/utils.hpp"

#include <openssl/evp.h>
#include <sys/sysinfo.h>
#include <syslog.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "kest/src_path.hpp"
#include "kestcore/exec.h"
#include "kestcore/key_value_read.h"
#include "kestcore/serial_number.h"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestnet/ip_address.hpp"
#include "kestwirelesscore/wifi_utils.hpp"

namespace KEST::MESH::SDK {

pthread_mutex_t Utils::md5Mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// kInfoFile is read by key for the model string, OS name, admin port and the mesh and installer
// flags. kVersionFile holds the product version, build number and patch number.
constexpr const char* kInfoFile = "/etc/kestinfo.conf";
constexpr const char* kVersionFile = "/etc.defaults/VERSION";
constexpr const char* kWirelessFile = "/proc/net/wireless";
// These two proc files are read together by GetKestMACAddressMapping. The first holds one address
// per line and the second the matching names separated by commas, in the same order.
constexpr const char* kMacAddressesFile = "/proc/sys/kernel/kest_mac_addresses";
constexpr const char* kMacMappingFile = "/proc/sys/kernel/kest_mac_address_mapping";

// Reads a key into a zeroed buffer of `size` bytes; returns the core
// library's result and the text.
int ReadKey(const char* file, const char* key, std::size_t size, std::string& text) {
    // The buffer starts zeroed and its last byte is forced to '\0' afterwards, so the text ends
    // within size bytes even if the library fills the whole buffer. Callers differ in what they
    // call failure: < 0 for kInfoFile keys and <= 0 for kVersionFile keys.
    std::vector<char> buffer(size, '\0');
    const int result = KLIBCFileGetKeyValue(file, key, buffer.data(), static_cast<int>(size), 0);
    buffer[size - 1] = '\0';
    text = buffer.data();
    return result;
}

// Removes every '\n' anywhere in the piece, not only at its ends, so "aa:bb\n" becomes "aa:bb". A
// '\r' is kept.
std::string RemoveNewlines(std::string piece) {
    std::string out;
    out.reserve(piece.size());
    for (char c : piece) {
        if (c != '\n') out.push_back(c);
    }
    return out;
}

// Cuts leading spaces and tabs, and trailing spaces, tabs, '\r' and '\n', so "  wlan0 " becomes
// "wlan0". Text made only of blanks gives an empty string.
std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

int Utils::GetModelUnique(std::string& out) {
    std::string text;
    if (ReadKey(kInfoFile, "unique", 1024, text) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to obtain model unique string", KEST_SRC, __LINE__);
        return -1;
    }
    out = text;
    return 0;
}

int Utils::GetOSName(std::string& out) {
    std::string text;
    if (ReadKey(kInfoFile, "os_name", 1024, text) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to obtain string [%s] from [%s]", KEST_SRC, __LINE__, "os_name", kInfoFile);
        return -1;
    }
    out = text;
    return 0;
}

int Utils::GetAdminHttpsPort(uint16_t& out) {
    static constexpr const char* kKey = "secure_admin_port";
    std::string text;
    if (ReadKey(kInfoFile, kKey, 1024, text) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to obtain string [%s] from [%s]", KEST_SRC, __LINE__, kKey, kInfoFile);
        return -1;
    }
    unsigned short port = 0;
    // The text must start with an unsigned number, so "5001" gives 5001. Text such as "abc" makes
    // sscanf return 0, and the call fails with out unchanged, as on every failure.
    if (std::sscanf(text.c_str(), "%hu", &port) != 1) {
        syslog(LOG_ERR, "%s:%d Fail to parse uint16_t from string [%s] in [%s], value: [%s]", KEST_SRC, __LINE__,
               kKey, kInfoFile, text.c_str());
        return -1;
    }
    out = port;
    return 0;
}

// True only when checking support_mesh_network against "yes" returns exactly 1. Any other result,
// errors included, gives false.
bool Utils::IsSupportMesh() { return KLIBCFileCheckKeyValue(kInfoFile, "support_mesh_network", "yes") == 1; }

// Always returns 0. out is reset to false first and becomes true only when the key check returns
// 0, so any other result leaves it false.
int Utils::CheckWelcomeInstallerKey(bool& out) {
    out = false;
    if (KLIBCFileCheckKeyValue(kInfoFile, "welcome_installer_hide", "yes") == 0) out = true;
    return 0;
}

std::string Utils::GetProductVersion() {
    std::string text;
    // A result of 0 counts as failure here as well as a negative one, and each failure is thrown
    // as a RuntimeException instead of being returned.
    if (ReadKey(kVersionFile, "productversion", 64, text) <= 0) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Failed to get product version");
    }
    return text;
}

uint32_t Utils::GetBuildNumber() {
    std::string text;
    if (ReadKey(kVersionFile, "buildnumber", 64, text) <= 0) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Failed to get build number");
    }
    unsigned int build = 0;
    // buildnumber must start with a decimal number, e.g. "64570" yields 64570.
    if (std::sscanf(text.c_str(), "%u", &build) != 1) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Fail to get build number");
    }
    return build;
}

uint8_t Utils::GetPatchNumber() {
    std::string text;
    if (ReadKey(kVersionFile, "smallfixnumber", 64, text) <= 0) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Failed to get patch number");
    }
    unsigned char patch = 0;
    // %hhu stores into one unsigned byte, which matches the uint8_t return type.
    if (std::sscanf(text.c_str(), "%hhu", &patch) != 1) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Fail to parse patch number [" + text + "]");
    }
    return patch;
}

std::string Utils::GetSerial() {
    char buffer[128] = {};
    // The last byte is forced to '\0' after the call, so the returned string ends within the
    // 128-byte buffer.
    if (KLIBGetOriginalSerialNumber(buffer, sizeof(buffer)) < 0) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Fail to get serial number");
    }
    buffer[sizeof(buffer) - 1] = '\0';
    return buffer;
}

int Utils::GetSystemUptime(long& out) {
    struct sysinfo info {};
    // sysinfo's uptime is the number of seconds since boot. out is left untouched when sysinfo
    // fails.
    if (sysinfo(&info) != 0) return -1;
    out = info.uptime;
    return 0;
}

int Utils::GetVersionInfo(const std::string& info, std::string& word, int& build, int& smallfix) {
    if (info.empty()) {
        syslog(LOG_ERR, "%s:%d Bad parameter", KEST_SRC, __LINE__);
        return -1;
    }
    // The first word can be no longer than the whole text, so this buffer
    // always holds it.
    std::vector<char> first(info.size() + 1, '\0');
    int numbers[2] = {0, 0};
    // Worked example: "OS 7.2-64570 Update 3" puts "OS" in first, skips "7.2" up to the '-', reads
    // 64570, skips "Update" and reads 3, so scanned is 3. "OS 7.2-64570" stops after 64570 with
    // scanned 2, and smallfix becomes 0. Text with no '-' after the first word gives fewer than 2,
    // so the call returns -1.
    const int scanned = std::sscanf(info.c_str(), "%s %*[^-]-%d %*s %d", first.data(), &numbers[0], &numbers[1]);
    if (scanned != 2 && scanned != 3) {
        syslog(LOG_ERR, "%s:%d Failed to parse build number from firmware info [%s]", KEST_SRC, __LINE__,
               info.c_str());
        return -1;
    }
    build = numbers[0];
    smallfix = scanned == 3 ? numbers[1] : 0;
    word = first.data();
    return 0;
}

// Parses the same way as GetVersionInfo but discards the first word. build and smallfix are
// written only on success.
int Utils::GetBuildNum(const std::string& info, int& build, int& smallfix) {
    std::string word;
    return GetVersionInfo(info, word, build, smallfix);
}

std::map<std::string, ether_addr> Utils::GetKestMACAddressMapping() {
    // Splitting on newlines gives one address per line, and splitting on commas gives one name per
    // entry with newlines removed. The two lists are paired by position, so both files must list
    // the same number of entries in the same order. An unreadable file throws from GetFileContent.
    const std::vector<std::string> addresses = SplitStringByDelimiter(GetFileContent(kMacAddressesFile), "\n");
    const std::vector<std::string> names = SplitStringByDelimiter(GetFileContent(kMacMappingFile), ",");
    if (addresses.size() != names.size()) {
        throw Exception::RuntimeException(
            KEST_MESH_LOCATION, Exception::MeshExceptionFormat("Content of kest mac addresses is invalid: %d %d",
                                                               static_cast<int>(addresses.size()),
                                                               static_cast<int>(names.size())));
    }
    std::map<std::string, ether_addr> table;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Every address must parse as a formalized Mac, or the whole call throws and no partial
        // table is returned. A name listed twice keeps the address of its last entry.
        const Mac mac(addresses[i]);
        if (!mac.IsFormalized()) {
            throw Exception::RuntimeException(KEST_MESH_LOCATION, "Invalid MAC entry in proc, raw value: " + addresses[i]);
        }
        table[names[i]] = mac.ToEtherAddr();
    }
    return table;
}

int Utils::GetSignalLevel(const std::string& ifname, int& level) {
    std::ifstream in(kWirelessFile);
    if (!in) {
        syslog(LOG_ERR, "%s:%d Failed to get signal level of %s from /proc/net/wireless", KEST_SRC, __LINE__,
               ifname.c_str());
        return -1;
    }
    // Lines read "<name>: <status> <link>. <level>. <noise>. ...". Interface
    // names cannot hold ":", so the name is everything before the first one,
    // and only the line of exactly this name counts.
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || Trim(line.substr(0, colon)) != ifname) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::string status, link, levelText;
        int value = 0;
        // status, link and level are the first three fields after the colon. The level field keeps
        // its trailing '.', which "%d." accepts. A matching line that fails to parse ends the
        // search and returns -1 instead of looking further.
        if (!(fields >> status >> link >> levelText) || std::sscanf(levelText.c_str(), "%d.", &value) != 1) break;
        // The kernel prints negative dBm figures as unsigned bytes.
        level = value > 63 ? value - 256 : value;
        return 0;
    }
    syslog(LOG_ERR, "%s:%d Failed to parse signal level", KEST_SRC, __LINE__);
    return -1;
}

// Maps dBm linearly, so -100 would give 0 and -35 gives 100. With integer division, -60 gives 40 *
// 100 / 65 = 61 and -99 gives 1. Anything at or above -35 is 100, and anything below -99 is 0.
int Utils::ConvertSignalLevelToPercentage(int level) {
    if (level >= -35) return 100;
    if (level < -99) return 0;
    return (level + 100) * 100 / 65;
}

int Utils::GetIfMAC(const std::string& ifname, Mac& out) {
    if (ifname.empty()) {
        syslog(LOG_ERR, "%s:%d You must not give an empty interface name", KEST_SRC, __LINE__);
        return -1;
    }
    // The interface's BSSID text from the wireless library is used as its MAC. An empty result
    // means it could not be read.
    const std::string text = kestwireless::wifi::utils::GetBssid(ifname);
    if (text.empty()) {
        syslog(LOG_ERR, "%s:%d Failed to get Mac for interface %s", KEST_SRC, __LINE__, ifname.c_str());
        return -1;
    }
    // out is assigned before the check, so when -1 is returned for an unformalized address, out
    // still holds that parsed value.
    out = Mac(text);
    if (!out.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d Failed to create Mac instance for [%s]", KEST_SRC, __LINE__, out.ToCString());
        return -1;
    }
    return 0;
}

int Utils::GetMd5String(const std::string& in, std::string& out) {
    // The unique_ptr frees the context on every return path.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to init md5", KEST_SRC, __LINE__);
        return -1;
    }
    if (EVP_DigestUpdate(ctx.get(), in.data(), in.size()) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to update input to md5", KEST_SRC, __LINE__);
        return -1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get result of md5", KEST_SRC, __LINE__);
        return -1;
    }
    // Each digest byte becomes two lowercase hex digits, high nibble first, so MD5's 16 bytes give
    // a 32-character string. out is set only after every step has succeeded.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    out = text;
    return 0;
}

std::string Utils::GetFileContent(const std::string& path) {
    // Binary mode keeps the bytes exactly as they are read. A file that cannot be opened throws,
    // while an empty file returns an empty string.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Exception::RuntimeException(
            KEST_MESH_LOCATION, Exception::MeshExceptionFormat("Failed to get content of file: %s", path.c_str()));
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Example with delimiter ",": "eth0,,eth1\n" gives "eth0" and "eth1", because empty pieces between
// delimiters are dropped and newlines are removed from every piece. An empty delimiter returns the
// whole text as one piece, and empty text returns no pieces.
std::vector<std::string> Utils::SplitStringByDelimiter(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    std::string rest = text;
    if (!delimiter.empty()) {
        std::size_t at;
        while ((at = rest.find(delimiter)) != std::string::npos) {
            std::string piece = RemoveNewlines(rest.substr(0, at));
            if (!piece.empty()) pieces.push_back(piece);
            rest.erase(0, at + delimiter.size());
        }
    }
    if (!rest.empty()) pieces.push_back(RemoveNewlines(rest));
    return pieces;
}

// Only the interface name is checked here. An empty name fails with out unchanged; any other is
// handed to IPAddress together with the address.
int Utils::AddIPv6LinkLocalZoneIndex(const std::string& address, std::string& out, const std::string& ifname) {
    if (ifname.empty()) {
        syslog(LOG_ERR, "%s:%d Cannot pass empty string as interface name", KEST_SRC, __LINE__);
        return -1;
    }
    out = kest::net::utils::IPAddress::AppendIPv6LinkLocalIndex(address, ifname);
    return 0;
}

namespace {

// What a background ping's thread owns and releases.
struct Ping6Record {
    // The record holds its own string and IPAddress members, so the caller's arguments may go away
    // once SendPing6NonBlocking returns.
    std::string ifname;
    kest::net::utils::IPAddress target;
    unsigned int count;
};

}  // namespace

int Utils::SendPing6NonBlocking(unsigned int count, kest::net::utils::IPAddress target, const std::string& ifname) {
    if (ifname.empty()) {
        syslog(LOG_ERR, "%s:%d Cannot pass empty string as interface name", KEST_SRC, __LINE__);
        return -1;
    }
    // ping6 would read a target starting with '-' as one of its options.
    if (target.ToString().empty() || target.ToString()[0] == '-') {
        syslog(LOG_ERR, "%s:%d Invalid ping6 target [%s]", KEST_SRC, __LINE__, target.ToCString());
        return -1;
    }
    // The record is heap-allocated because the detached thread outlives this call. On success
    // SendPing6Handler deletes it; here it is deleted only when no thread is running.
    auto* record = new Ping6Record{ifname, target, count};
    pthread_t thread;
    // CreatePThread returns 0 on success, kThreadRunningNotDetached when the thread started but
    // could not be detached, or another non-zero value when no thread exists.
    const int created = CreatePThread(&thread, SendPing6Handler, record, true, kPingStackSize);
    if (created == 0) return 0;
    if (created != kThreadRunningNotDetached) delete record;  // else the running thread owns it
    syslog(LOG_ERR, "%s:%d Fail to create / detach thread", KEST_SRC, __LINE__);
    return -1;
}

void* Utils::SendPing6Handler(void* arg) {
    auto* record = static_cast<Ping6Record*>(arg);
    if (record == nullptr) return nullptr;
    // Every exception is caught here, because one escaping a thread's start routine would
    // terminate the process. The record is deleted afterwards on every path.
    try {
        const unsigned int count = record->count;
        const std::string ifname = record->ifname;
        std::string address = record->target.ToString();
        // A link-local target gets the interface as its zone index, since such an address does not
        // name one interface without it.
        if (kest::net::utils::IPAddress::IsIPv6LinkLocal(address)) {
            address = kest::net::utils::IPAddress::AppendIPv6LinkLocalIndex(address, ifname);
        }
        syslog(LOG_DEBUG, "%s:%d Send ping6 to %s", KEST_SRC, __LINE__, address.c_str());
        const std::string countText = std::to_string(count);
        // Runs /bin/ping6 -c <count> <address>; for example, count 3 gives the arguments "-c" and
        // "3".
        KLIBCExecl("/bin/ping6", KLIBC_EXECL_OPTION_DEFAULT, "-c", countText.c_str(), address.c_str(), nullptr);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unknown exception in ping6 thread", KEST_SRC, __LINE__);
    }
    delete record;
    return nullptr;
}

}  // namespace KEST::MESH::SDK
