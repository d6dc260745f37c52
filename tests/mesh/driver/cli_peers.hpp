#pragma once
// Real hostapd and wpa_supplicant for the client helpers' tests, started in
// the test's sandbox at the paths the helpers expect.

#include <string>

namespace kest::test::cli {

// hostapd with driver=none serving `vap` at /var/run/hostapd/<vap>; extra
// configuration lines are appended. Also links /usr/bin/hostapd_cli.
void StartHostapd(const std::string& vap, const std::string& extra = "");
void StopHostapd();
// A veth named `ifname` and wpa_supplicant -D wired on it, pid file
// /var/run/wpa_supplicant.pid.<ifname>, one network (id 0) configured.
void StartWpaSupplicant(const std::string& ifname);

}  // namespace kest::test::cli
