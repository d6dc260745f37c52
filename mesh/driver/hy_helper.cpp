/*
 * Keeps hyd's configuration file in step with the bridge and drives the hyd job through hyctl. The
 * constructor picks the config and default file by controller and guest role, copies the default
 * over the config, rebuilds the config from the bridge's member interfaces and stops the job. The
 * in-memory maps of managed and wireless interfaces feed the list keys: setters change a map and,
 * when asked, rewrite the matching key. Starting reloads the config, pushes bridge, multicast and
 * per-interface settings through hyctl, then restarts the job. Public entry points run their Impl
 * under the helper's mutex.
 */
#include "kestmesh/driver/hy_helper.hpp"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kest/src_path.hpp"
#include "kestcore/dir.h"
#include "kestcore/exec.h"
#include "kestcore/file_line.h"
#include "kestcore/key_value_read.h"
#include "kestcore/key_value_write.h"
#include "kestcore/net_if.h"
#include "kestcore/section.h"
#include "kestcore/sz_hash.h"
#include "kestcore/sz_list.h"
#include "kestnet/igmp_snooping.hpp"
#include "kestwirelesscore/topology.hpp"

namespace KEST::MESH::SDK::Driver {

namespace {

// Every key the writers set is stored as a "key=value" line.
constexpr const char* kLineFormat = "%s=%s\n";
constexpr const char* kInterfaceSection = "INTERFACE";
// Capacity given to each string hash and string list allocated here.
constexpr int kListCapacity = 1024;
// Buffer size, in chars, for one value read from the switch VLAN file.
constexpr int kValueSize = 1024;
// Pause between stopping and starting the job, in microseconds: 50000 is 50 ms.
constexpr useconds_t kJobRestartPause = 50000;

// The band-steering sections hyd reads from its own file.
constexpr const char* kLbdSections[] = {"WLANIF2G", "WLANIF5G", "STAMON", "BANDMON", "STEERALG"};
// The switch VLAN keys, in the order they are copied.
constexpr const char* kVlanKeys[] = {"SwitchCpuPort", "SwitchLanVid", "VlanIds"};

// Lets SzList own a library string list and free it through the library when it leaves scope or is
// reset.
struct SzListDeleter {
    void operator()(PKLIBCSZLIST list) const { KLIBCSzListFree(list); }
};
// The same ownership for string hashes, so each early return in ReloadLbdConfig frees them.
struct SzHashDeleter {
    void operator()(PKLIBCSZHASH hash) const { KLIBCSzHashFree(hash); }
};
using SzList = std::unique_ptr<KLIBCSZLIST, SzListDeleter>;
using SzHash = std::unique_ptr<KLIBCSZHASH, SzHashDeleter>;

// Builds a snooping object through the network library's factory with empty bridge-controller and
// file-access dependencies; each caller checks for null before use.
std::unique_ptr<kest::net::IgmpSnooping> MakeIgmpSnooping()
{
    return kest::net::DI<kest::net::IgmpSnooping>::Make(std::shared_ptr<kest::net::BridgeController>(),
                                                         std::shared_ptr<kest::net::FileAccess>());
}

// A hyd control command is good only when hyctl ran and reported success: a
// hyctl that exits non-zero did not apply its setting.
bool Hyctl(const char* a1, const char* a2, const char* a3, const char* a4)
{
    // Callers pass nullptr for trailing arguments they don't use, as in Hyctl("attach", br,
    // nullptr, nullptr).
    return KLIBCExec(HyHelper::kHyctl, a1, a2, a3, a4) == 0;
}

bool HyctlSetmc(const std::string& bridge, const char* a1, const char* a2, const char* a3)
{
    // The execl argument list ends at the first null: HyctlSetmc(br, "state", "enable", nullptr)
    // runs "setmc <br> state enable". The final cast gives the variadic call a char-pointer
    // terminator.
    return KLIBCExecl(HyHelper::kHyctl, KLIBC_EXECL_OPTION_DEFAULT, "setmc", bridge.c_str(), a1, a2, a3,
                      static_cast<const char*>(nullptr)) == 0;
}

// Maps a flag to the words hyctl takes for on and off.
const char* EnableText(bool on) { return on ? "enable" : "disable"; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the lock

HyHelper::HyHelper(bool isCap, bool isGuest) : is_cap(isCap), is_guest(isGuest)
{
    // Names must be chosen first, because the copy reads def_conf_filename and writes
    // conf_filename.
    InitConf();
    if (ReplaceConfFileFromDef() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to replace %s from default conf", KEST_SRC, __LINE__, conf_filename.c_str());
    } else if (conf_filename.empty()) {
        syslog(LOG_ERR, "%s:%d conf_filename is empty", KEST_SRC, __LINE__);
    } else {
        // A failed rebuild has said why; the helper still starts stopped.
        ReloadHydConfigImpl();
    }
    // Runs on every branch, so the job is stopped whether or not the copy and the rebuild worked.
    KLIBCExec(kJobStop, Job(), nullptr, nullptr, nullptr);
}

HyHelper::~HyHelper() = default;

void HyHelper::InitConf()
{
    // Guest and main roles use separate config files; the default to copy from also depends on
    // whether this node is the controller (is_cap).
    conf_filename = is_guest ? kGuestConfFile : kConfFile;
    if (is_cap) {
        def_conf_filename = is_guest ? kCapGuestDefConfFile : kCapDefConfFile;
    } else {
        def_conf_filename = is_guest ? kReGuestDefConfFile : kReDefConfFile;
    }
}

template <typename Fn>
int HyHelper::Locked(Fn&& fn)
{
    // Stays HY_ERR_GENERAL if the lock helper never runs fn.
    int result = HY_ERR_GENERAL;
    RunWithLock(mutex, [&] { result = fn(); });
    return result;
}

// Name of the job to stop and start: the guest job for a guest helper, the main one otherwise.
const char* HyHelper::Job() const { return is_guest ? kGuestJob : kJob; }

// Impl methods call one another directly, without these wrappers, so nested work does not take the
// mutex again.
int HyHelper::StartHyd() { return Locked([this] { return StartHydImpl(); }); }
int HyHelper::StopHyd() { return Locked([this] { return StopHydImpl(); }); }
int HyHelper::RestartHyd() { return Locked([this] { return RestartHydImpl(); }); }
int HyHelper::ReloadHydConfig() { return Locked([this] { return ReloadHydConfigImpl(); }); }
int HyHelper::AttachHyfiBridge(bool attach) { return Locked([&] { return AttachHyfiBridgeImpl(attach); }); }
int HyHelper::SetIGMPSnooping() { return Locked([this] { return SetIGMPSnoopingImpl(); }); }

int HyHelper::GetIfRelay(std::string name, bool& relay)
{
    return Locked([&] { return GetIfRelayImpl(name, relay); });
}

int HyHelper::SetIfRelay(std::string name, bool relay, bool write)
{
    return Locked([&] { return SetIfRelayImpl(name, relay, write); });
}

// ---------------------------------------------------------------------------
// List texts

int HyHelper::ListToStr(std::vector<HyIf> list, std::string& out)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string typeName;
        // One unknown type fails the whole list and leaves out unchanged. Items eth0 and wlan0
        // give "eth0:<type>,wlan0:<type>", with each type name taken from Interface.
        if (Interface::GetIfTypeName(list[i].type, typeName) != 0) return HY_ERR_GENERAL;
        if (i > 0) text += ',';
        text += list[i].ifname + ":" + typeName;
    }
    out = std::move(text);
    return HY_OK;
}

int HyHelper::NoRelayListToStr(std::vector<HyIf> list, std::string& out)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += ',';
        text += list[i].ifname;
    }
    out = std::move(text);
    return HY_OK;
}

