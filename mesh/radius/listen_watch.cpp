#include "listen_watch.hpp"

#include <sys/socket.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Radius {

namespace {

// A UDP socket's state column: 07 (TCP_CLOSE) for one that is not connected,
// which is how a server's listening socket stays; 01 for a connected one.
constexpr const char* kUnconnected = "07";

// One table. Lines after the header:
//   sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
// with local_address "<hex address>:<hex port>".
bool ReadTable(const char* path, int family, std::set<std::pair<UdpEndpoint, unsigned long>>& sockets)
{
    std::ifstream in(path);
    if (!in.is_open()) {
        if (errno == ENOENT) return true;
        syslog(LOG_ERR, "%s:%d Fail to read %s: %s", KEST_SRC, __LINE__, path, std::strerror(errno));
        return false;
    }
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != kUnconnected || inode == 0) continue;
        try {
            const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
            if (port > 0) sockets.insert({UdpEndpoint{family, port}, inode});
        } catch (const std::exception&) {
            continue;
        }
    }
    if (in.bad()) {
        syslog(LOG_ERR, "%s:%d Fail to read %s", KEST_SRC, __LINE__, path);
        return false;
    }
    return true;
}

}  // namespace

std::string EndpointText(const UdpEndpoint& endpoint)
{
    return "UDP port " + std::to_string(endpoint.port) + (endpoint.family == AF_INET ? " (IPv4)" : "");
}

bool ReadUdpListeners(std::set<std::pair<UdpEndpoint, unsigned long>>& sockets)
{
    sockets.clear();
    const bool v4 = ReadTable("/proc/net/udp", AF_INET, sockets);
    const bool v6 = ReadTable("/proc/net/udp6", AF_INET6, sockets);
    return v4 && v6;
}

ListenWatch::ListenWatch(std::vector<UdpEndpoint> endpoints) : endpoints_(std::move(endpoints))
{
    // A table that cannot be read now leaves nothing to discount; Missing()
    // reads again and tells.
    ReadUdpListeners(before_);
}

std::vector<UdpEndpoint> ListenWatch::Missing() const
{
    std::set<std::pair<UdpEndpoint, unsigned long>> now;
    if (!ReadUdpListeners(now)) return endpoints_;
    std::vector<UdpEndpoint> missing;
    for (const UdpEndpoint& endpoint : endpoints_) {
        const bool served = std::any_of(now.begin(), now.end(), [&](const auto& socket) {
            return socket.first == endpoint && before_.count(socket) == 0;
        });
        if (!served) missing.push_back(endpoint);
    }
    return missing;
}

}  // namespace KEST::MESH::SDK::Radius
