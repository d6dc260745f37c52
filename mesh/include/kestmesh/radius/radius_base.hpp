#pragma once
// RADIUS configuration records: a client allowed to send requests and a
// virtual server that listens on a port and proxies every request to a realm.
// Each renders itself in the RADIUS server's configuration language through
// DumpSetting; the mesh forms are in mesh_radius_proxy.hpp.

#include <string>

#include "kestnet/ip_address.hpp"

enum RADIUS_SERVER_TYPE : int {
    AUTH = 0,
    ACCT = 1,
};

namespace KEST::MESH::SDK::Radius {

class RadiusClient {
public:
    RadiusClient() = default;
    RadiusClient(const std::string& name, const std::string& secret, const kest::net::utils::IPAddress& address);

    virtual std::string DumpSetting() const = 0;

    std::string name;    // also the name of its file in the configuration folder
    std::string secret;  // shared with the client
    kest::net::utils::IPAddress address;

protected:
    ~RadiusClient() = default;
    RadiusClient(const RadiusClient&) = default;
    RadiusClient& operator=(const RadiusClient&) = default;
};

class RadiusServer {
public:
    RadiusServer() = default;
    RadiusServer(const kest::net::utils::IPAddress& address, std::string name, int port, RADIUS_SERVER_TYPE type);

    virtual std::string DumpSetting() const = 0;

    // "auth", "acct"; another value logs and gives "".
    std::string ServerTypeToString(RADIUS_SERVER_TYPE type) const;

    kest::net::utils::IPAddress address;  // listening address
    std::string name;                     // also its site file name
    int port = 0;
    RADIUS_SERVER_TYPE type = AUTH;

protected:
    ~RadiusServer() = default;
    RadiusServer(const RadiusServer&) = default;
    RadiusServer& operator=(const RadiusServer&) = default;
};

class RadiusProxyServer : public RadiusServer {
public:
    RadiusProxyServer() = default;
    RadiusProxyServer(const kest::net::utils::IPAddress& address, std::string name, int port, RADIUS_SERVER_TYPE type,
                      const std::string& realm);

    std::string realm;  // every request is proxied to it

protected:
    ~RadiusProxyServer() = default;
    RadiusProxyServer(const RadiusProxyServer&) = default;
    RadiusProxyServer& operator=(const RadiusProxyServer&) = default;
};

}  // namespace KEST::MESH::SDK::Radius
