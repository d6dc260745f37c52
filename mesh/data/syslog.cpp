/*
 * Controls the mesh syslog server and client jobs, and keeps the server address and the client
 * serial-to-name mapping in a key-value config file. Start and restart failures are logged and
 * thrown, while stop failures are only logged. File writers take a file lock for their whole run
 * through FileLockWrapper. The client mapping is stored as one key per serial plus a
 * blank-separated list of those serials, and that list is what lets ClearClientSerialsAndNames
 * find the per-serial keys to remove.
 */
#include "kestmesh/data/syslog.hpp"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kest/src_path.hpp"
#include "kest/text_check.hpp"
#include "kestcore/exec.h"
#include "kestcore/key_value_read.h"
#include "kestcore/key_value_write.h"
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Data {

namespace {

// Every value is written quoted, as key="value" on its own line.
constexpr const char* kLineFormat = "%s=\"%s\"\n";
constexpr const char* kKeyServerAddr = "server_addr";
constexpr const char* kKeyServerAddrType = "server_addr_type";
constexpr const char* kKeyClientSerials = "client_serials";
// Size of the buffer the client list is read back into (text plus NUL).
constexpr std::size_t kSerialsBufferSize = 1024;

int RunJobCommand(const char* program, const char* job)
{
    // The job name is the only argument; the null pointer ends the argument list. Callers treat
    // any result other than 0 as failure.
    return KLIBCExecl(program, KLIBC_EXECL_OPTION_DEFAULT, job, static_cast<const char*>(nullptr));
}

// A serial becomes a key of its own and a word of the blank-separated list,
// so it must be one plain word that cannot stand for another key.
bool IsPlainSerial(const std::string& serial)
{
    // A serial equal to a reserved key name would overwrite or remove that setting when used as a
    // key.
    if (serial.empty() || serial == kKeyServerAddr || serial == kKeyServerAddrType || serial == kKeyClientSerials) {
        return false;
    }
    for (const char c : serial) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters, blank and DEL are refused: a blank would split the stored list, and
        // a line break would add a line. The listed punctuation is refused as well.
        if (u <= 0x20 || u == 0x7f || c == '=' || c == '"' || c == '#' || c == '[') return false;
    }
    return true;
}

}  // namespace

// ---- Lock file ----

FileLockWrapper::FileLockWrapper(const std::string& /*lockPath*/)
{
    // /tmp/lock is made at boot; make it when missing so the lock can exist.
    if (::mkdir("/tmp/lock", 0755) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d Failed to create folder [/tmp/lock] with errno [%d]", KEST_SRC, __LINE__, errno);
    }
    // The path argument is ignored; the lock is always taken on kLockPath.
    lock_ = std::make_unique<kest::net::utils::FileLock>(kLockPath, true);
    if (!lock_->Lock()) {
        // The lock object is dropped before throwing, because a constructor that throws never runs
        // the destructor.
        lock_.reset();
        throw Exception::RuntimeException(KEST_MESH_LOCATION,
                                          std::string("Fail to acquire filelock [") + kLockPath + "]");
    }
}

FileLockWrapper::~FileLockWrapper()
{
    // Destructors must not let exceptions escape, so any unlock failure is caught and logged.
    try {
        if (lock_ && !lock_->Unlock()) {
            throw std::runtime_error(std::string("Fail to release filelock [") + kLockPath + "]");
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Exception in filelock dtor, filelock may not be released: %s", KEST_SRC, __LINE__,
               e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Non-standard exception in filelock dtor, filelock may not be released", KEST_SRC,
               __LINE__);
    }
}

// ---- Jobs ----

void Syslog::StartServer()
{
    if (RunJobCommand("/sbin/start", kServerJob) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to start syslog server for mesh.", KEST_SRC, __LINE__);
        throw std::runtime_error("Failed to start syslog server for mesh.");
    }
}

void Syslog::StartClient()
{
    if (RunJobCommand("/sbin/start", kClientJob) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to start syslog client for mesh.", KEST_SRC, __LINE__);
        throw std::runtime_error("Failed to start syslog client for mesh.");
    }
}

void Syslog::StopServer()
{
    // Stopping is best effort: a failure is logged but not thrown.
    if (RunJobCommand("/sbin/stop", kServerJob) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to stop syslog server for mesh.", KEST_SRC, __LINE__);
    }
}

void Syslog::StopClient()
{
    if (RunJobCommand("/sbin/stop", kClientJob) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to stop syslog client for mesh.", KEST_SRC, __LINE__);
    }
}

void Syslog::RestartServer()
{
    if (RunJobCommand("/sbin/restart", kServerJob) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to restart syslog server for mesh.", KEST_SRC, __LINE__);
        throw std::runtime_error("Failed to restart syslog server for mesh.");
    }
}

void Syslog::RestartClient()
{
    if (RunJobCommand("/sbin/restart", kClientJob) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to restart syslog client for mesh.", KEST_SRC, __LINE__);
        throw std::runtime_error("Failed to restart syslog client for mesh.");
    }
}

// ---- File ----

