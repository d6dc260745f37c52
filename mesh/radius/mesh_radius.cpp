#include "kestmesh/radius/mesh_radius.hpp"

#include <syslog.h>

#include <exception>
#include <fstream>
#include <memory>
#include <set>

#include "folder_snapshot.hpp"
#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/radius/mesh_radius_proxy.hpp"
#include "kestmesh/radius/radius_text.hpp"
#include "kestwifi/radio_utils.hpp"
#include "kestwifi/wifi_utils.hpp"

namespace KEST::MESH::SDK::Radius {

using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::RadioUtils;
using KEST::Wifi::Util::WifiUtils;
using kest::net::utils::IPAddress;

namespace {

// Band numbers of the table's columns: SmartConnect, 2.4 GHz, first and
// second 5 GHz radio of a tri-band unit. The single 5 GHz radio (2) has no
// port of its own.
constexpr int kBands[] = {0, 1, 3, 4};

std::map<std::pair<int, RadioFrequency>, int> MakePortMap()
{
    std::map<std::pair<int, RadioFrequency>, int> ports;
    for (int index = 0; index <= 4; ++index) {
        // 7783 and 7784 belong to the wired scan.
        const int first = index == 0 ? 7779 : 7785 + 4 * (index - 1);
        for (int column = 0; column < 4; ++column) {
            ports[{index, static_cast<RadioFrequency>(kBands[column])}] = first + column;
        }
    }
    return ports;
}

std::string RealmName(const RadiusProxyServerInfo& info)
{
    return RadioUtils::GetStrRadioName(info.band) + "_" + std::to_string(info.networkIndex);
}

}  // namespace

const std::map<std::pair<int, RadioFrequency>, int> MeshRadius::_portMap = MakePortMap();

int MeshRadius::GetRadiusProxyPort(int networkIndex, RadioFrequency band)
{
    const auto found = _portMap.find({networkIndex, band});
    if (found == _portMap.end()) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Invalid argument [" + std::to_string(networkIndex) +
                                                                  "][" + RadioUtils::GetStrRadioName(band) + "]");
    }
    return found->second;
}

std::string MeshRadius::GetRadiusProxyClientSecret(const std::string& first, const std::string& second)
{
    return first + second;
}

MeshRadiusProxyService::MeshRadiusProxyService(const RadiusService& service) : service(service) {}

std::vector<std::string> MeshRadiusProxyService::PathsTouched(const std::vector<RadiusProxyClientInfo>& clients) const
{
    const std::string dir = service.GetConfDir() + "/";
    std::vector<std::string> paths{dir + "clients.conf", dir + "proxy.conf"};
    // The client files listed now (the purge deletes them) and those the new
    // nodes get.
    std::ifstream list(dir + "clients.conf");
    for (std::string line; std::getline(list, line);) {
        const std::size_t at = line.find("$INCLUDE ");
        if (at == std::string::npos) continue;
        const std::string path = line.substr(at + 9);
        if (path.rfind(dir, 0) == 0 && path.find('/', dir.size()) == std::string::npos) paths.push_back(path);
    }
    for (const RadiusProxyClientInfo& info : clients) {
        for (const IPAddress& address : info.addresses) {
            // A name the service refuses is never written, and is no path
            // to remember either.
            const std::string name = info.name + "_" + address.ToString();
            if (Text::IsSafeName(name)) paths.push_back(dir + name + ".conf");
        }
    }
    for (const auto& [key, port] : MeshRadius::_portMap) {
        const std::string site = RadioUtils::GetStrRadioName(key.second) + "_" + std::to_string(key.first) + "_" +
                                 std::to_string(port);
        paths.push_back(dir + "sites-available/" + site);
        paths.push_back(dir + "sites-enabled/" + site);
    }
    return paths;
}