int HyHelper::WlanListToStr(std::vector<HyIf> list, std::string& out)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Items are "radio:vap"; an entry with no radio name fails the list and leaves out
        // unchanged.
        if (list[i].radio_name.empty()) return HY_ERR_LIST;
        // An interface outside the naming tables has no VAP name: its item
        // is written with an empty one.
        std::string vap;
        Interface::GetVAPNameByIfName(list[i].ifname, false, vap);
        if (i > 0) text += ',';
        text += list[i].radio_name + ":" + vap;
    }
    out = std::move(text);
    return HY_OK;
}

namespace {

// Items between commas; an empty text and the empty rest after a final comma
// give no item, an empty item between two commas is one.
std::vector<std::string> SplitItems(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t pos = 0;
    // Example: "a,,b," gives "a", "", "b"; "a" alone gives just "a"; "" gives nothing.
    while (pos < text.size()) {
        const std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) {
            items.push_back(text.substr(pos));
            break;
        }
        items.push_back(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return items;
}

// The parts before and after the first ":"; false when there is none or the
// item starts with it.
bool SplitPair(const std::string& item, std::string& before, std::string& after)
{
    const std::size_t colon = item.find(':');
    // Example: "eth0:x" splits into "eth0" and "x", "a:b:c" into "a" and "b:c", and "eth0:" into
    // "eth0" and an empty part.
    if (colon == std::string::npos || colon == 0) return false;
    before = item.substr(0, colon);
    after = item.substr(colon + 1);
    return true;
}

}  // namespace

int HyHelper::StrToList(std::string text, std::vector<std::string>& names, std::vector<IF_TYPE>& types)
{
    // Both outputs are cleared first; on a bad item they keep the items parsed before it, in
    // matching order.
    names.clear();
    types.clear();
    for (const std::string& item : SplitItems(text)) {
        std::string name;
        std::string typeName;
        if (!SplitPair(item, name, typeName)) return HY_ERR_BAD_LIST;
        IF_TYPE type{};
        if (Interface::GetIfTypeByTypeName(typeName, type) != 0) return HY_ERR_BAD_LIST;
        names.push_back(name);
        types.push_back(type);
    }
    return HY_OK;
}

int HyHelper::StrToWlanList(std::string text, std::vector<std::string>& vaps, std::vector<std::string>& radios)
{
    // Items are in the WlanListToStr form "radio:vap": the part before the colon goes to radios
    // and the part after it goes to vaps. On a bad item both keep the earlier items.
    vaps.clear();
    radios.clear();
    for (const std::string& item : SplitItems(text)) {
        std::string radio;
        std::string vap;
        if (!SplitPair(item, radio, vap)) return HY_ERR_BAD_LIST;
        vaps.push_back(vap);
        radios.push_back(radio);
    }
    return HY_OK;
}

int HyHelper::StrToNoRelayList(std::string text, std::vector<std::string>& names)
{
    // Never fails: an empty text gives no names, and an empty item between two commas is kept as
    // an empty name.
    names = SplitItems(text);
    return HY_OK;
}

// ---------------------------------------------------------------------------
// Maps

int HyHelper::GetIfList(std::vector<HyIf>& out)
{
    out.clear();
    // Copies every entry in the map's iteration order; always returns HY_OK.
    for (const auto& [name, item] : map_ifaces) out.push_back(item);
    return HY_OK;
}

int HyHelper::GetIfNoRelayList(std::vector<HyIf>& out)
{
    out.clear();
    for (const auto& [name, item] : map_ifaces) {
        // Only interfaces with relay off make up the no-relay list.
        if (!item.relay) out.push_back(item);
    }
    return HY_OK;
}

int HyHelper::GetWlanList(std::vector<HyIf>& out)
{
    out.clear();
    for (const auto& [name, item] : map_wlans) {
        // Wireless entries with no radio name are left out, so WlanListToStr never sees one
        // through SetWlanListToFile.
        if (!item.radio_name.empty()) out.push_back(item);
    }
    return HY_OK;
}

int HyHelper::SetIfList(std::vector<HyIf> list, bool write)
{
    // Replaces the whole map; a later item with the same ifname overwrites an earlier one.
    map_ifaces.clear();
    for (HyIf& item : list) map_ifaces[item.ifname] = std::move(item);
    return write ? SetIfListToFile() : HY_OK;
}

int HyHelper::SetWlanList(std::vector<HyIf>& list, bool write)
{
    // Same replace rule as SetIfList; a write rewrites only WlanInterfaces.
    map_wlans.clear();
    for (const HyIf& item : list) map_wlans[item.ifname] = item;
    return write ? SetWlanListToFile() : HY_OK;
}

int HyHelper::AddIf(HyIf item, bool write)
{
    const auto found = map_ifaces.find(item.ifname);
    // An existing entry with different contents is a conflict and nothing changes. An equal entry
    // is kept as it is, and the file is still rewritten when write is set.
    if (found != map_ifaces.end() && found->second != item) return HY_ERR_IF_CONFLICT;
    if (found == map_ifaces.end()) map_ifaces.emplace(item.ifname, item);
    return write ? SetIfListToFile() : HY_OK;
}

int HyHelper::DelIf(HyIf item, bool write)
{
    // Erasing a name that is not in the map is no error; only item.ifname is used.
    map_ifaces.erase(item.ifname);
    return write ? SetIfListToFile() : HY_OK;
}

int HyHelper::GetIfRelayImpl(std::string name, bool& relay)
{
    const auto found = map_ifaces.find(name);
    if (found == map_ifaces.end()) return HY_ERR_IF_NOT_FOUND;
    relay = found->second.relay;
    return HY_OK;
}

int HyHelper::SetIfRelayImpl(std::string name, bool relay, bool write)
{
    const auto found = map_ifaces.find(name);
    if (found == map_ifaces.end()) {
        syslog(LOG_ERR, "%s:%d Ifname: %s is not found in map_ifaces", KEST_SRC, __LINE__, name.c_str());
        return HY_ERR_IF_NOT_FOUND;
    }
    found->second.relay = relay;
    if (!write) return HY_OK;
    // Only NoRelayGroupList and ForceGroupRelaying are rewritten, because ManagedInterfacesList
    // carries no relay flag.
    const int result = SetIfNoRelayListToFile();
    if (result < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set if no relay to file", KEST_SRC, __LINE__);
        return result;
    }
    return HY_OK;
}

int HyHelper::GetIfRadioName(std::string name, std::string& radio)
{
    const auto found = map_ifaces.find(name);
    if (found == map_ifaces.end()) return HY_ERR_IF_NOT_FOUND;
    radio = found->second.radio_name;
    return HY_OK;
}

int HyHelper::SetIfRadioName(std::string name, std::string radio, bool write)
{
    auto target = map_ifaces.find(name);
    if (target == map_ifaces.end()) {
        // A VAP's kernel interface is often "<vap>.<n>": the VAP name finds it.
        for (auto it = map_ifaces.begin(); it != map_ifaces.end(); ++it) {
            const std::size_t dot = it->first.find('.');
            // The whole text before the first dot must equal name: "vap1" finds key "vap1.2" (dot
            // at 4, the length of the name) but not "vap10.2". The first match in map order is
            // taken.
            if (dot != std::string::npos && it->first.compare(0, dot, name) == 0 && dot == name.size()) {
                target = it;
                break;
            }
        }
    }
    if (target == map_ifaces.end()) return HY_ERR_IF_NOT_FOUND;
    target->second.radio_name = std::move(radio);
    return write ? SetIfNoRelayListToFile() : HY_OK;
}

int HyHelper::GetIfGrp(std::string name, HY_IF_GRP& group)
{
    const auto found = map_ifaces.find(name);
    if (found == map_ifaces.end()) return HY_ERR_IF_NOT_FOUND;
    group = found->second.group;
    return HY_OK;
}

int HyHelper::SetIfGrp(std::string name, HY_IF_GRP group)
{
    const auto found = map_ifaces.find(name);
    if (found == map_ifaces.end()) return HY_ERR_IF_NOT_FOUND;
    // Changes only the map; the group reaches hyd at the next start, through setifgrp.
    found->second.group = group;
    return HY_OK;
}

int HyHelper::GetBr(std::string& name)
{
    // An empty bridge name means that no rebuild or SetBr has set it yet.
    if (br_name.empty()) return HY_ERR_NOT_INIT;
    name = br_name;
    return HY_OK;
}

int HyHelper::SetBr(std::string name, bool write)
{
    br_name = std::move(name);
    return write ? SetBrNameToFile() : HY_OK;
}

// ---------------------------------------------------------------------------
// Writers

int HyHelper::WriteKey(const char* key, const std::string& value)
{
    // A negative library result becomes HY_ERR_WRITE. Keys always go to conf_filename, never to
    // the default file.
    return KLIBCFileSetKeyValue(conf_filename.c_str(), key, value.c_str(), kLineFormat) < 0 ? HY_ERR_WRITE : HY_OK;
}

int HyHelper::WriteSectionKey(const char* section, const char* key, const std::string& value)
{
    return KLIBCFileSetSectionValue(conf_filename.c_str(), section, key, value.c_str(), kLineFormat) < 0
               ? HY_ERR_WRITE
               : HY_OK;
}

int HyHelper::SetBrNameToFile()
{
    if (br_name.empty()) return HY_ERR_NOT_INIT;
    return WriteKey("HybridBridgeInterfaceName", br_name);
}

// Rebuilds ManagedInterfacesList from the whole map, not from a single change.
int HyHelper::SetIfListToFile()
{
    std::vector<HyIf> list;
    GetIfList(list);
    std::string text;
    const int result = ListToStr(list, text);
    if (result != HY_OK) return result;
    return WriteKey("ManagedInterfacesList", text);
}

int HyHelper::SetIfNoRelayListToFile()
{
    std::vector<HyIf> list;
    if (GetIfNoRelayList(list) != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to get no relay interface list", KEST_SRC, __LINE__);
        return HY_ERR_GENERAL;
    }
    std::string text;
    const int result = NoRelayListToStr(list, text);
    if (result != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to get string of no relay interface list", KEST_SRC, __LINE__);
        return result;
    }
    if (WriteKey("NoRelayGroupList", text) != HY_OK) return HY_ERR_WRITE;
    // The controller relays between groups itself; every other node is told
    // to force it.
    return WriteSectionKey(kInterfaceSection, "ForceGroupRelaying", is_cap ? "0" : "1");
}

int HyHelper::SetWlanListToFile()
{
    std::vector<HyIf> list;
    GetWlanList(list);
    std::string text;
    const int result = WlanListToStr(list, text);
    if (result != HY_OK) return result;
    return WriteKey("WlanInterfaces", text);
}

int HyHelper::SetToFile()
{
    // Writes the bridge name, the managed list, the no-relay keys and the WLAN list in that order.
    // The first failure stops it, and the keys already written stay in the file.
    if (conf_filename.empty()) {
        syslog(LOG_ERR, "%s:%d Not initialized", KEST_SRC, __LINE__);
        return HY_ERR_NOT_INIT;
    }
    int result = SetBrNameToFile();
    if (result != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to set bridge name to file", KEST_SRC, __LINE__);
        return result;
    }
    result = SetIfListToFile();
    if (result != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to set if list to file", KEST_SRC, __LINE__);
        return result;
    }
    result = SetIfNoRelayListToFile();
    if (result != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to set if no relay list to file", KEST_SRC, __LINE__);
        return result;
    }
    result = SetWlanListToFile();
    if (result != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to set wlan list to file", KEST_SRC, __LINE__);
        return result;
    }
    return HY_OK;
}

int HyHelper::SetVlanToFile()
{
    const char* path = is_guest ? kGuestSwitchVlanFile : kSwitchVlanFile;
    // Any return other than 1 from the existence check counts as missing.
    if (KLIBCFileExist(path) != 1) {
        syslog(LOG_ERR, "%s:%d switchvlan [%s] config does not exist", KEST_SRC, __LINE__, path);
        return HY_ERR_GENERAL;
    }
    // All three values are read before any is written, so a missing key leaves the config
    // untouched.
    std::vector<std::string> values;
    for (const char* key : kVlanKeys) {
        char buffer[kValueSize] = {};
        if (KLIBCFileGetKeyValue(path, key, buffer, kValueSize, 0) < 1) {
            syslog(LOG_ERR, "%s:%d Failed to get value of key [%s]", KEST_SRC, __LINE__, key);
            return HY_ERR_GENERAL;
        }
        values.emplace_back(buffer);
    }
    // Copied into the INTERFACE section under the same key names. A failed write stops here, and
    // the earlier keys stay copied.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (WriteSectionKey(kInterfaceSection, kVlanKeys[i], values[i]) != HY_OK) {
            syslog(LOG_ERR, "%s:%d Failed to set value of key [%s]", KEST_SRC, __LINE__, kVlanKeys[i]);
            return HY_ERR_GENERAL;
        }
    }
    return HY_OK;
}

