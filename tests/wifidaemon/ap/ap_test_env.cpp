#include "ap_test_env.hpp"

#include <sys/mount.h>

#include <sstream>
#include <stdexcept>

#include "support/files.hpp"
#include "support/process.hpp"

namespace kest::test::ap {

namespace {

void MountSysClassNet() {
    static bool mounted = false;
    if (mounted) return;
    if (mount("kest-sysnet", "/sys/class/net", "tmpfs", 0, "mode=0755") != 0) {
        throw std::runtime_error("cannot mount a tmpfs on /sys/class/net");
    }
    mounted = true;
}

void Interface(const std::string& ifname, const std::string& mac, const std::string& ht, const std::string& vht) {
    WriteInterfaceFile(ifname, "address", mac + "\n");
    if (!ht.empty()) WriteInterfaceFile(ifname, "cfg80211_htcaps", ht + "\n");
    if (!vht.empty()) WriteInterfaceFile(ifname, "cfg80211_vhtcaps", vht + "\n");
}

// `parsedMarker` shows that the program got past reading the file; without
// it (program missing, crashed) the check fails rather than passing silently.
CheckResult Collect(const RunResult& run, const std::string& failureMarker, const std::string& parsedMarker) {
    CheckResult result;
    std::istringstream lines(run.output);
    std::string line;
    bool failed = run.output.find(failureMarker) != std::string::npos;
    if (run.output.find(parsedMarker) == std::string::npos) {
        failed = true;
        result.errors += "no sign that the file was parsed: " + run.output + "\n";
    }
    while (std::getline(lines, line)) {
        if (line.rfind("Line ", 0) == 0) {
            failed = true;
            result.errors += line + "\n";
        } else if (line.find(failureMarker) != std::string::npos) {
            result.errors += line + "\n";
        }
    }
    result.ok = !failed;
    return result;
}

}  // namespace

void WriteInterfaceFile(const std::string& ifname, const std::string& file, const std::string& content) {
    MountSysClassNet();
    WriteFile("/sys/class/net/" + ifname + "/" + file, content);
}

void SetUpInterfaces() {
    Interface("wlan000", "02:00:00:00:00:01", kHTCaps, kVHTCaps2G);
    Interface("wlan100", "02:00:00:00:01:01", kHTCaps, kVHTCaps5G);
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

CheckResult HostapdCheck(const std::string& text) {
    // nl80211 is not in this kernel: hostapd parses the whole file, reports
    // every bad line, and only then fails to start the driver.
    std::string forced;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        forced += (line.rfind("driver=", 0) == 0 ? std::string("driver=nl80211") : line) + "\n";
    }
    const std::string path = "/tmp/kest-hostapd-check.conf";
    WriteFile(path, forced);
    return Collect(RunProgram({"/usr/sbin/hostapd", path}, std::chrono::seconds(5)),
                   "errors found in configuration file", "Failed to initialize driver 'nl80211'");
}

CheckResult WpaSupplicantCheck(const std::string& text) {
    const std::string path = "/tmp/kest-wpa-check.conf";
    WriteFile(path, text);
    // "Successfully initialized" comes before the file is read; the layer-2
    // set-up of the (missing) interface comes only after a good parse.
    return Collect(RunProgram({"/usr/sbin/wpa_supplicant", "-c", path, "-i", "kestnosuchif0", "-D", "none"},
                              std::chrono::seconds(5)),
                   "Failed to read or parse configuration", "l2_packet_init");
}

}  // namespace kest::test::ap