void Syslog::SaveServerIP(const kest::net::utils::IPAddress& address, const std::string& interfaceName)
{
    using kest::net::utils::IPAddress;
    // An empty address is refused before the lock is taken or the file is touched.
    if (address.IsEmpty()) {
        syslog(LOG_ERR, "%s:%d Invalid IP address", KEST_SRC, __LINE__);
        throw std::runtime_error("Invalid IP address");
    }
    // The lock is held until the function returns or throws, so both keys are written under it.
    FileLockWrapper lock(FileLockWrapper::kLockPath);

    std::string text = address.ToString();
    std::string type;
    // A type result of 1 means IPv4, stored as "4". Any other result is stored as "6".
    if (IPAddress::CheckIPType(text) == 1) {
        type = "4";
    } else {
        type = "6";
        if (IPAddress::IsIPv6LinkLocal(text)) {
            // A link-local IPv6 address is ambiguous without its interface, so the interface is
            // added to the stored text.
            text = IPAddress::AppendIPv6LinkLocalIndex(text, interfaceName);
        }
    }
    // The text becomes one line of the file: a line break would add a line.
    if (kest::text::BreaksLine(text)) {
        syslog(LOG_ERR, "%s:%d Invalid IP address", KEST_SRC, __LINE__);
        throw std::runtime_error("Invalid IP address");
    }
    // The address is written before its type. If the second write fails, the new address stays
    // with the old type.
    if (KLIBCFileSetKeyValue(kConfigPath, kKeyServerAddr, text.c_str(), kLineFormat) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to save syslog server address.", KEST_SRC, __LINE__);
        throw std::runtime_error("Failed to save syslog server address.");
    }
    if (KLIBCFileSetKeyValue(kConfigPath, kKeyServerAddrType, type.c_str(), kLineFormat) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to save syslog server address type.", KEST_SRC, __LINE__);
        throw std::runtime_error("Failed to save syslog server address type.");
    }
}

void Syslog::ClearClientSerialsAndNames()
{
    char buffer[kSerialsBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    // The buffer is zeroed first and its full size is passed, so the value read back is
    // NUL-terminated as long as it fits.
    if (KLIBCFileGetKeyValue(kConfigPath, kKeyClientSerials, buffer, static_cast<int>(sizeof buffer), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get serials.", KEST_SRC, __LINE__);
        throw std::runtime_error("Failed to get serials.");
    }
    // Each blank ends one piece: two blanks in a row give an empty piece.
    std::istringstream list{std::string(buffer)};
    std::string serial;
    // An empty list gives no pieces, so no per-serial key is removed and only the list key itself
    // is deleted.
    while (std::getline(list, serial, ' ')) {
        if (KLIBCFileRemoveKey(kConfigPath, serial.c_str()) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove key: %s", KEST_SRC, __LINE__, serial.c_str());
            throw std::runtime_error("Failed to remove key: " + serial);
        }
    }
    // The list key goes last. If a per-serial removal throws, the list still names the remaining
    // serials, and a later call can retry.
    if (KLIBCFileRemoveKey(kConfigPath, kKeyClientSerials) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove key: %s", KEST_SRC, __LINE__, kKeyClientSerials);
        throw std::runtime_error(std::string("Failed to remove key: ") + kKeyClientSerials);
    }
}

void Syslog::SaveClientSerialsAndNames(const std::map<std::string, std::string>& serialToName)
{
    // Checked before the old list is cleared, so a refused map changes nothing.
    std::size_t listLength = 0;
    for (const auto& [serial, name] : serialToName) {
        if (!IsPlainSerial(serial)) {
            syslog(LOG_ERR, "%s:%d Invalid client serial.", KEST_SRC, __LINE__);
            throw std::runtime_error("Invalid client serial.");
        }
        if (kest::text::BreaksLine(name)) {
            syslog(LOG_ERR, "%s:%d Invalid node name of serial [%s].", KEST_SRC, __LINE__, serial.c_str());
            throw std::runtime_error("Invalid node name of serial [" + serial + "].");
        }
        // This adds one separating blank before every serial after the first. For example, serials
        // "A1" and "B22" give 2 + 1 + 3 = 6.
        listLength += (listLength == 0 ? 0 : 1) + serial.size();
    }
    // The list must leave room for the NUL in the clear step's 1024-byte buffer, so 1023
    // characters is the largest accepted.
    if (listLength >= kSerialsBufferSize) {
        syslog(LOG_ERR, "%s:%d Too many client serials: [%zu] characters.", KEST_SRC, __LINE__, listLength);
        throw std::runtime_error("Too many client serials.");
    }

    ClearClientSerialsAndNames();

    std::string serials;
    // A std::map iterates in key order, so the saved list is sorted by serial.
    for (const auto& [serial, name] : serialToName) {
        if (!serials.empty()) serials += ' ';
        serials += serial;
        if (KLIBCFileSetKeyValue(kConfigPath, serial.c_str(), name.c_str(), kLineFormat) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to save mapping of serial and node name.", KEST_SRC, __LINE__);
            throw std::runtime_error("Failed to save mapping of serial and node name.");
        }
    }
    // The list key is written only after every per-serial key. An empty map stores an empty list.
    if (KLIBCFileSetKeyValue(kConfigPath, kKeyClientSerials, serials.c_str(), kLineFormat) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to save serials.", KEST_SRC, __LINE__);
        throw std::runtime_error("Failed to save serials.");
    }
}

}  // namespace KEST::MESH::SDK::Data
