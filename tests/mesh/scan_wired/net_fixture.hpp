/*
 * Test helpers for wired-scan networking. Ip runs the ip tool and asserts success. MakePair builds
 * the kp0/kp1 veth pair and waits until both links have link-local addresses, which LinkLocal
 * polls for. Udp owns one IPv6 datagram socket for its lifetime: it binds at construction, can
 * join multicast groups, sends to scoped addresses and polls for single datagrams. Failures are
 * reported through gtest assertions, not returned.
 */
#pragma once
// Links, addresses and raw UDP for the wired-scan tests. Everything happens in
// the test's own sandbox network namespace (and namespaces made inside it).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestmesh/utils/address.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "wire_bytes.hpp"

namespace kest::test::wired {

// An ASSERT inside a void helper only returns from the helper, so the calling test carries on
// after a failed command unless it checks for fatal failures.
inline void Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(args) << ": " << result.output;
}

// The ready link-local address of an interface, waiting for it to appear.
inline std::string LinkLocal(const std::string& ifname)
{
    // Polls for up to 3 s and returns the address part of the pair. MakePair asserts that it is
    // not empty.
    KEST::MESH::SDK::Address::AddressPair pair;
    WaitUntil([&] { return KEST::MESH::SDK::Address::GetInterfaceIPv6LinkLocal(ifname, pair) == 0; },
              std::chrono::seconds(3));
    return pair.first;
}

// kp0 <-> kp1 in this namespace, both up with link-local addresses.
inline void MakePair()
{
    // Set on "default" before the links exist, so the new interfaces skip duplicate address
    // detection and their link-local addresses become usable sooner.
    WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    Ip({"link", "add", "kp0", "type", "veth", "peer", "name", "kp1"});
    Ip({"link", "set", "kp0", "up"});
    Ip({"link", "set", "kp1", "up"});
    ASSERT_FALSE(LinkLocal("kp0").empty());
    ASSERT_FALSE(LinkLocal("kp1").empty());
}

class Udp {
public:
    // Bound to address%ifname (any address when empty), port.
    Udp(const std::string& address, const std::string& ifname, unsigned short port)
    {
        // SOCK_CLOEXEC keeps the descriptor out of programs started by RunProgram.
        fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        if (!address.empty()) inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
        // A scope of 0 means no interface.
        a.sin6_scope_id = ifname.empty() ? 0 : if_nametoindex(ifname.c_str());
        const int index = static_cast<int>(a.sin6_scope_id);
        // Multicast sent from this socket leaves through the bound interface.
        if (index) setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index));
        // A failed bind is reported with errno, but the object is still built and usable for the
        // rest of the test.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << address << " " << errno;
    }
    ~Udp() { close(fd); }

    void Join(const std::string& group, const std::string& ifname)
    {
        ipv6_mreq m{};
        inet_pton(AF_INET6, group.c_str(), &m.ipv6mr_multiaddr);
        m.ipv6mr_interface = if_nametoindex(ifname.c_str());
        EXPECT_EQ(setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &m, sizeof(m)), 0) << errno;
    }

    void SendTo(const Bytes& bytes, const std::string& address, const std::string& ifname, unsigned short port)
    {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
        a.sin6_scope_id = if_nametoindex(ifname.c_str());
        EXPECT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
                  static_cast<ssize_t>(bytes.size()))
            << errno;
    }

    // The next datagram within the timeout, or false.
    bool Receive(Bytes& out, sockaddr_in6* from = nullptr, int timeoutMs = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) and an error (-1) both return false.
        if (poll(&p, 1, timeoutMs) != 1) return false;
        // 9000 bytes is more than the 8192-byte datagram limit, so oversized datagrams arrive
        // whole up to that size.
        out.assign(9000, 0);
        sockaddr_in6 source{};
        socklen_t length = sizeof(source);
        const ssize_t n = recvfrom(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (n < 0) return false;
        out.resize(static_cast<std::size_t>(n));
        if (from) *from = source;
        return true;
    }

    // Public, and -1 only before the constructor runs.
    int fd = -1;
};

}  // namespace kest::test::wired
