#pragma once
// Whether a freshly started server listens on its UDP ports, told from the
// kernel's socket tables (/proc/net/udp and /proc/net/udp6) without sending
// the server anything.
//
// A port may already be held by someone else (another program, or the server
// being replaced) when the start is asked for, and that holder keeps the port
// looking busy while the new server fails to bind it. So only sockets that
// were not there when the watch was made count: those the new server opened.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace KEST::MESH::SDK::Radius {

struct UdpEndpoint {
    int family = 0;  // AF_INET or AF_INET6
    int port = 0;
    bool operator<(const UdpEndpoint& other) const
    {
        return std::pair(family, port) < std::pair(other.family, other.port);
    }
    bool operator==(const UdpEndpoint& other) const = default;
};

// "UDP port 7780" or "UDP port 7780 (IPv4)", for log lines.
std::string EndpointText(const UdpEndpoint& endpoint);

// Every bound, unconnected UDP socket of this network namespace, as
// (endpoint, socket inode). False (logged) when a table that exists cannot be
// read; a missing table (no IPv6 in the kernel) is an empty one.
bool ReadUdpListeners(std::set<std::pair<UdpEndpoint, unsigned long>>& sockets);

class ListenWatch {
public:
    // Remembers the sockets bound to these endpoints now.
    explicit ListenWatch(std::vector<UdpEndpoint> endpoints);

    // The endpoints that no socket opened since construction listens on, in
    // the order given; all of them when the tables cannot be read.
    std::vector<UdpEndpoint> Missing() const;

    const std::vector<UdpEndpoint>& Endpoints() const { return endpoints_; }

private:
    std::vector<UdpEndpoint> endpoints_;
    std::set<std::pair<UdpEndpoint, unsigned long>> before_;
};

}  // namespace KEST::MESH::SDK::Radius
