#pragma once
// The mesh's RADIUS proxy: every mesh node is a client of the RADIUS server
// on this node (once per address), and the requests of each network and band
// that authenticates through RADIUS reach the network's RADIUS server through
// a realm, its fail-over pool of that one home server, and a virtual server
// listening on a fixed local port chosen by network index and band.
//
// Names: realm "<band text>_<index>", site "<realm>_<local port>", home server
// "<server address>_<server port>", client "<node name>_<address>" (also its
// file name before ".conf").

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestmesh/radius/radius_service.hpp"
#include "kestnet/ip_address.hpp"
#include "kestwifi/wifi_enum_fwd.hpp"

namespace KEST::MESH::SDK::Radius {

struct RadiusProxyServerInfo {
    int networkIndex = 0;  // 0 to 4 in the port table
    KEST::Wifi::Util::RadioFrequency band{};
    KEST::Wifi::Util::SecurityMode securityMode{};
    std::string secret;         // shared with the RADIUS server
    std::string serverAddress;  // the RADIUS server's IP address
    int serverPort = 0;
};

struct RadiusProxyClientInfo {
    std::string name;          // first part of the node's secret, prefix of its client names
    std::string secretSuffix;  // second part of its secret
    std::vector<kest::net::utils::IPAddress> addresses;
};

class MeshRadius {
public:
    // Throws Exception::RuntimeException "Invalid argument [<index>][<band>]"
    // for a pair outside the table.
    static int GetRadiusProxyPort(int networkIndex, KEST::Wifi::Util::RadioFrequency band);
    static std::string GetRadiusProxyClientSecret(const std::string& first, const std::string& second);

    // (network index, band) to local port: indexes 0 to 4, every band but
    // Band5GHz; 7779 to 7782 for index 0, then 7785 upwards, four per index.
    static const std::map<std::pair<int, KEST::Wifi::Util::RadioFrequency>, int> _portMap;
};

class MeshRadiusProxyService {
public:
    explicit MeshRadiusProxyService(const RadiusService& service);

    // Replaces every client with the given nodes' addresses, writes the
    // sites and proxy.conf of the RADIUS networks, removes the sites of
    // networks that no longer use RADIUS, has the server check the result
    // and (re)starts it when a network uses RADIUS, so the new configuration
    // is loaded; stops a running server when none does. 0 only once the
    // server listens on every port of the new sites. Otherwise -1 (logged)
    // with the folder as it was before the call, when the configuration could
    // not be built, was refused by the server, or was not served within a few
    // seconds (on the kit's clock); a server that ran before the call is then
    // started again on the previous configuration (and one that did not is
    // stopped).
    int ConfigureAndStart(const std::string& interfaceName, const std::vector<RadiusProxyServerInfo>& servers,
                          const std::vector<RadiusProxyClientInfo>& clients);
    // `changed`: whether any network uses RADIUS.
    int SetRadiusProxy(const std::string& interfaceName, const std::vector<RadiusProxyServerInfo>& servers,
                       bool& changed);
    int AddClients(const std::string& interfaceName, const RadiusProxyClientInfo& info);
    int Stop();

private:
    // SetRadiusProxy, with sites that also listen on IPv4 when some node
    // talks to the server over IPv4; `ports` the local ports of the sites
    // written.
    int WriteProxy(const std::string& interfaceName, const std::vector<RadiusProxyServerInfo>& servers,
                   bool ipv4Nodes, bool& changed, std::vector<int>& ports);
    // Every path a call may change, for taking it back.
    std::vector<std::string> PathsTouched(const std::vector<RadiusProxyClientInfo>& clients) const;

    RadiusService service;
};

}  // namespace KEST::MESH::SDK::Radius