int HyHelper::ReloadLbdConfig()
{
    const char* path = is_guest ? kGuestLbdFile : kLbdFile;
    // Copies each section's key/value pairs from the band-steering file into the same section of
    // the config. A section that can't be read is skipped and logged at info level.
    for (const char* section : kLbdSections) {
        const SzHash hash(KLIBCSzHashAlloc(kListCapacity));
        if (!hash) {
            syslog(LOG_ERR, "%s:%d Failed to alloc memory", KEST_SRC, __LINE__);
            return HY_ERR_NO_MEMORY;
        }
        if (KLIBCFileGetSection(path, section, hash.get()) <= 0) {
            syslog(LOG_INFO, "%s:%d Failed to read section [%s]", KEST_SRC, __LINE__, section);
            continue;
        }
        SzList keys(KLIBCSzListAlloc(kListCapacity));
        if (!keys) {
            syslog(LOG_ERR, "%s:%d Failed to alloc memory", KEST_SRC, __LINE__);
            return HY_ERR_NO_MEMORY;
        }
        // The enumerator takes the list by address. Releasing before reset passes ownership of
        // whatever pointer it leaves there to keys, without freeing that pointer first.
        PKLIBCSZLIST keyList = keys.get();
        const int enumerated = KLIBCSzHashEnumKey(hash.get(), &keyList);
        keys.release();
        keys.reset(keyList);
        if (enumerated < 0) {
            syslog(LOG_ERR, "%s:%d Failed to enum hash key from section [%s]", KEST_SRC, __LINE__, section);
            continue;
        }
        for (int i = 0; i < keys->nItem; ++i) {
            const char* key = KLIBCSzListGet(keys.get(), i);
            const char* value = key != nullptr ? KLIBCSzHashGetValue(hash.get(), key) : nullptr;
            if (key == nullptr || value == nullptr) {
                syslog(LOG_ERR, "%s:%d Failed to get key or value from section [%s]", KEST_SRC, __LINE__, section);
                continue;
            }
            // A failed key write is logged and the copy goes on.
            if (WriteSectionKey(section, key, value) != HY_OK) {
                syslog(LOG_ERR, "%s:%d Failed to set key value to section [%s][%s][%s]", KEST_SRC, __LINE__,
                       section, key, value);
            }
        }
    }
    // Returns HY_OK even when sections or keys were skipped; only an allocation failure makes this
    // method fail.
    return HY_OK;
}

