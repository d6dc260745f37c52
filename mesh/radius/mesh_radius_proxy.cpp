/*
 * Renders mesh proxy records as FreeRADIUS configuration text: a client block, a virtual server
 * that listens on one address and port and proxies every request to a realm, a home server, and a
 * realm with a one-server fail-over pool. Each DumpSetting builds its block in a string stream
 * from fields set by its constructor. Secrets and realms go through Text::Quote, while names and
 * addresses are written bare, so RadiusService checks them before writing.
 * MeshRadiusProxy::DumpSetting joins the proxy header, the home servers and the realms into one
 * proxy.conf text.
 */
#include "kestmesh/radius/mesh_radius_proxy.hpp"

#include <sstream>

#include "kestmesh/radius/radius_text.hpp"

namespace KEST::MESH::SDK::Radius {

using kest::net::utils::IPAddress;

namespace {

// FreeRADIUS takes an address by its family: "ipv6addr" refuses an IPv4
// address (and the whole configuration with it), so an IPv4 node or listen
// address is written as "ipaddr". IPv6 link-local addresses carry the zone of
// the interface the server talks on.
std::string AddressLine(const IPAddress& address, const std::string& interfaceName)
{
    // CheckIPType returning 1 is the IPv4 case; any other result, including an unrecognised
    // address, falls through to the ipv6addr form.
    if (IPAddress::CheckIPType(address.ToString()) == 1) return "ipaddr = " + address.ToString();
    return "ipv6addr = " + IPAddress::AppendIPv6LinkLocalIndex(address.ToString(), interfaceName);
}

}  // namespace

MeshRadiusProxyClient::MeshRadiusProxyClient(const std::string& name, const std::string& secret,
                                             const IPAddress& address, const std::string& interfaceName)
    : RadiusClient(name, secret, address), interfaceName(interfaceName)
{
}

std::string MeshRadiusProxyClient::DumpSetting() const
{
    std::ostringstream out;
    // The secret is quoted so that a quote inside it is escaped instead of ending the value.
    out << "client " << name << " {\n"
        << "\t" << AddressLine(address, interfaceName) << "\n"
        << "\tproto = *\n"
        << "\tsecret = " << Text::Quote(secret) << "\n"
        // Without it a request can be forged by anyone who sees one answer.
        << "\trequire_message_authenticator = yes\n"
        << "\tnas_type = other\n"
        << "}\n";
    return out.str();
}

MeshRadiusProxyAuthServer::MeshRadiusProxyAuthServer(const IPAddress& address, const std::string& interfaceName,
                                                     int port, const std::string& realm)
    : RadiusProxyServer(address, "", port, AUTH, realm), interfaceName(interfaceName)
{
    // The base gets an empty name, which is replaced once the realm is known: realm "mesh" on port
    // 1812 gives "mesh_1812", which is also the name of its site file.
    name = realm + "_" + std::to_string(port);
}

std::string MeshRadiusProxyAuthServer::DumpSetting() const
{
    std::ostringstream out;
    const auto listen = [&](const std::string& addressLine) {
        out << "\tlisten {\n"
            << "\t\ttype = " << ServerTypeToString(type) << "\n"
            << "\t\t" << addressLine << "\n"
            << "\t\tport = " << port << "\n"
            << "\t\tlimit {\n"
            << "\t\t\tmax_connections = 16\n"
            << "\t\t\tlifetime = 0\n"
            << "\t\t\tidle_timeout = 30\n"
            << "\t\t}\n"
            << "\t}\n";
    };
    out << "server " << name << " {\n";
    listen(AddressLine(address, interfaceName));
    // With ipv4Listen set, a second listen section with the same type and port accepts on every
    // IPv4 address as well as the given one.
    if (ipv4Listen) listen("ipaddr = *");
    // authorize sets Proxy-To-Realm unconditionally, so every request this server receives is
    // proxied to the realm; post-proxy runs eap on the answer.
    out << "\tauthorize {\n"
        << "\t\tupdate control {\n"
        << "\t\t\t&Proxy-To-Realm := " << Text::Quote(realm) << "\n"
        << "\t\t}\n"
        << "\t}\n"
        << "\tauthenticate {\n"
        << "\t\tAuth-Type PAP {\n"
        << "\t\t\tpap\n"
        << "\t\t}\n"
        << "\t\tAuth-Type CHAP {\n"
        << "\t\t\tchap\n"
        << "\t\t}\n"
        << "\t\tAuth-Type MS-CHAP {\n"
        << "\t\t\tmschap\n"
        << "\t\t}\n"
        << "\t\tmschap\n"
        << "\t\teap\n"
        << "\t}\n"
        << "\tpost-proxy {\n"
        << "\t\teap\n"
        << "\t}\n"
        << "}\n";
    return out.str();
}

MeshRadiusProxyAuthHomeServer::MeshRadiusProxyAuthHomeServer(int port, const std::string& secret,
                                                             const IPAddress& address)
    : RadiusProxyHomeServer(port, secret, "", address, AUTH)
{
    name = address.ToString() + "_" + std::to_string(port);
}

std::string MeshRadiusProxyAuthHomeServer::DumpSetting() const
{
    std::ostringstream out;
    out << "home_server " << name << " {\n"
        << "\ttype = " << ServerTypeToString(type) << "\n"
        << "\tipaddr = " << address.ToString() << "\n"
        << "\tport = " << port << "\n"
        << "\tsecret = " << Text::Quote(secret) << "\n"
        << "\tzombie_period = 120\n"
        << "\trevive_interval = 60\n"
        << "\tstatus_check = none\n"
        << "\tmax_outstanding = 65536\n"
        << "\tcoa {\n"
        << "\t\tirt = 2\n"
        << "\t\tmrt = 16\n"
        << "\t\tmrc = 5\n"
        << "\t\tmrd = 30\n"
        << "\t}\n"
        << "\tlimit {\n"
        << "\t\tmax_connections = 16\n"
        << "\t\tmax_requests = 0\n"
        << "\t\tlifetime = 0\n"
        << "\t\tidle_timeout = 0\n"
        << "\t}\n"
        << "}\n";
    return out.str();
}

// homeServerName must name a home server written into the same proxy.conf, because the pool refers
// to it by that name.
MeshRadiusProxyAuthRealm::MeshRadiusProxyAuthRealm(const std::string& name, const std::string& homeServerName)
    : RadiusProxyRealm(name), homeServerName(homeServerName)
{
}

std::string MeshRadiusProxyAuthRealm::DumpSetting() const
{
    // The pool takes its name from the realm: realm "mesh" uses pool "mesh_pool", which the
    // realm's auth_pool line then names.
    const std::string pool = name + "_pool";
    std::ostringstream out;
    // nostrip keeps the realm part in the user name when the request is forwarded.
    out << "home_server_pool " << pool << " {\n"
        << "\ttype = fail-over\n"
        << "\thome_server = " << homeServerName << "\n"
        << "}\n"
        << "realm " << name << " {\n"
        << "\tauth_pool = " << pool << "\n"
        << "\tnostrip\n"
        << "}\n";
    return out.str();
}

std::string MeshRadiusProxy::DumpSetting() const
{
    // default_fallback = no keeps requests for an unknown realm from going to a DEFAULT realm.
    std::string out = "proxy server {\n\tdefault_fallback = no\n}\n";
    for (const auto& server : homeServers) out += server->DumpSetting();
    for (const auto& realm : realms) out += realm->DumpSetting();
    return out;
}

}  // namespace KEST::MESH::SDK::Radius
