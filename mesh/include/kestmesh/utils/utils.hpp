#pragma once
// KEST::MESH::SDK::Utils: the class of static functions through which the
// mesh kit reaches the operating system. Each group of functions is defined in
// its own source file under utils/.

#include <net/ethernet.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "kestmesh/mac.hpp"
#include "kestmesh/utils/system_utilization.hpp"

// What SetMeshDaemon does with the mesh daemon's upstart job.
typedef enum _tag_KEST_MESH_ACTION_ {
    KEST_MESH_ACTION_NONE = 0,
    KEST_MESH_ACTION_STOP = 1,     // /sbin/stop kestmeshd
    KEST_MESH_ACTION_START = 2,    // /sbin/start kestmeshd
    KEST_MESH_ACTION_RESTART = 3,  // /sbin/restart kestmeshd
} KEST_MESH_ACTION;

namespace KEST::MESH::SDK {

class Utils {
public:
    Utils() = delete;

    // ---- Threads (utils/utils_thread) ----

    // Stack sizes the kit starts its threads with.
    static constexpr unsigned int kLoopStackSize = 128 * 1024;
    static constexpr unsigned int kWorkerStackSize = 1024 * 1024;
    static constexpr unsigned int kPingStackSize = 16 * 1024;

    // Result of CreatePThread when the thread was created and runs, but could
    // not be detached. The thread is live: a caller must not start a second
    // one in its place.
    static constexpr int kThreadRunningNotDetached = 1;

    // Starts start(arg) with attr; detaches it when detach is true.
    // 0 on success; -1 for a null thread or start; pthread_create's error
    // number; kThreadRunningNotDetached when only the detach failed.
    static int CreatePThread(pthread_t* thread, pthread_attr_t* attr, void* (*start)(void*), void* arg,
                             bool detach);
    // The same with attributes holding only the stack size; -1 when the
    // attributes cannot be set up (a size below the system minimum).
    static int CreatePThread(pthread_t* thread, void* (*start)(void*), void* arg, bool detach,
                             unsigned int stackSize);
    // pthread_join; 0, or -1 (logged) for a null thread or a failed join.
    static int WaitPThreadJoin(pthread_t* thread, void** result);

    // ---- Random numbers and texts (utils/utils_random) ----
    // Every value comes from the kernel's CSPRNG (getrandom), never from the C
    // library generator. Results: 0, or -1 after a log line.

    // Serialises this class's use of the C library generator (srand).
    static pthread_mutex_t randomMutex;
    // Fills buffer with length random bytes.
    static int GenRandomBytes(unsigned char* buffer, std::size_t length);
    // Seeds the C library generator from /dev/urandom, for code outside the
    // kit that still draws from rand().
    static int GenRandomSeed();
    // A number from 0 to max inclusive, uniformly; max below 1 fails.
    static int GenRandomNum(int max, int& out);
    // length characters drawn uniformly from "0"-"9", "A"-"Z", "a"-"z"; a
    // length of 0 or less gives the empty text.
    static int GenRandomStr(int length, std::string& out);
    static int GenRandomPasswd(int length, std::string& out);  // exactly GenRandomStr

    // ---- System information, Wi-Fi figures and helpers (utils/utils) ----
    // int results: 0 on success, -1 (logged) on failure; outputs are written
    // only on success. Value readers throw Exception::RuntimeException.

    // Exported with the class; no function of the class locks it.
    static pthread_mutex_t md5Mutex;

    // Keys of /etc/kestinfo.conf.
    static int GetModelUnique(std::string& out);          // "unique"
    static int GetOSName(std::string& out);               // "os_name"
    static int GetAdminHttpsPort(uint16_t& out);          // "secure_admin_port"
    static bool IsSupportMesh();                          // "support_mesh_network" is "yes"
    static int CheckWelcomeInstallerKey(bool& out);       // out: "welcome_installer_hide" is not "yes"; always 0
    // Keys of /etc.defaults/VERSION.
    static std::string GetProductVersion();               // "productversion"
    static uint32_t GetBuildNumber();                     // "buildnumber"
    static uint8_t GetPatchNumber();                      // "smallfixnumber"
    static std::string GetSerial();
    static int GetSystemUptime(long& out);                // seconds
    // "<word> <version>-<build>[ <word> <smallfix>]"; smallfix 0 when absent.
    static int GetVersionInfo(const std::string& info, std::string& word, int& build, int& smallfix);
    static int GetBuildNum(const std::string& info, int& build, int& smallfix);
    // Name (from /proc/sys/kernel/kest_mac_address_mapping) to address (from
    // /proc/sys/kernel/kest_mac_addresses), paired by position.
    static std::map<std::string, ether_addr> GetKestMACAddressMapping();

