/*
 * Holds the base constructors for RADIUS clients and servers, and turns a server type into the
 * word used in configuration text.
 */
#include "kestmesh/radius/radius_base.hpp"

#include <syslog.h>

#include <utility>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Radius {

RadiusClient::RadiusClient(const std::string& name, const std::string& secret,
                           const kest::net::utils::IPAddress& address)
    : name(name), secret(secret), address(address)
{
}

RadiusServer::RadiusServer(const kest::net::utils::IPAddress& address, std::string name, int port,
                           RADIUS_SERVER_TYPE type)
    : address(address), name(std::move(name)), port(port), type(type)
{
}

// Only AUTH and ACCT have a word. Any other value is logged and gives "", which leaves the type
// empty in the written block.
std::string RadiusServer::ServerTypeToString(RADIUS_SERVER_TYPE type) const
{
    switch (type) {
    case AUTH:
        return "auth";
    case ACCT:
        return "acct";
    }
    syslog(LOG_ERR, "%s:%d Type not implemented", KEST_SRC, __LINE__);
    return "";
}

// realm is kept for the proxy subclasses; they write it quoted, and RadiusService checks it with
// Text::IsSafeValue.
RadiusProxyServer::RadiusProxyServer(const kest::net::utils::IPAddress& address, std::string name, int port,
                                     RADIUS_SERVER_TYPE type, const std::string& realm)
    : RadiusServer(address, std::move(name), port, type), realm(realm)
{
}

}  // namespace KEST::MESH::SDK::Radius
