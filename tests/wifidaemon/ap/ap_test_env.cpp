/*
 * Prepares the sandbox an access-point daemon expects and runs the real hostapd and wpa_supplicant
 * on generated configuration text. Fake interface files go onto a tmpfs mounted once over
 * /sys/class/net, while unit information and fixtures are plain files. RunHostapd rewrites the
 * driver line and runs hostapd until its BSS is enabled or hostapd exits. It then queries the BSS
 * over the control socket and collects errors from the debug log. RunWpaSupplicant runs the
 * supplicant without a driver and judges the parse from its output, while DumpedBytes and
 * ReplyValue pull values back out of debug output and control replies.
 */
#include "ap_test_env.hpp"

#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "support/files.hpp"
#include "support/process.hpp"

namespace kest::test::ap {

namespace {

void MountSysClassNet() {
    // Static, so the tmpfs is mounted once per test process and later calls write onto it.
    static bool mounted = false;
    if (mounted) return;
    // The tmpfs hides the kernel's entries, so the files written later are the only ones seen
    // there.
    if (mount("kest-sysnet", "/sys/class/net", "tmpfs", 0, "mode=0755") != 0) {
        throw std::runtime_error("cannot mount a tmpfs on /sys/class/net");
    }
    mounted = true;
}

void Interface(const std::string& ifname, const std::string& mac, const std::string& ht, const std::string& vht) {
    WriteInterfaceFile(ifname, "address", mac + "\n");
    // An empty capability string writes no file, as for br0, which has no radio.
    if (!ht.empty()) WriteInterfaceFile(ifname, "cfg80211_htcaps", ht + "\n");
    if (!vht.empty()) WriteInterfaceFile(ifname, "cfg80211_vhtcaps", vht + "\n");
}

}  // namespace

void WriteInterfaceFile(const std::string& ifname, const std::string& file, const std::string& content) {
    MountSysClassNet();
    WriteFile("/sys/class/net/" + ifname + "/" + file, content);
}

void SetUpInterfaces() {
    Interface("wlan000", "02:00:00:00:00:01", kHTCaps, kVHTCaps2G);
    Interface("wlan100", "02:00:00:00:01:01", kHTCaps, kVHTCaps5G);
    Interface("bwlan1", "02:00:00:00:01:02", kHTCaps, kVHTCaps5G);
    Interface("br0", "02:00:00:00:0b:00", "", "");
}

void SetUpUnitInfo(const std::string& friendlyName) {
    WriteFile("/etc/kestinfo.conf", "upnpfriendlyname=\"" + friendlyName + "\"\n");
    WriteFile("/usr/kest/etc.defaults/kestinfo.conf", std::string("serial=\"") + kSerial + "\"\n");
}

void SetUpHostapdFolder() { MakeDirs("/etc/hostapd"); }

std::string Fixture(const std::string& relative) {
    return ReadFile(SourceDir() + "/tests/wifidaemon/ap/fixtures/" + relative);
}

namespace {

// Returns the value after "key=" on the first line that starts with it, or "" when no line does,
// which is the same as an empty value.
std::string LineValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// One request to a hostapd control socket and its reply; empty on failure.
std::string ControlRequest(const std::string& socketPath, const std::string& request) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // The client needs its own bound path so hostapd can send the reply back; the pid keeps two
    // test processes from sharing it.
    const std::string localPath = "/tmp/kest-hostapd-client-" + std::to_string(getpid());
    std::snprintf(local.sun_path, sizeof(local.sun_path), "%s", localPath.c_str());
    unlink(local.sun_path);
    sockaddr_un remote{};
    remote.sun_family = AF_UNIX;
    std::snprintf(remote.sun_path, sizeof(remote.sun_path), "%s", socketPath.c_str());
    std::string reply;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0 &&
        send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most 2000 ms for the reply; a timeout leaves the reply empty.
        if (poll(&p, 1, 2000) == 1) {
            char buf[8192];
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 0) reply.assign(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    unlink(local.sun_path);
    return reply;
}

// Results are not checked, so if the bridge already exists the later steps still run on it.
void BringUpBridge(const std::string& name) {
    RunProgram({"/usr/sbin/ip", "link", "add", name, "type", "bridge"});
    RunProgram({"/usr/sbin/ip", "addr", "add", "192.0.2.1/24", "dev", name});
    RunProgram({"/usr/sbin/ip", "link", "set", name, "up"});
}

// Keeps hostapd's "Line N: ..." parse messages and the summary line about errors in the
// configuration file.
std::string ParseErrors(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    std::string errors;
    while (std::getline(lines, line)) {
        if (line.rfind("Line ", 0) == 0 || line.find("errors found in configuration file") != std::string::npos) {
            errors += line + "\n";
        }
    }
    return errors;
}

}  // namespace

HostapdRun RunHostapd(const std::string& text, const std::string& observe) {
    std::string forced;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Every driver= line becomes driver=none, so the BSS comes up without a radio; other lines
        // are copied, each with a newline.
        forced += (line.rfind("driver=", 0) == 0 ? std::string("driver=none") : line) + "\n";
    }
    const std::string upnp = LineValue(text, "upnp_iface");
    if (!upnp.empty()) BringUpBridge(upnp);

    const std::string path = "/tmp/kest-hostapd-run.conf";
    const std::string logPath = "/tmp/kest-hostapd-run.log";
    // The observe lines go last, after the forced text.
    WriteFile(path, forced + observe);
    WriteFile(logPath, "");
    const std::string ifname = LineValue(text, "interface");