    // Signal level in dBm of the interface's line of /proc/net/wireless.
    static int GetSignalLevel(const std::string& ifname, int& level);
    static int ConvertSignalLevelToPercentage(int level);
    static int GetIfMAC(const std::string& ifname, Mac& out);

    // 32 lower-case hexadecimal digits.
    static int GetMd5String(const std::string& in, std::string& out);
    static std::string GetFileContent(const std::string& path);
    // Pieces between occurrences of the delimiter, newlines removed, empty
    // pieces dropped (a last piece is kept even when only newlines were in it).
    // An empty delimiter splits nothing: the text is the only piece.
    static std::vector<std::string> SplitStringByDelimiter(const std::string& text, const std::string& delimiter);
    static int AddIPv6LinkLocalZoneIndex(const std::string& address, std::string& out, const std::string& ifname);

    // ---- Background IPv6 ping (utils/utils) ----

    // Runs "/bin/ping6 -c <count> <target>" in a detached thread and returns
    // at once; a link-local target gets the interface as its zone. No result
    // comes back. 0, or -1 (logged) for an empty interface name, an empty
    // target or one starting with '-' (ping6 would take it for an option), or
    // a thread that could not be started or detached.
    static int SendPing6NonBlocking(unsigned int count, kest::net::utils::IPAddress target,
                                    const std::string& ifname);
    // The worker's entry point; takes ownership of its record. Always null.
    static void* SendPing6Handler(void* arg);
    // ---- Local WebAPI calls and node logins (utils/utils_webapi) ----

    // 0 when reply has a boolean "success" and, when it is false, an "error".
    static int CheckWebAPIForm(Json::Value& reply);
    // 1 well formed and successful, 0 well formed and failed, -1 ill-formed.
    static int CheckWebAPISucc(Json::Value& reply);
    // Runs a call of this unit's WebAPI in-process as "admin". 0 when a
    // well-formed reply came back (ok tells success), -1 otherwise.
    static int ExecWebAPI(Json::Value& reply, bool& ok, const std::string& api, int version,
                          const std::string& method, const Json::Value& params);
    static int ExecSystemUtilizationWebAPI(Json::Value& data);
    static int GetLocalSystemUtilization(SystemUtilization& out);
    // Logins to the WebAPI server of another node; ifname is the zone of an
    // IPv6 link-local host and must not be empty. token is written only on
    // success.
    static int Login(const std::string& protocol, const std::string& host, int port, const std::string& account,
                     const std::string& password, std::string& token, long timeout, const std::string& ifname);
    static int Logout(const std::string& protocol, const std::string& host, int port, const std::string& account,
                      const std::string& sid, long timeout, const std::string& ifname);
    static int DefaultLoginWithPinCode(const std::string& protocol, const std::string& host, int port,
                                       const std::string& pinCode, std::string& token, bool& retryLimitReached,
                                       long timeout, const std::string& ifname);

    // ---- System settings and SSH keys (utils/utils_settings) ----
    // 0 on success, -1 (logged) on failure; none throws.

    // "bridge_nf_call_iptables" of /etc/kestinfo.conf: "yes" or "no".
    static int SetNetFilterCallIptableKey(const bool& enable);
    // /proc/sys/net/bridge/bridge-nf-call-iptables (ip6tables): "1" or "0".
    static int SetIPv4NetFilterCallIptableProc(const bool& enable);
    static int SetIPv6NetFilterCallIptableProc(const bool& enable);
    // Turns the NTP client setting on or off; writes only when it changes.
    static int SetNTPService(bool enable);
    static int SetMeshDaemon(_tag_KEST_MESH_ACTION_ action);
    // brctl delif (failure ignored), then brctl addif.
    static int ReAddInterfaceIntoBridge(const std::string& ifname, const std::string& bridge);
    static int RemoveInterfaceFromBridge(const std::string& ifname, const std::string& bridge);
    // A password longer than 1023 characters is cut there.
    static int ModifyUserPassword(const std::string& account, const std::string& password);
    // root's authorised keys, /etc/ssh/keys/root/authorized_keys.
    static int AppendSSHPublicKey(const std::string& key);
    static int RemoveSSHPublicKey(const std::string& key);
    // The mesh's own public key, its lines joined without line ends.
    static int GetSSHPublicKey(std::string& out);
};

}  // namespace KEST::MESH::SDK