int HyHelper::ReplaceConfFileFromDef()
{
    if (KLIBCFileExist(def_conf_filename.c_str()) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to find default conf file [%s]", KEST_SRC, __LINE__,
               def_conf_filename.c_str());
        return HY_ERR_NO_DEFAULT;
    }
    // Once the default is there the copy counts as done: hyd then runs on
    // whatever the rebuild writes next.
    std::ifstream in(def_conf_filename, std::ios::binary);
    // Opening with trunc empties the config before the copy; streaming rdbuf copies the bytes
    // unchanged.
    std::ofstream out(conf_filename, std::ios::binary | std::ios::trunc);
    if (in && out) out << in.rdbuf();
    return HY_OK;
}

// ---------------------------------------------------------------------------
// Rebuild from the bridge

int HyHelper::ReloadHydConfigImpl()
{
    // A guest helper uses the guest bridge whatever its role. A controller in local-bridge
    // topology uses its own bridge, and every other case uses the default.
    std::string bridge = kBridge;
    if (is_guest) {
        bridge = kGuestBridge;
    } else if (is_cap && kestwireless::wifi::utils::ReadTopology() == kestwireless::wifi::utils::kTopologyLocalBridge) {
        bridge = kControllerLocalBridge;
    }

    // The bridge must exist before hyd is pointed at it: a name written for
    // a missing bridge would leave hyd managing nothing.
    const std::string folder = "/sys/class/net/" + bridge + "/brif/";
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) {
        syslog(LOG_ERR, "%s:%d Bridge %s is not exist", KEST_SRC, __LINE__, bridge.c_str());
        return HY_ERR_NO_BRIDGE;
    }
    // The return is not checked; with write set this also stores HybridBridgeInterfaceName.
    SetBr(bridge, true);

    SzList members(KLIBCSzListAlloc(kListCapacity));
    if (!members) {
        syslog(LOG_ERR, "%s:%d Failed to allocate memory", KEST_SRC, __LINE__);
        return HY_ERR_NO_MEMORY;
    }
    PKLIBCSZLIST memberList = members.get();
    // The entries under brif are the names of the bridge's ports.
    const int enumerated = KLIBCFileEnumDir(folder.c_str(), 0, &memberList, KLIBC_ENUM_DIR_NAME_ONLY);
    members.release();
    members.reset(memberList);
    if (enumerated < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum slaves of bridge %s", KEST_SRC, __LINE__, bridge.c_str());
        return HY_ERR_IF_NOT_FOUND;
    }

    std::vector<HyIf> ifaces;
    std::vector<HyIf> wlans;
    for (int i = 0; i < members->nItem; ++i) {
        const char* entry = KLIBCSzListGet(members.get(), i);
        if (entry == nullptr) continue;
        HyIf item;
        item.ifname = entry;
        item.relay = true;
        const std::string& name = item.ifname;
        bool isWlan = false;
        bool keepsRelay = true;
        // Names are tested in this order: "sta1" and "sta0" come before the rest, and "bwlan"
        // comes before "wlan", since every name containing "bwlan" also contains "wlan". A name
        // that matches none is not managed.
        if (name.find("sta1") != std::string::npos) {
            item.type = WLAN_VLAN;
            item.group = HY_IF_GRP_0;
            item.bcast = true;
            // Station interfaces always have relay off; keepsRelay false makes the rebuild ignore
            // any stored setting for them.
            item.relay = false;
            keepsRelay = false;
        } else if (name.find("sta0") != std::string::npos) {
            item.type = WLAN_VLAN;
            item.group = HY_IF_GRP_0;
            item.bcast = false;
            item.relay = false;
            keepsRelay = false;
        } else if (name.find("bwlan") != std::string::npos) {
            item.type = WLAN_VLAN;
            item.group = HY_IF_GRP_1;
            item.bcast = true;
            isWlan = true;
        } else if (name.find("wlan") != std::string::npos) {
            item.type = WLAN;
            item.group = HY_IF_GRP_1;
            item.bcast = true;
            isWlan = true;
        } else if (name.find("eth") != std::string::npos) {
            item.type = ETHER;
            item.group = HY_IF_GRP_1;
            item.bcast = true;
        } else {
            continue;
        }
        if (isWlan) Interface::GetVAPNameByIfName(name, true, item.radio_name);
        if (keepsRelay) {
            bool relay = true;
            // Reads the relay flag left by the previous rebuild or by SetIfRelay. SetIfList below
            // replaces the map, so this lookup must come first. A name not yet in the map keeps
            // relay on and is logged.
            if (GetIfRelayImpl(name, relay) == HY_OK) {
                item.relay = relay;
            } else {
                syslog(LOG_ERR, "%s:%d Failed to get relay config for %s", KEST_SRC, __LINE__, name.c_str());
            }
        }
        // An interface that can't be brought up is left out of both lists.
        if (KLIBNetIfUp(name.c_str()) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to linkup interface %s", KEST_SRC, __LINE__, name.c_str());
            continue;
        }
        ifaces.push_back(item);
        if (isWlan) wlans.push_back(item);
    }

    // Writes ManagedInterfacesList, then WlanInterfaces, then the no-relay keys. A failed VLAN
    // copy is only logged, while the other steps abort with HY_ERR_LIST.
    if (SetIfList(ifaces, true) != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to set interface list", KEST_SRC, __LINE__);
        return HY_ERR_LIST;
    }
    if (SetWlanList(wlans, true) != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to set wlan interface list", KEST_SRC, __LINE__);
        return HY_ERR_LIST;
    }
    if (SetIfNoRelayListToFile() != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to set no relay interface list", KEST_SRC, __LINE__);
        return HY_ERR_LIST;
    }
    if (SetVlanToFile() != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to set vlan config", KEST_SRC, __LINE__);
    }
    if (ReloadLbdConfig() != HY_OK) {
        syslog(LOG_ERR, "%s:%d Failed to reload lbd config", KEST_SRC, __LINE__);
        return HY_ERR_LIST;
    }
    return HY_OK;
}

