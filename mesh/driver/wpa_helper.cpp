/*
 * Drives wpa_supplicant for one interface through its command-line client. Every daemon query
 * first proves the daemon is up: a live pid from its pid file, then a PONG answer to ping. It then
 * runs the client with the interface name and the command words, and either reads the whole answer
 * or leaves the client running in the background. Stored network values come from the daemon's
 * configuration file, the connected BSSID from a wireless ioctl, and action scripts run as jobs
 * with the interface and action in their environment.
 */
#include "kestmesh/driver/wpa_helper.hpp"

#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "cli_answer.hpp"
#include "kest/src_path.hpp"
#include "kestcore/exec.h"
#include "kestcore/key_value_read.h"
#include "kestcore/pipe_exec.h"
#include "kestcore/proc.h"
#include "kestmesh/driver/ioctl_helper.hpp"

namespace KEST::MESH::SDK::Driver {

using internal::AnswerFailed;
using internal::ArgVector;
using internal::IsPrintable;
using internal::IsValidIfName;
using internal::ReadAll;

namespace {

// Piece size handed to ReadAll while it collects a command's full answer.
constexpr std::size_t kReadPiece = 1023;
// The fgets buffer is one larger, so each piece of the ping answer holds up to 127 characters and
// its NUL.
constexpr int kPingPiece = 127;
// Room for the longest value: a 64-hex-digit PSK or SSID and its NUL.
constexpr int kConfValueSize = 256;

// Variables whose values are secrets and never reach a log line.
bool IsSecretVariable(const std::string& name)
{
    // Matching is by substring, so names such as wep_key0 or sae_password are hidden as well.
    for (const char* word : {"psk", "pass", "password", "key", "secret"}) {
        if (name.find(word) != std::string::npos) return true;
    }
    return false;
}

// True when all six octets equal one filler value (all 0x00, all 0xff or all 0x44); such an
// address is reported as no BSSID.
bool IsUnassociated(const unsigned char* octets)
{
    for (const unsigned char filler : {0x00, 0xff, 0x44}) {
        bool all = true;
        for (int i = 0; i < 6; ++i) all = all && octets[i] == filler;
        if (all) return true;
    }
    return false;
}

}  // namespace

// Each interface gets its own pid and configuration file names, the prefix followed by the
// interface name.
WPAHelper::WPAHelper(const std::string& ifname)
    : ifname_(ifname), pid_file_(kPidFilePrefix + ifname), conf_file_(kConfFilePrefix + ifname)
{
}

// The cheap checks come first: an invalid name or a missing or dead pid fails before any process
// starts. Only then is wpa_cli ping run, and the first output piece containing PONG counts as
// ready. A client that cannot be started reads as not ready.
bool WPAHelper::IsWPASupplicantReady()
{
    if (!IsValidIfName(ifname_)) return false;
    const int pid = KLIBCReadPidFile(pid_file_.c_str());
    if (pid <= 0 || KLIBCProcAlive(pid) == 0) return false;
    FILE* stream = KLIBCPopen(kWpaCli, "r", "-i", ifname_.c_str(), "ping", static_cast<const char*>(nullptr));
    if (stream == nullptr) return false;
    bool ready = false;
    char piece[kPingPiece + 1];
    while (std::fgets(piece, sizeof(piece), stream) != nullptr) {
        if (std::strstr(piece, "PONG") != nullptr) {
            ready = true;
            break;
        }
    }
    KLIBCPclose(stream);
    return ready;
}

// Returns WPA_ERR_NOT_READY before building anything when the daemon does not answer. With daemon
// set, -B follows the caller's arguments and the client is only launched, so output keeps its old
// value. Otherwise output is replaced by the client's whole answer and AnswerFailed decides the
// result.
int WPAHelper::SendCommand(const std::string& command, const std::vector<std::string>& args, std::string& output,
                           bool daemon)
{
    if (!IsWPASupplicantReady()) return WPA_ERR_NOT_READY;
    std::vector<std::string> words{kWpaCli, "-i", ifname_, command};
    words.insert(words.end(), args.begin(), args.end());
    if (daemon) words.emplace_back("-B");
    // One argv slot beyond the words is kept back. If kMaxArgv were 8, at most 7 words would pass:
    // wpa_cli, -i, the name, the command and three arguments, or two when -B is added.
    if (words.size() + 1 > kMaxArgv) {
        syslog(LOG_ERR, "%s:%d Too many arguments (%zu) for command %s", KEST_SRC, __LINE__, args.size(),
               command.c_str());
        return daemon ? WPA_ERR_DAEMON : WPA_ERR_COMMAND;
    }
    std::vector<char*> argv = ArgVector(words);
    if (daemon) {
        if (KLIBCExecv(kWpaCli, argv.data(), KLIBC_EXECV_OPTION_DEFAULT) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to execute command in daemon mode", KEST_SRC, __LINE__);
            return WPA_ERR_DAEMON;
        }
        return WPA_OK;
    }
    FILE* stream = KLIBCPopenv(kWpaCli, "r", argv.data());
    if (stream == nullptr) {
        syslog(LOG_ERR, "%s:%d The result of excuted command is null", KEST_SRC, __LINE__);
        return WPA_ERR_COMMAND;
    }
    output = ReadAll(stream, kReadPiece);
    KLIBCPclose(stream);
    if (AnswerFailed(output)) {
        syslog(LOG_ERR, "%s:%d The executed command has failed", KEST_SRC, __LINE__);
        return WPA_ERR_COMMAND;
    }
    return WPA_OK;
}

// Sends "set name value" and logs not-ready itself, which SendCommand does not. The value reaches
// the log only when the name contains none of the secret words.
int WPAHelper::UpdateVariable(const std::string& name, const std::string& value)
{
    if (!IsWPASupplicantReady()) {
        syslog(LOG_ERR, "%s:%d wpa_supplicant is not ready", KEST_SRC, __LINE__);
        return WPA_ERR_NOT_READY;
    }
    std::string answer;
    if (SendCommand("set", {name, value}, answer, false) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set %s to %s, result=%s", KEST_SRC, __LINE__, name.c_str(),
               IsSecretVariable(name) ? "<hidden>" : value.c_str(), answer.c_str());
        return WPA_ERR_GENERAL;
    }
    return WPA_OK;
}

