/*
 * Manages one wpa_supplicant instance per interface: its config and pid files in kConfigDir, its
 * control socket in kControlDir, and the commands sent to that socket. AddInterface writes the
 * config, launches the daemon in the background and polls with PING until it answers.
 * RemoveInterface sends TERMINATE and polls until the socket stops answering; both remove the
 * config and pid files. SendCommand normalizes a command name against a fixed list, joins the
 * arguments with spaces and sends one control request, optionally requiring an OK reply.
 */
#include "kestwifi/wpa_helper.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <thread>

#include "internal.hpp"
#include "kestwifi/helper_error.hpp"
#include "kestwifi/sdk_utils.hpp"

namespace KEST::Wifi::Util {

namespace {

// kStartWait and kStopWait bound the start and stop polling loops; kPollStep is the sleep between
// probes.
constexpr std::chrono::milliseconds kStartWait(3000);
constexpr std::chrono::milliseconds kStopWait(3000);
constexpr std::chrono::milliseconds kPollStep(20);

// wpa_cli command names that SendCommand completes from a prefix.
constexpr std::array<const char*, 38> kKnownCommands = {
    "status", "ping", "scan", "scan_results", "list_networks", "add_network", "remove_network", "set_network",
    "get_network", "select_network", "enable_network", "disable_network", "save_config", "reconfigure",
    "reassociate", "reconnect", "disconnect", "terminate", "bss", "signal_poll", "wps_pbc", "wps_pin",
    "wps_cancel", "set", "get", "mac_rand_scan", "mib", "interface", "bssid", "ap_scan", "sta_autoconnect",
    "log_level", "flush", "abort_scan", "blacklist", "pmksa", "pmksa_flush", "roam"};

// True only when the daemon replies PONG within one second; any HelperError counts as not
// answering.
bool Answers(const std::string& socket)
{
    try {
        return Internal::TrimLineEnd(Internal::ControlRequest(socket, "PING", std::chrono::milliseconds(1000))) ==
               "PONG";
    } catch (const HelperError&) {
        return false;
    }
}

std::string Driver()
{
    try {
        // The driver from the info file is used only if it is a plain token; a missing key or any
        // other text falls back to kDefaultDriver.
        std::string driver = SDKUtils::InfoGetKeyValue(WPAHelper::kDriverKey);
        Internal::CheckToken("wpa_supplicant driver", driver);
        return driver;
    } catch (const HelperError&) {
        return WPAHelper::kDefaultDriver;
    }
}

void KillFromPidFile(const std::string& pidPath)
{
    std::ifstream in(pidPath);
    long pid = 0;
    // Pids 0 and 1 are skipped, since kill with 0 would signal the whole process group and 1 is
    // init. An unreadable or empty file does nothing.
    if (in >> pid && pid > 1) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
}

// unlink results are ignored, so removing files that do not exist is harmless.
void RemoveFiles(const std::string& ifname)
{
    ::unlink(WPAHelper::ConfigPath(ifname).c_str());
    ::unlink(WPAHelper::PidPath(ifname).c_str());
}

}  // namespace

std::string WPAHelper::ConfigPath(const std::string& ifname)
{
    return std::string(kConfigDir) + "/wpa_supplicant-" + ifname + ".conf";
}

std::string WPAHelper::PidPath(const std::string& ifname)
{
    return std::string(kConfigDir) + "/wpa_supplicant-" + ifname + ".pid";
}

std::string WPAHelper::SocketPath(const std::string& ifname)
{
    return std::string(kControlDir) + "/" + ifname;
}

std::string WPAHelper::CommandName(const std::string& command)
{
    if (command.empty()) {
        throw HelperError("empty wpa_supplicant command");
    }
    for (char c : command) {
        // Only letters, digits and '_' are allowed, so a command name cannot carry spaces or start
        // a second control line.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            throw HelperError("invalid wpa_supplicant command");
        }
    }
    std::string lower = command;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string match;
    int matches = 0;
    // An exact match wins at once, e.g. "scan" stays SCAN although "scan_results" shares the
    // prefix. Otherwise "list" expands to LIST_NETWORKS, while "pmk" matches both pmksa and
    // pmksa_flush and throws.
    for (const char* known : kKnownCommands) {
        const std::string k = known;
        if (k == lower) {
            match = k;
            matches = 1;
            break;
        }
        if (k.rfind(lower, 0) == 0) {
            match = k;
            ++matches;
        }
    }
    if (matches > 1) {
        throw HelperError("ambiguous wpa_supplicant command " + command);
    }
    // A name with no match is passed through upper-cased, so commands outside the list still work
    // when spelled in full.
    std::string name = matches == 1 ? match : lower;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

bool WPAHelper::IsInterfaceAdded(const std::string& ifname)
{
    Internal::CheckInterfaceName(ifname);
    return Answers(SocketPath(ifname));
}

void WPAHelper::AddInterface(const std::string& ifname, const std::string& config, bool withActionJob,
                             const std::string& bridge)
{
    Internal::CheckInterfaceName(ifname);
    if (!bridge.empty()) {
        Internal::CheckInterfaceName(bridge);
    }
    // A running instance is removed first so the new config takes effect in a freshly started
    // daemon.
    if (IsInterfaceAdded(ifname)) {
        RemoveInterface(ifname, withActionJob);
    }
    // The directory is 0700 and the config 0600 because the config text can hold the network
    // passphrase.
    Internal::MakeDirs(kConfigDir, 0700);
    const std::string conf = ConfigPath(ifname);
    const std::string pid = PidPath(ifname);
    Internal::WriteFileAtomically(conf, config, 0600);

    // -B makes wpa_supplicant run in the background, so RunProgram returns once the daemon has
    // detached; readiness is then checked separately through the control socket.
    std::vector<std::string> argv = {kProgram, "-B", "-i", ifname, "-c", conf, "-D", Driver(), "-P", pid};
    if (!bridge.empty()) {
        argv.push_back("-b");
        argv.push_back(bridge);
    }
    Internal::ProgramResult r;
    try {
        r = Internal::RunProgram(argv);
    } catch (...) {
        RemoveFiles(ifname);  // the text holds the passphrase: leave no copy of a failed add
        throw;
    }
    if (r.exitCode != 0) {
        RemoveFiles(ifname);
        throw HelperError("wpa_supplicant failed to start on " + ifname + ", exit status " +
                          std::to_string(r.exitCode));
    }
    // Polls every 20 ms for up to 3 s. On timeout, the daemon is signalled through its pid file
    // and its files are removed before throwing.
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (!Answers(SocketPath(ifname))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            KillFromPidFile(pid);
            RemoveFiles(ifname);
            throw HelperError("wpa_supplicant on " + ifname + " does not answer");
        }
        std::this_thread::sleep_for(kPollStep);
    }
    // A failed wpa_cli job throws but leaves the started supplicant and its files in place.
    if (withActionJob) {
        const Internal::ProgramResult job = Internal::RunProgram({"/sbin/start", "wpa_cli", "IFACE=" + ifname});
        if (job.exitCode != 0) {
            throw HelperError("cannot start the wpa_cli job of " + ifname + ", exit status " +
                              std::to_string(job.exitCode));
        }
    }
}

