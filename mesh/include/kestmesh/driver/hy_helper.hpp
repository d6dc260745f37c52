#pragma once
// The hyd helper: keeps hyd's configuration file for one bridge of the node
// (the mesh bridge, or the guest network's bridge) in step with the bridge's
// members, and drives hyd's upstart job and its hyctl set-up.
//
// Results of every operation: 0, or one of the negative codes below. The
// locked operations (StartHyd ... SetIfRelay) run their *Impl counterpart
// with the helper's mutex held and thread cancellation off, and give
// HY_ERR_GENERAL when the lock cannot be taken. The other operations take no
// lock: a caller using them directly must not run them alongside each other
// or a locked operation.

#include <map>
#include <string>
#include <vector>

#include "kestmesh/driver/hy_if.hpp"
#include "kestmesh/utils/interface.hpp"
#include "kestmesh/utils/mutex.hpp"

namespace KEST::MESH::SDK::Driver {

enum HY_ERR : int {
    HY_OK = 0,
    HY_ERR_GENERAL = -1,         // unnamed type in a list, switch VLAN copy, hyctl attach/detach, lock
    HY_ERR_LIST = -300,          // Wi-Fi list item without radio; a rebuild's list or band-steering step
    HY_ERR_NOT_INIT = -301,      // no bridge name (SetToFile: no file name)
    HY_ERR_IF_CONFLICT = -302,   // AddIf: the name is there with other settings
    HY_ERR_BAD_LIST = -303,      // malformed list text
    HY_ERR_START_JOB = -304,     // the hyd job could not be started
    HY_ERR_WRITE = -305,         // a key could not be written to the hyd file
    HY_ERR_SETBRMODE = -308,
    HY_ERR_SETIFGRP = -309,
    HY_ERR_SETIFBCAST = -310,
    HY_ERR_MC_RETAG = -311,
    HY_ERR_IF_NOT_FOUND = -312,  // not in the managed interfaces; rebuild: bridge members unreadable
    HY_ERR_NO_DEFAULT = -313,    // the factory default file is missing
    HY_ERR_NO_BRIDGE = -314,
    HY_ERR_NO_MEMORY = -315,
    HY_ERR_IGMP = -316,          // IGMP snooping could not be passed to hyd
};

class HyHelper {
public:
    // Files and programs the helper works with.
    static constexpr const char* kConfFile = "/usr/kest/etc/mesh/hyd.conf";
    static constexpr const char* kGuestConfFile = "/usr/kest/etc/mesh/hyd_guest.conf";
    static constexpr const char* kCapDefConfFile = "/usr/kest/etc.defaults/mesh/cap/hyd.conf";
    static constexpr const char* kCapGuestDefConfFile = "/usr/kest/etc.defaults/mesh/cap/hyd_guest.conf";
    static constexpr const char* kReDefConfFile = "/usr/kest/etc.defaults/mesh/re/hyd.conf";
    static constexpr const char* kReGuestDefConfFile = "/usr/kest/etc.defaults/mesh/re/hyd_guest.conf";
    static constexpr const char* kSwitchVlanFile = "/usr/kest/etc/switchvlan.conf";
    static constexpr const char* kGuestSwitchVlanFile = "/usr/kest/etc/switchvlan_guest.conf";
    static constexpr const char* kLbdFile = "/usr/kest/etc/wifi/lbd.conf";
    static constexpr const char* kGuestLbdFile = "/usr/kest/etc/wifi/lbd.guest.conf";
    static constexpr const char* kHyctl = "/usr/sbin/hyctl";
    static constexpr const char* kJobStart = "/sbin/start";
    static constexpr const char* kJobStop = "/sbin/stop";
    static constexpr const char* kJob = "hyd";
    static constexpr const char* kGuestJob = "hyd_guest";
    static constexpr const char* kBridge = "br0";
    static constexpr const char* kControllerLocalBridge = "lbr0";
    static constexpr const char* kGuestBridge = "gbr0";

    // Copies the factory default over the live file, rebuilds it from the
    // bridge and stops the helper's hyd job. Reports no failure (they are
    // logged); the helper starts stopped.
    HyHelper(bool isCap, bool isGuest);
    virtual ~HyHelper();
    HyHelper(const HyHelper&) = delete;
    HyHelper& operator=(const HyHelper&) = delete;

