/*
 * Drives hostapd_cli for one virtual AP interface: readiness probes, plain commands, background
 * action scripts tracked by pid file, and reading the last WPS peer address. Each public method
 * takes mutex_ and calls its Impl twin. The Impl methods call one another without locking, so one
 * lock covers a whole sequence such as a readiness check followed by a command. scripts_ maps a
 * script key to the pid file it was started with and is used only under that lock.
 */
#include "kestmesh/driver/hostap_helper.hpp"

#include <signal.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include "cli_answer.hpp"
#include "kest/src_path.hpp"
#include "kestcore/dir.h"
#include "kestcore/file_line.h"
#include "kestcore/pipe_exec.h"
#include "kestcore/proc.h"

namespace KEST::MESH::SDK::Driver {

using internal::AnswerFailed;
using internal::ArgVector;
using internal::IsValidIfName;
using internal::ReadAll;

namespace {

// Read size for each piece of client output; the line buffer adds one byte for the terminating NUL
// that fgets writes.
constexpr std::size_t kReadPiece = 1023;

}  // namespace

HostapHelper::HostapHelper(const std::string& vap) : vap_(vap) {}

bool HostapHelper::IsHostapdReady()
{
    bool ready = false;
    RunWithLock(mutex_, [&] { ready = IsHostapdReadyImpl(); });
    return ready;
}

std::string HostapHelper::GetVAPName()
{
    std::string name;
    RunWithLock(mutex_, [&] { name = GetVAPNameImpl(); });
    return name;
}

int HostapHelper::SendCommand(const std::string& command, const std::vector<std::string>& args, std::string& output,
                              bool daemon)
{
    int result = HOSTAP_ERR_GENERAL;
    RunWithLock(mutex_, [&] { result = SendCommandImpl(command, args, output, daemon); });
    return result;
}

int HostapHelper::StartActionScript(const std::string& script, std::string& output)
{
    int result = HOSTAP_ERR_GENERAL;
    RunWithLock(mutex_, [&] { result = StartActionScriptImpl(script, output); });
    return result;
}

int HostapHelper::StopActionScript(const std::string& script)
{
    int result = HOSTAP_ERR_GENERAL;
    RunWithLock(mutex_, [&] { result = StopActionScriptImpl(script); });
    return result;
}

int HostapHelper::GetLastWPSPeerAddress(Mac& mac)
{
    int result = HOSTAP_ERR_GENERAL;
    RunWithLock(mutex_, [&] { result = GetLastWPSPeerAddressImpl(mac); });
    return result;
}

std::string HostapHelper::GetVAPNameImpl() { return vap_; }

bool HostapHelper::IsHostapdReadyImpl()
{
    // The name goes on the command line and into pid-file paths, so it is checked first; an
    // invalid name reads as not ready.
    if (!IsValidIfName(vap_)) return false;
    FILE* stream = KLIBCPopen(kHostapdCli, "r", "-i", vap_.c_str(), "interface", static_cast<const char*>(nullptr));
    if (stream == nullptr) return false;
    // ready ends true only if at least one line was read and none reported a connection failure;
    // no output at all counts as not ready.
    bool ready = false;
    char line[kReadPiece + 1];
    while (std::fgets(line, sizeof(line), stream) != nullptr) {
        if (std::strstr(line, "Could not connect to interface") != nullptr ||
            std::strstr(line, "Failed to connect to") != nullptr) {
            ready = false;
            break;
        }
        ready = true;
    }
    KLIBCPclose(stream);
    return ready;
}

int HostapHelper::SendCommandImpl(const std::string& command, const std::vector<std::string>& args,
                                  std::string& output, bool daemon)
{
    if (!IsHostapdReadyImpl()) return HOSTAP_ERR_NOT_READY;
    std::vector<std::string> words{kHostapdCli, "-i", vap_, command};
    words.insert(words.end(), args.begin(), args.end());
    if (daemon) words.emplace_back("-B");
    // The +1 counts the nullptr that ArgVector appends. For example, a command with two arguments
    // in daemon mode makes 7 words and needs 8 slots.
    if (words.size() + 1 > kMaxArgv) {
        syslog(LOG_ERR, "%s:%d Too many arguments (%zu) for command %s", KEST_SRC, __LINE__, args.size(),
               command.c_str());
        return daemon ? HOSTAP_ERR_DAEMON : HOSTAP_ERR_COMMAND;
    }
    std::vector<char*> argv = ArgVector(words);
    // In daemon mode the client runs through KLIBCExecv and output is not written.
    if (daemon) {
        if (KLIBCExecv(kHostapdCli, argv.data(), KLIBC_EXECV_OPTION_DEFAULT) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to execute command in daemon mode", KEST_SRC, __LINE__);
            return HOSTAP_ERR_DAEMON;
        }
        return HOSTAP_OK;
    }
    FILE* stream = KLIBCPopenv(kHostapdCli, "r", argv.data());
    if (stream == nullptr) {
        syslog(LOG_ERR, "%s:%d The result of excuted command is null", KEST_SRC, __LINE__);
        return HOSTAP_ERR_COMMAND;
    }
    output = ReadAll(stream, kReadPiece);
    KLIBCPclose(stream);
    if (AnswerFailed(output)) {
        syslog(LOG_ERR, "%s:%d The executed command has failed", KEST_SRC, __LINE__);
        return HOSTAP_ERR_COMMAND;
    }
    return HOSTAP_OK;
}

// Each '/' becomes '_', so "/usr/bin/wps.sh" gives "_usr_bin_wps.sh"; scripts that differ only in
// '/' versus '_' share one key.
std::string HostapHelper::KeyOf(const std::string& script)
{
    std::string key = script;
    for (char& c : key) {
        if (c == '/') c = '_';
    }
    return key;
}

std::string HostapHelper::PidFileOf(const std::string& script) const
{
    // kPidFolder is prepended as is; for interface "ath0" and script "/a/b.sh" this yields
    // kPidFolder + "ath0__a_b.sh".
    return std::string(kPidFolder) + vap_ + "_" + KeyOf(script);
}

int HostapHelper::StartActionScriptImpl(const std::string& script, std::string& output)
{
    if (!IsHostapdReadyImpl()) {
        syslog(LOG_ERR, "%s:%d Hostapd is not ready", KEST_SRC, __LINE__);
        return HOSTAP_ERR_NOT_READY;
    }
    const std::string key = KeyOf(script);
    const auto known = scripts_.find(key);
    // A recorded pid file whose process still runs blocks a second start; a stale one is removed
    // so the new run can write it.
    if (known != scripts_.end() && KLIBCFileExist(known->second.c_str()) == 1) {
        if (KLIBCProcAliveByPidFile(known->second.c_str()) != 0) return HOSTAP_ERR_SCRIPT_RUNNING;
        if (KLIBCSysRemove(known->second.c_str()) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove pid file [%s].", KEST_SRC, __LINE__, known->second.c_str());
            return HOSTAP_ERR_REMOVE_PID;
        }
    }
    const std::string pidFile = PidFileOf(script);
    // The pid file is recorded before launching, so even a failed launch leaves an entry that
    // StopActionScript will act on.
    scripts_[key] = pidFile;
    // hostapd_cli gets the action script with -a and its pid file with -P, and the daemon flag
    // runs it in the background, so output is not written.
    return SendCommandImpl("-a" + script, {"-P" + pidFile}, output, true);
}

int HostapHelper::StopActionScriptImpl(const std::string& script)
{
    if (!IsHostapdReadyImpl()) return HOSTAP_ERR_NOT_READY;
    const std::string key = KeyOf(script);
    const auto known = scripts_.find(key);
    // A script with no record is still stopped through the pid-file path it would have had;
    // scripts_ is left unchanged.
    if (known == scripts_.end()) {
        const std::string pidFile = PidFileOf(script);
        if (KLIBCProcAliveByPidFile(pidFile.c_str()) != 0 && KLIBCProcSignalByPidFile(pidFile.c_str(), SIGTERM) < 0) {
            return HOSTAP_ERR_SIGNAL;
        }
        return HOSTAP_OK;
    }
    const char* pidFile = known->second.c_str();
    // SIGTERM goes only to a live process. A failed signal keeps the record so a later call can
    // retry, and the method does not wait for the process to end.
    if (KLIBCFileExist(pidFile) == 1 && KLIBCProcAliveByPidFile(pidFile) != 0 &&
        KLIBCProcSignalByPidFile(pidFile, SIGTERM) < 0) {
        return HOSTAP_ERR_SIGNAL;
    }
    scripts_.erase(known);
    return HOSTAP_OK;
}

int HostapHelper::GetLastWPSPeerAddressImpl(Mac& mac)
{
    if (!IsHostapdReadyImpl()) return HOSTAP_ERR_NOT_READY;
    std::string answer;
    if (SendCommandImpl("wps_get_status", {}, answer, false) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get last wps status from hostapd, result=%s", KEST_SRC, __LINE__,
               answer.c_str());
        return HOSTAP_ERR_GENERAL;
    }
    // Built once on first use; '.' stops at a line break, so group 2 is the rest of the first
    // "Peer Address:" line.
    static const std::regex kPeer(R"(\b(Peer Address): (.*))");
    std::smatch match;
    if (!std::regex_search(answer, match, kPeer)) {
        syslog(LOG_ERR, "%s:%d there's no \"%s\" field, maybe not wps success?", KEST_SRC, __LINE__, "Peer Address");
        return HOSTAP_ERR_GENERAL;
    }
    syslog(LOG_DEBUG, "%s:%d tag: %s, value: %s", KEST_SRC, __LINE__, match[1].str().c_str(), match[2].str().c_str());
    mac = Mac(match[2].str());
    return HOSTAP_OK;
}

}  // namespace KEST::MESH::SDK::Driver