    HostapdRun run;
    {
        // -f: the debug file is written line by line, so it can be watched.
        Background hostapd({"/usr/sbin/hostapd", "-dd", "-K", "-f", logPath, path});
        // Ends at once if hostapd exits, otherwise when the debug file shows "<ifname>:
        // AP-ENABLED" or after 5 s. Its result is not used, because the state is asked over the
        // control socket next.
        WaitUntil(
            [&] {
                if (!hostapd.Running()) return true;
                return ReadFile(logPath).find(ifname + ": AP-ENABLED") != std::string::npos;
            },
            std::chrono::seconds(5));
        if (hostapd.Running()) {
            run.enabled = ControlRequest("/var/run/hostapd/" + ifname, "STATUS").find("state=ENABLED\n") !=
                          std::string::npos;
            // GET_CONFIG is asked only of a BSS that reported ENABLED.
            if (run.enabled) run.config = ControlRequest("/var/run/hostapd/" + ifname, "GET_CONFIG");
        }
        // hostapd is stopped, and its Background is destroyed at the closing brace, before the log
        // is read.
        hostapd.Stop();
    }
    run.log = ReadFile(logPath);
    run.errors = ParseErrors(run.log);
    // For a BSS that never came up, adds every log line that mentions fail, Fail or AP-DISABLED,
    // and a fallback sentence when nothing matched, so errors is never empty in that case.
    if (!run.enabled) {
        std::istringstream out(run.log);
        while (std::getline(out, line)) {
            if (line.find("fail") != std::string::npos || line.find("Fail") != std::string::npos ||
                line.find("AP-DISABLED") != std::string::npos) {
                run.errors += line + "\n";
            }
        }
        if (run.errors.empty()) run.errors = "the BSS never reached state ENABLED\n";
    }
    return run;
}

CheckResult HostapdCheck(const std::string& text) {
    const HostapdRun run = RunHostapd(text);
    CheckResult result;
    // The parse check runs again on the log because run.errors may also hold failure lines; ok
    // needs both an enabled BSS and no parse message.
    result.ok = run.enabled && ParseErrors(run.log).empty();
    result.errors = run.errors;
    return result;
}

WpaSupplicantRun RunWpaSupplicant(const std::string& text) {
    const std::string path = "/tmp/kest-wpa-run.conf";
    WriteFile(path, text);
    WpaSupplicantRun run;
    // The nonexistent interface kestnosuchif0 makes the supplicant stop after reading the file,
    // and the 5 s limit bounds a run that does not stop.
    run.log = RunProgram({"/usr/sbin/wpa_supplicant", "-dd", "-K", "-c", path, "-i", "kestnosuchif0", "-D", "none"},
                         std::chrono::seconds(5))
                  .output;
    run.errors = ParseErrors(run.log);
    // The layer-2 set-up of the (missing) interface comes only after a good parse.
    run.parsed = run.errors.empty() && run.log.find("Failed to read or parse configuration") == std::string::npos &&
                 run.log.find("l2_packet_init") != std::string::npos;
    return run;
}

// Returns the first matching dump only. The length is read by stoul right after "len=", which
// stops at ')'.
std::string DumpedBytes(const std::string& log, const std::string& label) {
    static const std::string kAscii = " - hexdump_ascii(len=";
    static const std::string kPlain = " - hexdump(len=";
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const bool ascii = line.rfind(label + kAscii, 0) == 0;
        if (!ascii && line.rfind(label + kPlain, 0) != 0) continue;
        const std::size_t lenAt = label.size() + (ascii ? kAscii : kPlain).size();
        const std::size_t len = std::stoul(line.substr(lenAt));
        std::string bytes;
        const auto take = [&bytes](const std::string& hex, std::size_t at, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                bytes.push_back(static_cast<char>(std::stoul(hex.substr(at + 3 * i, 2), nullptr, 16)));
            }
        };
        if (!ascii) {
            // "label - hexdump(len=N): xx xx .."
            const std::size_t at = line.find("): ");
            // Byte i sits at offset 3*i after "): ", as two hex digits and a space.
            if (len > 0) take(line, at + 3, len);
            return bytes;
        }
        // Then lines of up to 16 bytes: four blanks, " xx" per byte, the text.
        while (bytes.size() < len && std::getline(lines, line)) {
            take(line, 5, std::min<std::size_t>(16, len - bytes.size()));
        }
        return bytes;
    }
    return "<absent>";
}

std::string ReplyValue(const std::string& reply, const std::string& key) {
    std::istringstream lines(reply);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        const std::string raw = line.substr(key.size() + 1);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // A backslash as the last character is kept as it is.
            if (raw[i] != '\\' || i + 1 == raw.size()) {
                out.push_back(raw[i]);
                continue;
            }
            const char e = raw[++i];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'e': out.push_back('\033'); break;
                // The two hex digits after x become one byte, and i skips them.
                case 'x':
                    out.push_back(static_cast<char>(std::stoul(raw.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                    break;
                default: out.push_back(e); break;
            }
        }
        return out;
    }
    return "<absent>";
}

CheckResult WpaSupplicantCheck(const std::string& text) {
    const WpaSupplicantRun run = RunWpaSupplicant(text);
    CheckResult result;
    result.ok = run.parsed;
    // When the file was not parsed and no parse message was found, the whole log is given as the
    // reason.
    result.errors = run.parsed || !run.errors.empty() ? run.errors : "no sign that the file was parsed: " + run.log;
    return result;
}

}  // namespace kest::test::ap