void WPAHelper::RemoveInterface(const std::string& ifname, bool withActionJob)
{
    Internal::CheckInterfaceName(ifname);
    if (withActionJob) {
        try {
            Internal::RunProgram({"/sbin/stop", "wpa_cli", "IFACE=" + ifname});
        } catch (const HelperError&) {
            // The job may not exist; the supplicant still has to go.
        }
    }
    const std::string socket = SocketPath(ifname);
    // An instance that does not answer is treated as gone; only its leftover files are removed.
    if (!Answers(socket)) {
        RemoveFiles(ifname);
        return;
    }
    std::string reply;
    try {
        reply = Internal::TrimLineEnd(Internal::ControlRequest(socket, "TERMINATE"));
    } catch (const ControlSocketUnavailable&) {
        reply = "OK";  // it left on its own
    }
    if (reply != "OK") {
        throw HelperError("wpa_supplicant on " + ifname + " refused to terminate");
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    struct stat st{};
    // Waiting ends when the socket file disappears or stops answering PING. A timeout throws and
    // leaves the config and pid files in place.
    while (::stat(socket.c_str(), &st) == 0 && Answers(socket)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw HelperError("wpa_supplicant on " + ifname + " does not terminate");
        }
        std::this_thread::sleep_for(kPollStep);
    }
    RemoveFiles(ifname);
}

std::string WPAHelper::SendCommand(const std::string& ifname, const std::string& command,
                                   const std::vector<std::string>& arguments, bool expectOK)
{
    Internal::CheckInterfaceName(ifname);
    std::string line = CommandName(command);
    for (const std::string& a : arguments) {
        // Arguments are checked for control characters because the whole request is sent as one
        // text line.
        Internal::CheckNoControl("wpa_supplicant argument", a);
        line += ' ';
        line += a;
    }
    const std::string reply = Internal::ControlRequest(SocketPath(ifname), line);
    // Only the trimmed reply is compared with OK; the returned text keeps its line end.
    if (expectOK && Internal::TrimLineEnd(reply) != "OK") {
        throw HelperError("wpa_supplicant on " + ifname + " refused " + CommandName(command));
    }
    return reply;
}

void WPAHelper::UpdateVariable(const std::string& ifname, const std::string& name, const std::string& value)
{
    Internal::CheckToken("wpa_supplicant variable", name);
    // Sent as "SET <name> <value>"; the name must be a plain token, while the value only has to be
    // free of control characters.
    SendCommand(ifname, "set", {name, value}, true);
}

void WPAHelper::UpdateChannelList(const std::string& ifname)
{
    // Sends RECONFIGURE, which makes the daemon reread its config file; anything but OK throws.
    SendCommand(ifname, "reconfigure", {}, true);
}

void WPAHelper::EnableScanSpoofingMACAddress(const std::string& ifname, const MACAddress& address)
{
    // Sends "MAC_RAND_SCAN scan enable=1 addr=<address> mask=ff:ff:ff:ff:ff:ff" with the address
    // in lower-case text, and requires an OK reply.
    SendCommand(ifname, "mac_rand_scan", {"scan", "enable=1", "addr=" + address.ToString(), "mask=ff:ff:ff:ff:ff:ff"},
                true);
}

}  // namespace KEST::Wifi::Util