    // ---- Locked operations ----
    int StartHyd();
    int StopHyd();
    int RestartHyd();  // stop (result ignored), then start
    int ReloadHydConfig();
    int AttachHyfiBridge(bool attach);
    int SetIGMPSnooping();
    int GetIfRelay(std::string name, bool& relay);
    int SetIfRelay(std::string name, bool relay, bool write);

    // ---- List texts; the output is left untouched on failure ----
    // "eth0:ETHER,wlan0:WLAN"; -1 for a type without a name.
    static int ListToStr(std::vector<HyIf> list, std::string& out);
    // "sta0.1,sta1.1"
    static int NoRelayListToStr(std::vector<HyIf> list, std::string& out);
    // "wifi1:wlan0"; -300 for an item without a radio name.
    static int WlanListToStr(std::vector<HyIf> list, std::string& out);
    // Parsers: the outputs are emptied first and keep what was parsed before
    // a malformed item (-303).
    static int StrToList(std::string text, std::vector<std::string>& names, std::vector<IF_TYPE>& types);
    static int StrToWlanList(std::string text, std::vector<std::string>& vaps, std::vector<std::string>& radios);
    static int StrToNoRelayList(std::string text, std::vector<std::string>& names);

    // ---- Maps (write: end with the writer named, returning its failure) ----
    int GetIfList(std::vector<HyIf>& out);
    int GetIfNoRelayList(std::vector<HyIf>& out);
    int GetWlanList(std::vector<HyIf>& out);
    int SetIfList(std::vector<HyIf> list, bool write);          // SetIfListToFile
    int SetWlanList(std::vector<HyIf>& list, bool write);        // SetWlanListToFile
    int AddIf(HyIf item, bool write);                            // SetIfListToFile
    int DelIf(HyIf item, bool write);                            // SetIfListToFile
    int GetIfRelayImpl(std::string name, bool& relay);
    int SetIfRelayImpl(std::string name, bool relay, bool write);  // SetIfNoRelayListToFile
    int GetIfRadioName(std::string name, std::string& radio);
    // Also matches the first "name.N" entry when "name" itself is absent.
    int SetIfRadioName(std::string name, std::string radio, bool write);  // SetIfNoRelayListToFile
    int GetIfGrp(std::string name, HY_IF_GRP& group);
    int SetIfGrp(std::string name, HY_IF_GRP group);
    int GetBr(std::string& name);
    int SetBr(std::string name, bool write);  // SetBrNameToFile

    // ---- Writers of the live file, from the current maps ----
    int SetBrNameToFile();
    int SetIfListToFile();
    int SetIfNoRelayListToFile();  // NoRelayGroupList, then [INTERFACE] ForceGroupRelaying
    int SetWlanListToFile();
    int SetToFile();               // all four above, stopping at the first failure
    int SetVlanToFile();           // switch VLAN keys into [INTERFACE]
    int ReloadLbdConfig();         // band-steering sections
    int ReplaceConfFileFromDef();  // factory default over the live file

    // ---- Unlocked bodies of the locked operations ----
    int StartHydImpl();
    int StopHydImpl();
    int RestartHydImpl();
    int ReloadHydConfigImpl();
    int AttachHyfiBridgeImpl(bool attach);
    int SetIGMPSnoopingImpl();

    bool IsCap() const { return is_cap; }
    bool IsGuest() const { return is_guest; }
    bool IsStarted() const { return is_started; }
    const std::string& GetConfFileName() const { return conf_filename; }
    const std::string& GetDefConfFileName() const { return def_conf_filename; }

private:
    void InitConf();
    // Runs fn under the helper's mutex; HY_ERR_GENERAL when it cannot.
    template <typename Fn>
    int Locked(Fn&& fn);
    const char* Job() const;
    int WriteKey(const char* key, const std::string& value);
    int WriteSectionKey(const char* section, const char* key, const std::string& value);

    bool is_cap;
    bool is_guest;
    bool is_started = false;
    std::string br_name;
    std::string conf_filename;
    std::string def_conf_filename;
    std::map<std::string, HyIf> map_ifaces;
    std::map<std::string, HyIf> map_wlans;
    Mutex mutex;
};

}  // namespace KEST::MESH::SDK::Driver
