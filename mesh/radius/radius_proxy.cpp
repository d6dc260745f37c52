/*
 * Keeps the proxy's home servers and realms and admits new ones, refusing duplicate names so that
 * the written proxy.conf has one block per name.
 */
#include "kestmesh/radius/radius_proxy.hpp"

#include <syslog.h>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Radius {

using kest::net::utils::IPAddress;

RadiusProxyHomeServer::RadiusProxyHomeServer(int port, const std::string& secret, const std::string& name,
                                             const IPAddress& address, RADIUS_SERVER_TYPE type)
    : port(port), secret(secret), name(name), address(address), type(type)
{
    // One address, one text: equal addresses must compare equal in AddTarget.
    if (IPAddress::CheckIPType(address.ToString()) == 2) {
        // CheckIPType 2 is the IPv6 case; the stored address is replaced by its normalised text.
        this->address = IPAddress::NormalizeIPv6(address.ToString());
    }
}

std::string RadiusProxyHomeServer::ServerTypeToString(RADIUS_SERVER_TYPE type) const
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

RadiusProxyRealm::RadiusProxyRealm(const std::string& name) : name(name) {}

// A target with the same port and address as a listed server is not added: used points to the
// listed one and 0 is returned, whatever its name. A new server whose name is taken gives -1 and
// leaves used unchanged. Servers are checked in list order, so a name clash met before an address
// match refuses the target.
int RadiusProxy::AddTarget(const std::shared_ptr<RadiusProxyHomeServer>& target,
                           std::shared_ptr<RadiusProxyHomeServer>& used)
{
    for (const auto& present : homeServers) {
        if (present->port == target->port && present->address == target->address) {
            used = present;
            return 0;
        }
        if (present->name == target->name) {
            syslog(LOG_ERR, "%s:%d Can not accept homeServer with duplicate name [%s]", KEST_SRC, __LINE__,
                   target->name.c_str());
            return -1;
        }
    }
    homeServers.push_back(target);
    used = target;
    return 0;
}

int RadiusProxy::AddRealm(const std::shared_ptr<RadiusProxyRealm>& realm)
{
    // Realm names must be unique; on the first clash the call returns -1 and the realm is not
    // added.
    for (const auto& present : realms) {
        if (present->name == realm->name) {
            syslog(LOG_ERR, "%s:%d Duplicate realm name [%s]", KEST_SRC, __LINE__, realm->name.c_str());
            return -1;
        }
    }
    realms.push_back(realm);
    return 0;
}

}  // namespace KEST::MESH::SDK::Radius
