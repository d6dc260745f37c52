#pragma once
// Talks to the running hostapd of one virtual access point interface (VAP)
// through hostapd_cli: whether hostapd serves the VAP, any command with its
// answer, an event action script run by a background hostapd_cli with a pid
// file, and the peer address of the last WPS run.
//
// Every public operation runs its *Impl counterpart under the helper's mutex
// with thread cancellation off; when that guard cannot be taken it returns
// HOSTAP_ERR_GENERAL (GetVAPName: the empty text; IsHostapdReady: false).
// A VAP name that could not be part of a path (see IsValidIfName in the
// sources) is never served: every operation reports hostapd not ready.

#include <map>
#include <string>
#include <vector>

#include "kestmesh/mac.hpp"
#include "kestmesh/utils/mutex.hpp"

namespace KEST::MESH::SDK::Driver {

enum HOSTAP_RESULT : int {
    HOSTAP_OK = 0,
    HOSTAP_ERR_GENERAL = -1,         // guard not taken; WPS status unreadable or without a peer
    HOSTAP_ERR_DAEMON = -100,        // the daemon-mode command did not run
    HOSTAP_ERR_NOT_READY = -101,     // hostapd does not serve the VAP
    HOSTAP_ERR_COMMAND = -102,       // the command could not be started, or it answered a failure
    HOSTAP_ERR_SCRIPT_RUNNING = -103,
    HOSTAP_ERR_REMOVE_PID = -104,    // a stale pid file could not be removed
    HOSTAP_ERR_SIGNAL = -105,        // the running script could not be signalled
};

class HostapHelper {
public:
    static constexpr const char* kHostapdCli = "/usr/bin/hostapd_cli";
    static constexpr const char* kPidFolder = "/var/run/";
    // Entries of a command's argument vector, its terminating null included.
    static constexpr std::size_t kMaxArgv = 256;

    explicit HostapHelper(const std::string& vap);
    HostapHelper(const HostapHelper&) = delete;
    HostapHelper& operator=(const HostapHelper&) = delete;

    bool IsHostapdReady();
    std::string GetVAPName();
    // daemon: run with "-B" appended and do not read the answer (output left
    // alone). Otherwise output receives the whole answer.
    int SendCommand(const std::string& command, const std::vector<std::string>& args, std::string& output,
                    bool daemon);
    // Starts "hostapd_cli -a<script> -P<pid file> -B"; output is not touched.
    int StartActionScript(const std::string& script, std::string& output);
    int StopActionScript(const std::string& script);
    // The "Peer Address" of the WPS status; mac is written only on success.
    int GetLastWPSPeerAddress(Mac& mac);

    bool IsHostapdReadyImpl();
    std::string GetVAPNameImpl();
    int SendCommandImpl(const std::string& command, const std::vector<std::string>& args, std::string& output,
                        bool daemon);
    int StartActionScriptImpl(const std::string& script, std::string& output);
    int StopActionScriptImpl(const std::string& script);
    int GetLastWPSPeerAddressImpl(Mac& mac);

    // The pid file a script's background client writes: "/var/run/" + VAP +
    // "_" + the script path with every "/" made "_".
    std::string PidFileOf(const std::string& script) const;

private:
    static std::string KeyOf(const std::string& script);

    std::string vap_;
    std::map<std::string, std::string> scripts_;  // script key to pid file
    Mutex mutex_;
};

}  // namespace KEST::MESH::SDK::Driver