// ---------------------------------------------------------------------------
// hyd control

int HyHelper::StartHydImpl()
{
    // A started helper returns at once, without a reload.
    if (is_started) return HY_OK;
    int result = ReloadHydConfigImpl();
    if (result != HY_OK) return result;

    // Only non-controller nodes put the bridge in group-relay mode.
    if (!is_cap && !Hyctl("setbrmode", br_name.c_str(), "grprel", nullptr)) return HY_ERR_SETBRMODE;
    if (!HyctlSetmc(br_name, "retag", "disable", nullptr)) {
        syslog(LOG_ERR, "%s:%d Failed to disable multicast retag [%s]", KEST_SRC, __LINE__, br_name.c_str());
        return HY_ERR_MC_RETAG;
    }
    if (SetIGMPSnoopingImpl() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set IGMP snooping", KEST_SRC, __LINE__);
        return HY_ERR_IGMP;
    }
    // Each interface gets its group number and relay flag ("r" or "n"), then broadcast on or off.
    // The first failing hyctl call aborts the start, and is_started stays false.
    for (const auto& [name, item] : map_ifaces) {
        const std::string group = std::to_string(static_cast<int>(item.group));
        if (KLIBCExecl(kHyctl, KLIBC_EXECL_OPTION_DEFAULT, "setifgrp", br_name.c_str(), name.c_str(), group.c_str(),
                       item.relay ? "r" : "n", static_cast<const char*>(nullptr)) != 0) {
            return HY_ERR_SETIFGRP;
        }
        if (!Hyctl("setifbcast", br_name.c_str(), name.c_str(), EnableText(item.bcast))) return HY_ERR_SETIFBCAST;
    }

    // The stop's exit code is ignored, so a job that was not running does not block the start.
    KLIBCExec(kJobStop, Job(), nullptr, nullptr, nullptr);
    ::usleep(kJobRestartPause);
    result = KLIBCExec(kJobStart, Job(), nullptr, nullptr, nullptr);
    if (result != 0) return HY_ERR_START_JOB;
    // Set only after the job has started, so a failed start can be tried again.
    is_started = true;
    return HY_OK;
}

