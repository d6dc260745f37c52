#include "kestmesh/radius/mesh_radius.hpp"

#include <syslog.h>

#include <exception>
#include <memory>
#include <set>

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

int MeshRadiusProxyService::ConfigureAndStart(const std::string& interfaceName,
                                              const std::vector<RadiusProxyServerInfo>& servers,
                                              const std::vector<RadiusProxyClientInfo>& clients)
{
    if (service.PurgeClient() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to purge all previous client", KEST_SRC, __LINE__);
        return -1;
    }
    for (const RadiusProxyClientInfo& info : clients) {
        if (AddClients(interfaceName, info) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to add clients on [%s]", KEST_SRC, __LINE__, info.name.c_str());
        }
    }
    bool changed = false;
    if (SetRadiusProxy(interfaceName, servers, changed) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to generate radius proxy setting", KEST_SRC, __LINE__);
        return -1;
    }
    // A running server keeps its old configuration until restarted; a
    // stopped one cannot be restarted, so it is started.
    if (changed && service.RestartRadiusd() < 0 && service.StartRadiusd() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to start radiusd upstart job", KEST_SRC, __LINE__);
        return -1;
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
        const MeshRadiusProxyAuthServer site(IPAddress("::"), interfaceName, port, realmName);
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
