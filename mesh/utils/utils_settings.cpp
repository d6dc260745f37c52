// System settings the mesh daemon changes (packet filter on bridges, NTP
// client, its own upstart job, bridge membership, local passwords) and the
// SSH keys of the mesh. Each function returns 0 or -1 and logs its failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "kest/src_path.hpp"
#include "kestcore/error.h"
#include "kestcore/exec.h"
#include "kestcore/file_line.h"
#include "kestcore/info_set.h"
#include "kestcore/mresult.h"
#include "kestmesh/utils/utils.hpp"
#include "kestnet/file_lock.hpp"
#include "kestsdk/fs.h"
#include "kestsdk/ntp_setting.h"
#include "kestsdk/user.h"

namespace KEST::MESH::SDK {

namespace {

// This key in the system info store is written as "yes" or "no" by SetNetFilterCallIptableKey. The
// two proc files below are the kernel's live switches for IPv4 and IPv6.
constexpr const char* kNetFilterKey = "bridge_nf_call_iptables";
constexpr const char* kIPv4NetFilterProc = "/proc/sys/net/bridge/bridge-nf-call-iptables";
constexpr const char* kIPv6NetFilterProc = "/proc/sys/net/bridge/bridge-nf-call-ip6tables";
constexpr const char* kBrctl = "/usr/kest/sbin/brctl";
// This job name is passed to /sbin/start, /sbin/stop or /sbin/restart by SetMeshDaemon.
constexpr const char* kMeshDaemonJob = "kestmeshd";
constexpr const char* kSSHKeysDir = "/etc/ssh/keys/";
constexpr const char* kRootSSHKeysDir = "/etc/ssh/keys/root/";
constexpr const char* kRootAuthorizedKeys = "/etc/ssh/keys/root/authorized_keys";
// The mesh's own public key file, which GetSSHPublicKey reads. The root authorized_keys file above
// receives keys through AppendSSHPublicKey.
constexpr const char* kMeshPublicKey = "/usr/kest/etc/mesh/ssh/privatekeys/id_rsa.pub";
// Passwords longer than 1023 characters are cut to fit, leaving room for the terminating '\0'.
constexpr std::size_t kPasswordBufferSize = 1024;

// An interface name as the kernel accepts it, which brctl cannot mistake for
// an option: 1 to 15 characters, no "/", no blank, not starting with "-".
bool IsInterfaceName(const std::string& name)
{
    // Beyond the rule above, ':', control characters and DEL are refused too. For example, "eth0"
    // passes, while "-x", "a/b" and any 16-character name fail.
    if (name.empty() || name.size() > 15 || name[0] == '-') return false;
    for (const char c : name) {
        if (c == '/' || c == ':' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    }
    return true;
}

// brctl's run, which fails when brctl could not be run or reports an error
// (exit status not 0): an interface left out of its bridge must not pass for
// a success.
bool RunBrctl(const char* command, const std::string& bridge, const std::string& ifname)
{
    return KLIBCExec(kBrctl, command, bridge.c_str(), ifname.c_str(), nullptr) == 0;
}

// Writes "1" or "0" to the given proc switch. The IPv4 and IPv6 setters both use it.
int SetNetFilterProc(const char* path, bool enable)
{
    if (!kest::net::utils::SetProcEntry(path, enable ? "1" : "0")) {
        syslog(LOG_ERR, "%s:%d Fail to set %s to %d", KEST_SRC, __LINE__, path, enable ? 1 : 0);
        return -1;
    }
    return 0;
}

}  // namespace

// Only the stored setting changes here. The live kernel switches are set separately through the
// two proc setters.
int Utils::SetNetFilterCallIptableKey(const bool& enable)
{
    const char* value = enable ? "yes" : "no";
    if (KLIBCINFOSetKeyValue(kNetFilterKey, value) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to set %s to %s", KEST_SRC, __LINE__, kNetFilterKey, value);
        return -1;
    }
    return 0;
}

int Utils::SetIPv4NetFilterCallIptableProc(const bool& enable) { return SetNetFilterProc(kIPv4NetFilterProc, enable); }

int Utils::SetIPv6NetFilterCallIptableProc(const bool& enable) { return SetNetFilterProc(kIPv6NetFilterProc, enable); }

int Utils::SetNTPService(bool enable)
{
    // The whole setting is read first and written back with only enable changed, so the other NTP
    // fields keep their values.
    KESTNTP_CONF conf{};
    if (KESTNtpGet(&conf) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get NTP setting", KEST_SRC, __LINE__);
        return -1;
    }
    if (enable && conf.enable == 0) {
        conf.enable = 1;
    } else if (!enable && conf.enable == 1) {
        conf.enable = 0;
    } else {
        return 0;  // already as wanted, or a value this function does not own
    }
    if (KESTNtpSet(&conf) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to %s NTP service", KEST_SRC, __LINE__, conf.enable != 0 ? "start" : "stop");
        return -1;
    }
    return 0;
}

int Utils::SetMeshDaemon(_tag_KEST_MESH_ACTION_ action)
{
    const char* program = nullptr;
    // NONE succeeds without doing anything. Any value other than the four handled ones is refused
    // without running anything.
    switch (action) {
    case KEST_MESH_ACTION_NONE:
        return 0;
    case KEST_MESH_ACTION_STOP:
        program = "/sbin/stop";
        break;
    case KEST_MESH_ACTION_START:
        program = "/sbin/start";
        break;
    case KEST_MESH_ACTION_RESTART:
        program = "/sbin/restart";
        break;
    default:
        syslog(LOG_ERR, "%s:%d Unsupported action: %d ", KEST_SRC, __LINE__, static_cast<int>(action));
        return -1;
    }
    // Only a negative KLIBCExec result counts as failure here, whereas RunBrctl requires exactly
    // 0.
    return KLIBCExec(program, kMeshDaemonJob, nullptr, nullptr, nullptr) < 0 ? -1 : 0;
}

int Utils::ReAddInterfaceIntoBridge(const std::string& ifname, const std::string& bridge)
{
    // Both names are checked before either one is passed to brctl.
    if (!IsInterfaceName(ifname) || !IsInterfaceName(bridge)) {
        syslog(LOG_ERR, "%s:%d Invalid interface [%s] or bridge [%s]", KEST_SRC, __LINE__, ifname.c_str(),
               bridge.c_str());
        return -1;
    }
    // delif runs first, so the interface is taken out and then added back. A failed delif only
    // logs at debug level and the add still runs; only a failed addif makes the call fail.
    if (!RunBrctl("delif", bridge, ifname)) {
        syslog(LOG_DEBUG, "%s:%d Failed to del [%s] from [%s], ignored", KEST_SRC, __LINE__, ifname.c_str(),
               bridge.c_str());
    }
    if (!RunBrctl("addif", bridge, ifname)) {
        syslog(LOG_ERR, "%s:%d Failed to add [%s] into [%s]", KEST_SRC, __LINE__, ifname.c_str(), bridge.c_str());
        return -1;
    }
    return 0;
}

int Utils::RemoveInterfaceFromBridge(const std::string& ifname, const std::string& bridge)
{
    if (!IsInterfaceName(ifname) || !IsInterfaceName(bridge)) {
        syslog(LOG_ERR, "%s:%d Invalid interface [%s] or bridge [%s]", KEST_SRC, __LINE__, ifname.c_str(),
               bridge.c_str());
        return -1;
    }
    if (!RunBrctl("delif", bridge, ifname)) {
        syslog(LOG_ERR, "%s:%d Failed to del [%s] from [%s], ignored", KEST_SRC, __LINE__, ifname.c_str(),
               bridge.c_str());
        return -1;
    }
    return 0;
}

int Utils::ModifyUserPassword(const std::string& account, const std::string& password)
{
    if (account.empty()) {
        syslog(LOG_ERR, "%s:%d Account cannot be empty", KEST_SRC, __LINE__);
        return -1;
    }
    if (password.empty()) {
        syslog(LOG_ERR, "%s:%d Password cannot be empty", KEST_SRC, __LINE__);
        return -1;
    }
    // The collector, the user record and the zeroed buffer are all released at the end, on the
    // success and failure paths alike.
    PKLIBC_MRESULT collector = KLIBCMResultAlloc();
    if (collector == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate MResult", KEST_SRC, __LINE__);
        return -1;
    }
    int result = -1;
    PKESTUSER user = nullptr;
    char buffer[kPasswordBufferSize] = {};
    if (KESTUserGet(account.c_str(), &user) != 0) {
        syslog(LOG_ERR, "%s:%d KESTUserGet([%s]) failed. kesterr=[0x%04X]", KEST_SRC, __LINE__, account.c_str(),
               static_cast<unsigned int>(KLIBCErrGet()));
    } else {
        // The buffer starts zeroed and at most 1023 bytes are copied, so the copy always ends in
        // '\0'.
        std::strncpy(buffer, password.c_str(), sizeof buffer - 1);
        user->szPassword = buffer;
        if (KESTUserSetOne(user->szName, user, collector) != 0) {
            syslog(LOG_ERR, "%s:%d KESTUserSet Failed. kesterr=[0x%04X]", KEST_SRC, __LINE__,
                   static_cast<unsigned int>(KLIBCErrGet()));
        } else {
            result = 0;
        }
        // The pointer into this stack buffer is dropped before KESTUserFree releases the record.
        user->szPassword = nullptr;
    }
    explicit_bzero(buffer, sizeof buffer);  // the clear password lives no longer than the call
    KLIBCMResultFree(collector);
    KESTUserFree(user);
    return result;
}

int Utils::AppendSSHPublicKey(const std::string& key)
{
    // The parent directory is made first with mode 0755, then root's directory with 0700. A
    // failure at either step stops before the key is written.
    for (const auto& [dir, mode] : {std::pair{kSSHKeysDir, 0755}, std::pair{kRootSSHKeysDir, 0700}}) {
        if (KESTFSMkdirP(dir, static_cast<mode_t>(mode)) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to create directory %s", KEST_SRC, __LINE__, dir);
            return -1;
        }
    }
    if (KLIBCFileAddLine(kRootAuthorizedKeys, key.c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to add ssh pulbic key to %s", KEST_SRC, __LINE__, kRootAuthorizedKeys);
        return -1;
    }
    // Mode 0700 is applied through a descriptor opened after the line was added. The descriptor is
    // closed whatever fchmod returns.
    const int fd = ::open(kRootAuthorizedKeys, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Fail to open %s", KEST_SRC, __LINE__, kRootAuthorizedKeys);
        return -1;
    }
    int result = 0;
    if (::fchmod(fd, 0700) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to change mode", KEST_SRC, __LINE__);
        result = -1;
    }
    ::close(fd);
    return result;
}

int Utils::RemoveSSHPublicKey(const std::string& key)
{
    // A missing authorized_keys file leaves nothing to remove, which counts as success.
    if (KLIBCFileExist(kRootAuthorizedKeys) != 1) {
        return 0;
    }
    if (KLIBCFileRemoveLine(kRootAuthorizedKeys, key.c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to remove ssh pulbic key from %s", KEST_SRC, __LINE__, kRootAuthorizedKeys);
        return -1;
    }
    return 0;
}

int Utils::GetSSHPublicKey(std::string& out)
{
    std::ifstream in(kMeshPublicKey);
    if (!in.is_open()) {
        syslog(LOG_ERR, "%s:%d Fail to open %s", KEST_SRC, __LINE__, kMeshPublicKey);
        return -1;
    }
    std::string joined;
    std::string line;
    // Lines are joined without their newlines, so a key file ending in "\n" gives a single line
    // with no trailing newline. An empty file gives an empty string.
    while (std::getline(in, line)) {
        joined += line;
    }
    out = joined;
    return 0;
}

}  // namespace KEST::MESH::SDK