int MeshRadiusProxyService::ConfigureAndStart(const std::string& interfaceName,
                                              const std::vector<RadiusProxyServerInfo>& servers,
                                              const std::vector<RadiusProxyClientInfo>& clients)
{
    // What the folder holds now is what the server runs (or will run at its
    // next start): a change that fails part-way, or that the server refuses,
    // is taken back, so a half-written or refused configuration never
    // replaces a working one.
    FolderSnapshot previous;
    previous.Take(PathsTouched(clients));
    const auto fail = [&previous]() {
        if (!previous.Restore()) {
            syslog(LOG_ERR, "%s:%d Fail to restore the previous radius configuration", KEST_SRC, __LINE__);
        }
        return -1;
    };

    if (service.PurgeClient() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to purge all previous client", KEST_SRC, __LINE__);
        return -1;
    }
    for (const RadiusProxyClientInfo& info : clients) {
        if (AddClients(interfaceName, info) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to add clients on [%s]", KEST_SRC, __LINE__, info.name.c_str());
        }
    }
    bool ipv4Nodes = false;
    for (const RadiusProxyClientInfo& info : clients) {
        for (const IPAddress& address : info.addresses) ipv4Nodes |= IPAddress::CheckIPType(address.ToString()) == 1;
    }
    bool changed = false;
    if (WriteProxy(interfaceName, servers, ipv4Nodes, changed) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to generate radius proxy setting", KEST_SRC, __LINE__);
        return fail();
    }
    if (!changed) {
        // No network uses RADIUS any more: a server still running would keep
        // answering on the old ports.
        if (service.GetRadiusdState() != 0 && service.StopRadiusd() < 0 && service.GetRadiusdState() == 1) {
            syslog(LOG_ERR, "%s:%d Fail to stop radiusd upstart job", KEST_SRC, __LINE__);
            return -1;
        }
        return 0;
    }
    if (service.CheckConfiguration() < 0) {
        syslog(LOG_ERR, "%s:%d Radius configuration refused, previous one kept", KEST_SRC, __LINE__);
        return fail();
    }
    // A running server keeps its old configuration until restarted; a
    // stopped one cannot be restarted, so it is started.
    if (service.RestartRadiusd() < 0 && service.StartRadiusd() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to start radiusd upstart job", KEST_SRC, __LINE__);
        return fail();
    }
    if (service.GetRadiusdState() == 0) {
        syslog(LOG_ERR, "%s:%d radiusd upstart job did not come up", KEST_SRC, __LINE__);
        return fail();
    }
    return 0;
}

int MeshRadiusProxyService::AddClients(const std::string& interfaceName, const RadiusProxyClientInfo& info)
{
    const std::string secret = MeshRadius::GetRadiusProxyClientSecret(info.name, info.secretSuffix);
    for (const IPAddress& address : info.addresses) {
        const std::string name = info.name + "_" + address.ToString();
        const MeshRadiusProxyClient client(name, secret, address, interfaceName);
        if (service.AddClient(client) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to add id [%s] radius client conf", KEST_SRC, __LINE__, name.c_str());
            return -1;
        }
    }
    return 0;
}

int MeshRadiusProxyService::SetRadiusProxy(const std::string& interfaceName,
                                           const std::vector<RadiusProxyServerInfo>& servers, bool& changed)
{
    return WriteProxy(interfaceName, servers, false, changed);
}

int MeshRadiusProxyService::WriteProxy(const std::string& interfaceName,
                                       const std::vector<RadiusProxyServerInfo>& servers, bool ipv4Nodes,
                                       bool& changed)
{
    changed = false;
    MeshRadiusProxy proxy;
    std::set<std::string> sites;
    for (const RadiusProxyServerInfo& info : servers) {
        const std::string realmName = RealmName(info);
        if (!WifiUtils::IsRadius(info.securityMode)) continue;

        auto home = std::make_shared<MeshRadiusProxyAuthHomeServer>(info.serverPort, info.secret,
                                                                    IPAddress(info.serverAddress));
        changed = true;
        std::shared_ptr<RadiusProxyHomeServer> used;
        if (proxy.AddTarget(home, used) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to add [%s] home server to proxy setting", KEST_SRC, __LINE__,
                   realmName.c_str());
            return -1;
        }
        if (proxy.AddRealm(std::make_shared<MeshRadiusProxyAuthRealm>(realmName, used->name)) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to add [%s] realm to proxy setting", KEST_SRC, __LINE__, realmName.c_str());
            return -1;
        }
        int port = 0;
        try {
            port = MeshRadius::GetRadiusProxyPort(info.networkIndex, info.band);
        } catch (const std::exception&) {
            syslog(LOG_ERR, "%s:%d Fail to get radius proxy port for [%s]", KEST_SRC, __LINE__, realmName.c_str());
            return -1;
        }
        MeshRadiusProxyAuthServer site(IPAddress("::"), interfaceName, port, realmName);
        site.ipv4Listen = ipv4Nodes;
        if (service.AddSite(site) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to add Radius site for [%s]", KEST_SRC, __LINE__, realmName.c_str());
            return -1;
        }
        sites.insert(site.name);
    }
    if (service.AddProxy(proxy) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to generate Radius proxy setting conf", KEST_SRC, __LINE__);
        return -1;
    }
    // A network that no longer uses RADIUS (or is gone) must stop listening:
    // its site would proxy to a realm that proxy.conf no longer defines.
    for (const auto& [key, port] : MeshRadius::_portMap) {
        const std::string name = RadioUtils::GetStrRadioName(key.second) + "_" + std::to_string(key.first) + "_" +
                                 std::to_string(port);
        if (sites.count(name) == 0 && service.IsSiteEnabled(name) && service.DelSite(name) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to remove Radius site [%s]", KEST_SRC, __LINE__, name.c_str());
        }
    }
    return 0;
}

int MeshRadiusProxyService::Stop()
{
    return service.StopRadiusd();
}

}  // namespace KEST::MESH::SDK::Radius