int HyHelper::StopHydImpl()
{
    // A helper that never started returns HY_OK; the job's exit code is not checked.
    if (!is_started) return HY_OK;
    if (br_name.empty()) return HY_ERR_NOT_INIT;
    KLIBCExec(kJobStop, Job(), nullptr, nullptr, nullptr);
    is_started = false;
    return HY_OK;
}

int HyHelper::RestartHydImpl()
{
    // The stop result is not checked. After a stop that clears is_started, StartHydImpl rebuilds
    // the config and starts hyd again.
    StopHydImpl();
    return StartHydImpl();
}

int HyHelper::AttachHyfiBridgeImpl(bool attach)
{
    {
        // Lets the network library see that snooping is about to change hands.
        const std::unique_ptr<kest::net::IgmpSnooping> snooping = MakeIgmpSnooping();
        if (snooping) snooping->IsSupported();
    }
    // Attaches or detaches hyd on the bridge by name; any non-zero hyctl exit becomes
    // HY_ERR_GENERAL.
    if (!Hyctl(attach ? "attach" : "detach", br_name.c_str(), nullptr, nullptr)) {
        if (attach) {
            syslog(LOG_ERR, "%s:%d Failed to hyctl attach %s", KEST_SRC, __LINE__, br_name.c_str());
        } else {
            syslog(LOG_ERR, "%s:%d Failed to hyctl detach %s", KEST_SRC, __LINE__, br_name.c_str());
        }
        return HY_ERR_GENERAL;
    }
    return HY_OK;
}

