#pragma once
// The proxy half of a RADIUS configuration: home servers (the servers that
// answer), realms that forward to them, and the proxy configuration that
// gathers both without duplicates.

#include <memory>
#include <string>
#include <vector>

#include "kestmesh/radius/radius_base.hpp"

namespace KEST::MESH::SDK::Radius {

class RadiusProxyHomeServer {
public:
    RadiusProxyHomeServer() = default;
    // An IPv6 address is kept in its canonical text.
    RadiusProxyHomeServer(int port, const std::string& secret, const std::string& name,
                          const kest::net::utils::IPAddress& address, RADIUS_SERVER_TYPE type);

    virtual std::string DumpSetting() const = 0;
    std::string ServerTypeToString(RADIUS_SERVER_TYPE type) const;

    int port = 0;
    std::string secret;
    std::string name;
    kest::net::utils::IPAddress address;
    RADIUS_SERVER_TYPE type = AUTH;

protected:
    ~RadiusProxyHomeServer() = default;
    RadiusProxyHomeServer(const RadiusProxyHomeServer&) = default;
    RadiusProxyHomeServer& operator=(const RadiusProxyHomeServer&) = default;
};

class RadiusProxyRealm {
public:
    RadiusProxyRealm() = default;
    explicit RadiusProxyRealm(const std::string& name);

    virtual std::string DumpSetting() const = 0;

    std::string name;

protected:
    ~RadiusProxyRealm() = default;
    RadiusProxyRealm(const RadiusProxyRealm&) = default;
    RadiusProxyRealm& operator=(const RadiusProxyRealm&) = default;
};

class RadiusProxy {
public:
    virtual std::string DumpSetting() const = 0;

    // Adds `target`, or finds the home server already at its address and
    // port: 0 with `used` set to the one to refer to. -1 (logged, `used`
    // unchanged) when another home server has the target's name.
    int AddTarget(const std::shared_ptr<RadiusProxyHomeServer>& target, std::shared_ptr<RadiusProxyHomeServer>& used);
    // -1 (logged) when a realm of that name is present.
    int AddRealm(const std::shared_ptr<RadiusProxyRealm>& realm);

    std::vector<std::shared_ptr<RadiusProxyHomeServer>> homeServers;
    std::vector<std::shared_ptr<RadiusProxyRealm>> realms;

protected:
    RadiusProxy() = default;
    ~RadiusProxy() = default;
    RadiusProxy(const RadiusProxy&) = default;
    RadiusProxy& operator=(const RadiusProxy&) = default;
};

}  // namespace KEST::MESH::SDK::Radius
