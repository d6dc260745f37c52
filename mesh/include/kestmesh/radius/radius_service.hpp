#pragma once
// Edits a RADIUS server's configuration folder (FreeRADIUS layout) and runs
// its upstart job. Files of this service: <confDir>/<client>.conf listed in
// clients.conf by "$INCLUDE <confDir>/<client>.conf" lines,
// sites-available/<site> linked from sites-enabled/<site>, and proxy.conf.
// Every other line and file belongs to the server and is left alone.
//
// Files are replaced atomically with mode 0640, owned by root and the group
// of confDir (the server's), since client files and proxy.conf hold secrets.
// Records whose names, addresses or secrets cannot be written safely are
// refused (see radius_text.hpp). Results: 0, or -1 with a LOG_ERR line.

#include <string>

#include "kestmesh/radius/radius_base.hpp"
#include "kestmesh/radius/radius_proxy.hpp"
#include "kestmesh/utils/mutex.hpp"

namespace KEST::MESH::SDK::Radius {

class RadiusService {
public:
    // Creates confDir (one level) when missing.
    RadiusService(const std::string& confDir, const std::string& upstartJob);
    RadiusService(const RadiusService& other);
    RadiusService& operator=(const RadiusService& other);
    virtual ~RadiusService() = default;

    // Writes the client's file and lists it in clients.conf once.
    int AddClient(const RadiusClient& client);
    // Deletes the client's file and its include line.
    int DelClient(const std::string& name);
    // Deletes every client file this service listed in clients.conf and
    // those lines. clients.conf must exist.
    int PurgeClient();
    // Writes sites-available/<name> and (re)links sites-enabled/<name>.
    int AddSite(const RadiusServer& server);
    // Deletes the link, then the site file.
    int DelSite(const std::string& name);
    // Whether sites-enabled/<name> is present (the server loads only those).
    bool IsSiteEnabled(const std::string& name) const;
    int AddProxy(const RadiusProxy& proxy);
    // Leaves proxy.conf empty.
    int DelProxy();

    // "/sbin/start|stop|restart <job>": 0 only when the command succeeded.
    int StartRadiusd();
    int StopRadiusd();
    int RestartRadiusd();

    // Whether the job runs, by "/sbin/status <job>": 1 when its goal is start
    // ("<job> start/running, process N"), 0 when stopped, -1 when that cannot
    // be told (logged).
    int GetRadiusdState() const;

    // Has the server itself check the whole folder without starting
    // ("<server> -XC -d <confDir>", the server being the first of
    // kServerPrograms installed): 0 when it accepts the configuration, -1
    // (logged) when it refuses it, 1 (logged) when no server program is
    // installed to ask.
    int CheckConfiguration() const;
    static constexpr const char* kServerPrograms[] = {"/usr/sbin/radiusd", "/usr/sbin/freeradius"};

    const std::string& GetConfDir() const { return confDir; }

private:
    int AddClientImpl(const RadiusClient& client);
    int DelClientImpl(const std::string& name);
    int PurgeClientImpl();
    int AddSiteImpl(const RadiusServer& server);
    int DelSiteImpl(const std::string& name);
    int AddProxyImpl(const RadiusProxy& proxy);
    int DelProxyImpl();
    int RunJob(const char* command) const;
    // The client file named by one clients.conf line, or "" (logged) when the
    // line is no include line.
    std::string ParseIncludeStr(const std::string& line) const;
    std::string GetSiteAvailableFilePath(const std::string& name) const;
    std::string GetSiteEnabledLinkPath(const std::string& name) const;
    std::string ClientFilePath(const std::string& name) const;
    // Atomic replacement with the folder's group and mode 0640.
    bool WriteConfigFile(const std::string& path, const std::string& text) const;

    std::string confDir;
    std::string upstartJob;
    mutable Mutex mutex;
};

}  // namespace KEST::MESH::SDK::Radius
