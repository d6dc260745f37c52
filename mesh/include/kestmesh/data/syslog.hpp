#pragma once
// The mesh kit's side of the mesh syslog relay: the server's address and the
// client nodes written into the relay's key=value file, and the two upstart
// jobs that read it started, stopped and restarted.

#include <map>
#include <memory>
#include <string>

#include "kestnet/file_lock.hpp"
#include "kestnet/ip_address.hpp"

namespace KEST::MESH::SDK::Data {

// Scoped hold of the relay's lock file. The lock is always taken on kLockPath,
// whatever path is passed.
class FileLockWrapper {
public:
    static constexpr const char* kLockPath = "/tmp/lock/mesh_syslog.conf";

    // Locks kLockPath (waiting while another holder has it); throws
    // Exception::RuntimeException when it cannot be locked.
    explicit FileLockWrapper(const std::string& lockPath);
    // Unlocks; never throws (a failure is logged).
    ~FileLockWrapper();
    FileLockWrapper(const FileLockWrapper&) = delete;
    FileLockWrapper& operator=(const FileLockWrapper&) = delete;

private:
    std::unique_ptr<kest::net::utils::FileLock> lock_;
};

// Static functions; failures throw std::runtime_error after one log line,
// except the two stop operations, which only log.
class Syslog {
public:
    Syslog() = delete;

    static constexpr const char* kConfigPath = "/etc/kestsyslog/mesh.conf";
    static constexpr const char* kServerJob = "syslog-mesh-server";
    static constexpr const char* kClientJob = "syslog-mesh-client";

    static void StartServer();
    static void StartClient();
    static void StopServer();
    static void StopClient();
    static void RestartServer();
    static void RestartClient();

    // Writes "server_addr" (a link-local IPv6 address with the interface's
    // zone) and "server_addr_type" ("4" or "6") under the relay's lock.
    static void SaveServerIP(const kest::net::utils::IPAddress& address, const std::string& interfaceName);
    // Replaces the client list: clears the old one, then writes one line per
    // serial holding the node name and "client_serials" with the serials in
    // ascending order, separated by single blanks. Every serial and name is
    // checked before anything is changed: a serial must be a plain word (no
    // blank, "=", quote, "#", "[" or control character, and none of the
    // file's own keys) and a name must hold no line break; the whole list may
    // be at most 1023 characters, the most the clearing can read back.
    static void SaveClientSerialsAndNames(const std::map<std::string, std::string>& serialToName);
    // Removes "client_serials" and every key it names.
    static void ClearClientSerialsAndNames();
};

}  // namespace KEST::MESH::SDK::Data
