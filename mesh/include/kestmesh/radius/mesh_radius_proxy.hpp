#pragma once
// The mesh's RADIUS records with their naming rules and configuration texts:
// a mesh node as a client, a virtual server per network and band, a home
// server named after where it is, a realm with a fail-over pool of one home
// server, and the proxy configuration.
//
// Secrets and the realm a site proxies to are written quoted and escaped, so
// the server reads exactly the stored value. Names and addresses are written
// bare: RadiusService refuses records whose names or addresses are not safe
// to write (see radius_text.hpp).

#include <string>

#include "kestmesh/radius/radius_base.hpp"
#include "kestmesh/radius/radius_proxy.hpp"

namespace KEST::MESH::SDK::Radius {

class MeshRadiusProxyClient : public RadiusClient {
public:
    MeshRadiusProxyClient() = default;
    MeshRadiusProxyClient(const std::string& name, const std::string& secret,
                          const kest::net::utils::IPAddress& address, const std::string& interfaceName);
    std::string DumpSetting() const override;

    std::string interfaceName;  // zone of a link-local address
};

class MeshRadiusProxyAuthServer : public RadiusProxyServer {
public:
    MeshRadiusProxyAuthServer() = default;
    // Named realm + "_" + port.
    MeshRadiusProxyAuthServer(const kest::net::utils::IPAddress& address, const std::string& interfaceName, int port,
                              const std::string& realm);
    std::string DumpSetting() const override;

    std::string interfaceName;
    // A listener on "::" takes IPv6 requests only; when a node talks to the
    // server over IPv4, a second listener on the port's IPv4 side ("ipaddr =
    // *") is written after the first.
    bool ipv4Listen = false;
};

class MeshRadiusProxyAuthHomeServer : public RadiusProxyHomeServer {
public:
    MeshRadiusProxyAuthHomeServer() = default;
    // Named after the address text as given + "_" + port.
    MeshRadiusProxyAuthHomeServer(int port, const std::string& secret, const kest::net::utils::IPAddress& address);
    std::string DumpSetting() const override;
};

class MeshRadiusProxyAuthRealm : public RadiusProxyRealm {
public:
    MeshRadiusProxyAuthRealm() = default;
    MeshRadiusProxyAuthRealm(const std::string& name, const std::string& homeServerName);
    std::string DumpSetting() const override;

    std::string homeServerName;  // the one home server of its pool
};

class MeshRadiusProxy : public RadiusProxy {
public:
    std::string DumpSetting() const override;
};

}  // namespace KEST::MESH::SDK::Radius