int HyHelper::SetIGMPSnoopingImpl()
{
    if (br_name.empty()) return HY_ERR_NOT_INIT;
    bool state = false;
    int aging = 0;
    {
        // State and aging are read from the bridge and then mirrored into hyd. The snooping object
        // is destroyed before the hyctl calls.
        const std::unique_ptr<kest::net::IgmpSnooping> snooping = MakeIgmpSnooping();
        if (!snooping) return HY_ERR_IGMP;
        state = snooping->GetState(br_name);
        aging = snooping->GetAgingTime(br_name);
    }
    syslog(LOG_DEBUG, "%s:%d Setting IGMPSnooping of %s to %d, aging %d", KEST_SRC, __LINE__, br_name.c_str(),
           state ? 1 : 0, aging);
    if (!HyctlSetmc(br_name, "state", EnableText(state), nullptr)) return HY_ERR_IGMP;
    // Both timeouts follow aging. Aging 260 enables them and then sends aging "260"; aging 0
    // disables them and sends no aging command.
    if (!HyctlSetmc(br_name, "timeout", "GroupSpecificQueries", EnableText(aging != 0))) return HY_ERR_IGMP;
    if (!HyctlSetmc(br_name, "timeout", "GroupMembershipInterval", EnableText(aging != 0))) return HY_ERR_IGMP;
    if (aging == 0) return HY_OK;
    const std::string agingText = std::to_string(aging);
    if (!HyctlSetmc(br_name, "aging", agingText.c_str(), nullptr)) return HY_ERR_IGMP;
    return HY_OK;
}

}  // namespace KEST::MESH::SDK::Driver
