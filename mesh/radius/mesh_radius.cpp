#include "kestmesh/radius/mesh_radius.hpp"

#include <sys/socket.h>
#include <syslog.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "folder_snapshot.hpp"
#include "listen_watch.hpp"
#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/radius/mesh_radius_proxy.hpp"
#include "kestmesh/radius/radius_text.hpp"
#include "kestmesh/utils/time.hpp"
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

// The site of one row of the port table: "<band text>_<index>_<port>".
std::string SiteName(const std::pair<int, RadioFrequency>& key, int port)
{
    return RadioUtils::GetStrRadioName(key.second) + "_" + std::to_string(key.first) + "_" + std::to_string(port);
}

// Every site listens on "::" at its port, and on the port's IPv4 side too
// when some node talks to the server over IPv4.
std::vector<UdpEndpoint> SiteEndpoints(const std::vector<int>& ports, bool ipv4)
{
    std::vector<UdpEndpoint> endpoints;
    for (int port : ports) {
        endpoints.push_back({AF_INET6, port});
        if (ipv4) endpoints.push_back({AF_INET, port});
    }
    return endpoints;
}

// Where the sites enabled now listen.
std::vector<UdpEndpoint> EnabledSiteEndpoints(const RadiusService& service)
{
    std::vector<UdpEndpoint> endpoints;
    for (const auto& [key, port] : MeshRadius::_portMap) {
        const std::string name = SiteName(key, port);
        if (!service.IsSiteEnabled(name)) continue;
        std::ifstream site(service.GetConfDir() + "/sites-available/" + name);
        const std::string text((std::istreambuf_iterator<char>(site)), std::istreambuf_iterator<char>());
        const auto more = SiteEndpoints({port}, text.find("\t\tipaddr = *\n") != std::string::npos);
        endpoints.insert(endpoints.end(), more.begin(), more.end());
    }
    return endpoints;
}

// How long a started server gets to listen on its ports: a plain upstart job
// reports started as soon as the process is spawned, before the server has
// read its configuration and bound its sockets.
constexpr unsigned int kServeWaitMs = 10000;
constexpr unsigned int kServePollMs = 100;
// The server binds its listeners one after another and exits at the first
// that fails (a stock port held by another program, say): ours may all be
// seen bound a moment before it goes. They count once they are still there
// this long after they were first all seen.
constexpr unsigned int kServeSettleMs = 500;

// Waits (on the kit's clock) until the job runs and a socket opened since the
// watch was made listens on each of its endpoints, the job is no longer
// running, or kServeWaitMs have passed. "" when served, else why not, for a
// log line.
std::string WaitUntilServed(const RadiusService& service, const ListenWatch& watch)
{
    timespec start{};
    const bool clock = Time::MakeTimestamp(start) == 0;
    bool askState = true;
    bool settled = false;
    // The rounds bound the wait too, should the clock fail.
    for (unsigned int round = 0;; ++round) {
        if (askState) {
            const int state = service.GetRadiusdState();
            if (state == 0) return "its upstart job is not running";
            // A state that cannot be told (logged once) is not asked again:
            // the ports alone decide.
            askState = state == 1;
        }
        const std::vector<UdpEndpoint> missing = watch.Missing();
        if (missing.empty()) {
            if (settled) return "";
            // Seen once: look again after the settle time (the job's state
            // is asked again then too).
            Time::SleepMilliseconds(kServeSettleMs);
            settled = true;
            continue;
        }
        settled = false;
        if ((clock && Time::IsTimeoutMS(start, kServeWaitMs)) || round >= kServeWaitMs / kServePollMs) {
            return "nothing new listens on " + EndpointText(missing.front());
        }
        Time::SleepMilliseconds(kServePollMs);
    }
}

// Starts the job on the configuration the folder holds again, after a new
// one could not be served, and checks that it serves once more.
void ServeAgain(RadiusService& service, const std::vector<UdpEndpoint>& endpoints)
{
    const ListenWatch watch(endpoints);
    if (service.RestartRadiusd() < 0 && service.StartRadiusd() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to start the previous radius configuration again", KEST_SRC, __LINE__);
        return;
    }
    const std::string unserved = WaitUntilServed(service, watch);
    if (!unserved.empty()) {
        syslog(LOG_ERR, "%s:%d radiusd does not serve the previous radius configuration again: %s", KEST_SRC,
               __LINE__, unserved.c_str());
        return;
    }
    syslog(LOG_INFO, "%s:%d radiusd serves the previous radius configuration again", KEST_SRC, __LINE__);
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
        const std::string site = SiteName(key, port);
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
    // next start): a change that fails part-way, or that the server refuses
    // or cannot serve, is taken back, so a half-written or dead configuration
    // never replaces a working one.
    FolderSnapshot previous;
    previous.Take(PathsTouched(clients));
    const std::vector<UdpEndpoint> previousEndpoints = EnabledSiteEndpoints(service);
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
    std::vector<int> ports;
    if (WriteProxy(interfaceName, servers, ipv4Nodes, changed, ports) < 0) {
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

    // The check cannot see a port that another program holds: only a server
    // that listens on every port of the new sites serves it. Failing that,
    // the server that ran before the call must run again, or every
    // enterprise network of the mesh stops authenticating.
    const int stateBefore = service.GetRadiusdState();
    const bool wasRunning = stateBefore == 1 || (stateBefore < 0 && !previousEndpoints.empty());
    const auto takeBack = [&]() {
        fail();
        if (wasRunning) {
            ServeAgain(service, previousEndpoints);
        } else if (service.GetRadiusdState() != 0 && service.StopRadiusd() < 0) {
            syslog(LOG_ERR, "%s:%d Fail to stop radiusd upstart job", KEST_SRC, __LINE__);
        }
        return -1;
    };
    const ListenWatch watch(SiteEndpoints(ports, ipv4Nodes));
    // A running server keeps its old configuration until restarted; a
    // stopped one cannot be restarted, so it is started.
    if (service.RestartRadiusd() < 0 && service.StartRadiusd() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to start radiusd upstart job", KEST_SRC, __LINE__);
        return takeBack();
    }
    const std::string unserved = WaitUntilServed(service, watch);
    if (!unserved.empty()) {
        syslog(LOG_ERR, "%s:%d radiusd does not serve the new radius configuration: %s", KEST_SRC, __LINE__,
               unserved.c_str());
        return takeBack();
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
    std::vector<int> ports;
    return WriteProxy(interfaceName, servers, false, changed, ports);
}

int MeshRadiusProxyService::WriteProxy(const std::string& interfaceName,
                                       const std::vector<RadiusProxyServerInfo>& servers, bool ipv4Nodes,
                                       bool& changed, std::vector<int>& ports)
{
    changed = false;
    ports.clear();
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
        ports.push_back(port);
    }
    if (service.AddProxy(proxy) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to generate Radius proxy setting conf", KEST_SRC, __LINE__);
        return -1;
    }
    // A network that no longer uses RADIUS (or is gone) must stop listening:
    // its site would proxy to a realm that proxy.conf no longer defines.
    for (const auto& [key, port] : MeshRadius::_portMap) {
        const std::string name = SiteName(key, port);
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