// Sends "bssid 0 <address>", naming network 0; every command failure comes back as WPA_ERR_DAEMON.
int WPAHelper::SetPreferedBSSID(const Mac& bssid)
{
    if (!IsWPASupplicantReady()) return WPA_ERR_NOT_READY;
    std::string answer;
    const std::string text = bssid.ToString();
    if (SendCommand("bssid", {"0", text}, answer, false) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set prefered bssid(%s) for sta [%s], result:%s", KEST_SRC, __LINE__,
               text.c_str(), ifname_.c_str(), answer.c_str());
        return WPA_ERR_DAEMON;
    }
    return WPA_OK;
}

// Reads one key from this interface's configuration file into a zeroed 256-byte buffer. A return
// below 1, including 0, counts as failure and leaves value untouched.
int WPAHelper::ReadConfKey(const char* key, std::string& value)
{
    char buffer[kConfValueSize] = {};
    if (KLIBCFileGetKeyValue(conf_file_.c_str(), key, buffer, kConfValueSize, 0) < 1) return WPA_ERR_GENERAL;
    value = buffer;
    return WPA_OK;
}

int WPAHelper::GetCurrentSSID(std::string& ssid)
{
    if (!IsWPASupplicantReady()) return WPA_ERR_NOT_READY;
    if (ReadConfKey("ssid", ssid) != WPA_OK) {
        syslog(LOG_ERR, "%s:%d Failed to get current ssid of connected network", KEST_SRC, __LINE__);
        return WPA_ERR_GENERAL;
    }
    return WPA_OK;
}

// The stored psk, read like the SSID; neither the value nor the key's contents reach the log here.
int WPAHelper::GetCurrentPassword(std::string& password)
{
    if (!IsWPASupplicantReady()) return WPA_ERR_NOT_READY;
    if (ReadConfKey("psk", password) != WPA_OK) {
        syslog(LOG_ERR, "%s:%d Failed to get current password of connected network", KEST_SRC, __LINE__);
        return WPA_ERR_GENERAL;
    }
    return WPA_OK;
}

// Works without wpa_supplicant: it asks the wireless driver for the access-point address with
// SIOCGIWAP. The helper is made before the name check, but an invalid name sends no request. The
// raw octets go to text and back into a Mac, and a result that is not well formed fails.
int WPAHelper::GetCurrentBSSID(Mac& bssid)
{
    const std::shared_ptr<IOCTLHelper> ioctl = IOCTLHelperFactory::NewIOCTLHelper(ifname_, LOG_ERR);
    iwreq request;
    std::memset(&request, 0, sizeof(request));
    if (!IsValidIfName(ifname_) || ioctl->getIOCTLParam(SIOCGIWAP, request, true) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get current connected BSSID, maybe not connected yet?", KEST_SRC, __LINE__);
        return WPA_ERR_GENERAL;
    }
    const auto* octets = reinterpret_cast<const unsigned char*>(request.u.ap_addr.sa_data);
    if (IsUnassociated(octets)) return WPA_ERR_GENERAL;
    std::string text;
    Mac::MacToStr(octets, text);
    bssid = Mac(text);
    if (!bssid.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d Failed to get current connected BSSID", KEST_SRC, __LINE__);
        return WPA_ERR_GENERAL;
    }
    return WPA_OK;
}

// Runs tool with the job name and two environment words, for example IFACE=wlan0 and
// ACTION=connect. An unprintable action or an invalid interface skips the run and yields -1, which
// is logged like a failed run.
int WPAHelper::RunJob(const char* tool, const std::string& action)
{
    const std::string iface = "IFACE=" + ifname_;
    const std::string act = "ACTION=" + action;
    // The words become the job's environment: one line each.
    const int result = IsPrintable(action) && IsValidIfName(ifname_)
                           ? KLIBCExecl(tool, KLIBC_EXECL_OPTION_DEFAULT, kJob, iface.c_str(), act.c_str(),
                                        static_cast<const char*>(nullptr))
                           : -1;
    if (result != 0) {
        syslog(LOG_ERR, "%s:%d Failed to %s %s with %s %s", KEST_SRC, __LINE__, tool, kJob, iface.c_str(),
               act.c_str());
    }
    return result;
}

// Any earlier job for the action is stopped first and that result is ignored; a nonzero start
// result becomes WPA_ERR_DAEMON.
int WPAHelper::StartActionScript(const std::string& action)
{
    if (!IsWPASupplicantReady()) {
        syslog(LOG_ERR, "%s:%d wpa_supplicant is not ready", KEST_SRC, __LINE__);
        return WPA_ERR_NOT_READY;
    }
    StopActionScript(action);
    return RunJob("/sbin/start", action) != 0 ? WPA_ERR_DAEMON : WPA_OK;
}

// Always reports WPA_OK, whether or not the daemon is ready; a failed stop is only logged by
// RunJob.
int WPAHelper::StopActionScript(const std::string& action)
{
    RunJob("/sbin/stop", action);
    return WPA_OK;
}

}  // namespace KEST::MESH::SDK::Driver
