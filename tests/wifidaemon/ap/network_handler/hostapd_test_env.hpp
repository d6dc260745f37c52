#pragma once
// A real hostapd for the network handler's tests: "hostapd -g" on the global
// control socket with the unit's driver "none", real bridges br0 and br1 with
// addresses in the test's namespace, and raw control-socket requests that do
// not go through the code under test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "handler_test_env.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "support/process.hpp"

namespace kest::test::handler {

using KEST::Wifi::Util::HostapdCommandHelper;

// One request on a control socket, independent of the code under test.
inline std::string Raw(const std::string& socketPath, const std::string& command)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(sa_family_t));
    sockaddr_un dest{};
    dest.sun_family = AF_UNIX;
    std::strncpy(dest.sun_path, socketPath.c_str(), sizeof dest.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0 &&
        send(fd, command.data(), command.size(), 0) >= 0) {
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) reply.assign(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

inline std::set<std::string> Interfaces()
{
    std::set<std::string> out;
    std::istringstream in(Raw(HostapdCommandHelper::kGlobalSocket, "INTERFACES"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.insert(line);
    }
    return out;
}

class HostapdTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        // This machine has no Wi-Fi driver: the unit's hostapd driver is "none".
        kest::test::WriteFile("/etc/kestinfo.conf", "upnpfriendlyname=\"Kest Router\"\nhostapd_driver=none\n");
        for (int id = 0; id < 5; ++id) {
            for (const char* vap : {"wlan0", "wlan1"}) {
                const std::string ifname = std::string(vap) + "0" + std::to_string(id);
                kest::test::ap::WriteInterfaceFile(ifname, "cfg80211_htcaps", std::string(kest::test::ap::kHTCaps) + "\n");
                kest::test::ap::WriteInterfaceFile(
                    ifname, "cfg80211_vhtcaps",
                    std::string(vap == std::string("wlan0") ? kest::test::ap::kVHTCaps2G : kest::test::ap::kVHTCaps5G) +
                        "\n");
                kest::test::ap::WriteInterfaceFile(ifname, "address", "02:00:00:00:0" + std::to_string(id) + ":01\n");
            }
        }
        // The bridges the tests use: real ones in this namespace (WPS UPnP
        // listens on the bridge), their addresses for the BSS text.
        int subnet = 0;
        for (const char* bridge : {"br0", "br1"}) {
            kest::test::RunProgram({"/sbin/ip", "link", "add", bridge, "type", "bridge"});
            kest::test::RunProgram(
                {"/sbin/ip", "addr", "add", "192.168." + std::to_string(++subnet) + ".1/24", "dev", bridge});
            kest::test::RunProgram({"/sbin/ip", "link", "set", bridge, "up"});
        }
        kest::test::ap::WriteInterfaceFile("br0", "address", "02:00:00:00:0b:00\n");
        kest::test::ap::WriteInterfaceFile("br1", "address", "02:00:00:00:0b:01\n");
        kest::test::MakeDirs("/run/hostapd");
        hostapd_ = std::make_unique<kest::test::Background>(
            std::vector<std::string>{"/usr/sbin/hostapd", "-g", HostapdCommandHelper::kGlobalSocket},
            "/tmp/hostapd.log");
        ASSERT_TRUE(kest::test::WaitUntil(
            [] { return Raw(HostapdCommandHelper::kGlobalSocket, "PING") == "PONG\n"; }));
    }

    void TearDown() override
    {
        HandlerTest::TearDown();
        hostapd_.reset();
    }

    static std::string Config(const std::string& ifname) { return Raw("/run/hostapd/" + ifname, "GET_CONFIG"); }

    std::unique_ptr<kest::test::Background> hostapd_;
};

}  // namespace kest::test::handler
