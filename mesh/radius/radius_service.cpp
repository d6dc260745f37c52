/*
 * Keeps a FreeRADIUS configuration directory in step with the clients, virtual servers and proxy
 * records handed to it, and drives the server's upstart job. Each public change takes the service
 * mutex and calls its Impl. The Impl checks the record with the Text rules, writes its file
 * through WriteConfigFile and then links it in. A client file is listed by an $INCLUDE line in
 * clients.conf, a site file gets a symbolic link in sites-enabled, and proxy records fill
 * proxy.conf. Job control runs /sbin programs with the job name.
 */
#include "kestmesh/radius/radius_service.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <vector>

#include "kest/src_path.hpp"
#include "kestcore/exec.h"
#include "kestcore/file_line.h"
#include "kestmesh/radius/mesh_radius_proxy.hpp"
#include "kestmesh/radius/radius_text.hpp"

extern char** environ;

namespace KEST::MESH::SDK::Radius {

namespace {

// Every clients.conf line this service writes is exactly this prefix followed by the client file
// path; PurgeClientImpl only deletes files named by such lines.
const std::string kInclude = "$INCLUDE ";
const char* const kStatusProgram = "/sbin/status";

// Checks what a record would write bare into a file; logs the first problem
// by field name, never by value (it may be a secret).
bool Refuse(const char* what, const std::string& record)
{
    syslog(LOG_ERR, "%s:%d Refusing RADIUS record [%s]: unsafe %s", KEST_SRC, __LINE__, record.c_str(), what);
    return false;
}

std::string Printable(const std::string& name)
{
    // A name that fails IsSafeName is logged by its size only: a 40-byte name holding a space
    // shows as "(40 bytes)".
    return Text::IsSafeName(name) ? name : "(" + std::to_string(name.size()) + " bytes)";
}

bool CheckClient(const RadiusClient& client)
{
    const std::string id = Printable(client.name);
    if (!Text::IsSafeName(client.name)) return Refuse("name", id);
    if (!Text::IsSafeValue(client.secret)) return Refuse("secret", id);
    if (!Text::IsAddress(client.address.ToString())) return Refuse("address", id);
    const auto* mesh = dynamic_cast<const MeshRadiusProxyClient*>(&client);
    if (mesh != nullptr && !mesh->interfaceName.empty() && !Text::IsSafeInterfaceName(mesh->interfaceName)) {
        return Refuse("interface name", id);
    }
    return true;
}

bool CheckServer(const RadiusServer& server)
{
    const std::string id = Printable(server.name);
    if (!Text::IsSafeName(server.name)) return Refuse("name", id);
    if (!Text::IsAddress(server.address.ToString())) return Refuse("address", id);
    const auto* proxy = dynamic_cast<const RadiusProxyServer*>(&server);
    if (proxy != nullptr && !Text::IsSafeValue(proxy->realm)) return Refuse("realm", id);
    const auto* mesh = dynamic_cast<const MeshRadiusProxyAuthServer*>(&server);
    if (mesh != nullptr && !mesh->interfaceName.empty() && !Text::IsSafeInterfaceName(mesh->interfaceName)) {
        return Refuse("interface name", id);
    }
    return true;
}

// Every home server and every realm must pass. The first failure refuses the whole proxy, so
// proxy.conf is written whole or not at all.
bool CheckProxy(const RadiusProxy& proxy)
{
    for (const auto& home : proxy.homeServers) {
        const std::string id = Printable(home->name);
        if (!Text::IsSafeName(home->name)) return Refuse("name", id);
        if (!Text::IsSafeValue(home->secret)) return Refuse("secret", id);
        if (!Text::IsAddress(home->address.ToString())) return Refuse("address", id);
    }
    for (const auto& realm : proxy.realms) {
        const std::string id = Printable(realm->name);
        if (!Text::IsSafeName(realm->name)) return Refuse("name", id);
        const auto* mesh = dynamic_cast<const MeshRadiusProxyAuthRealm*>(realm.get());
        if (mesh != nullptr && !Text::IsSafeName(mesh->homeServerName)) return Refuse("home server name", id);
    }
    return true;
}

}  // namespace

// create_directory makes only the last path component. A failure, such as a missing parent, is
// logged and the service is built anyway, so later writes fail instead.
RadiusService::RadiusService(const std::string& confDir, const std::string& upstartJob)
    : confDir(confDir), upstartJob(upstartJob)
{
    try {
        boost::filesystem::create_directory(confDir);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Exception: %s", KEST_SRC, __LINE__, e.what());
    }
}

RadiusService::RadiusService(const RadiusService& other)
{
    *this = other;
}

// Only confDir and upstartJob are copied, under the other service's lock, and this object keeps
// its own mutex. The copy is made even when that lock fails.
RadiusService& RadiusService::operator=(const RadiusService& other)
{
    if (this == &other) return *this;
    const bool locked = other.mutex.Lock();
    if (!locked) syslog(LOG_ERR, "%s:%d Fail to lock mutex during copy constructor", KEST_SRC, __LINE__);
    confDir = other.confDir;
    upstartJob = other.upstartJob;
    if (locked && !other.mutex.Unlock()) {
        syslog(LOG_ERR, "%s:%d Fail to unlock mutex during copy constructor", KEST_SRC, __LINE__);
    }
    return *this;
}

int RadiusService::AddClient(const RadiusClient& client)
{
    int result = -1;
    // result stays -1 unless RunWithLock runs the lambda, so in that case the caller sees a failed
    // call.
    RunWithLock(mutex, [&] { result = AddClientImpl(client); });
    return result;
}

int RadiusService::DelClient(const std::string& name)
{
    int result = -1;
    RunWithLock(mutex, [&] { result = DelClientImpl(name); });
    return result;
}

int RadiusService::PurgeClient()
{
    int result = -1;
    RunWithLock(mutex, [&] { result = PurgeClientImpl(); });
    return result;
}

int RadiusService::AddSite(const RadiusServer& server)
{
    int result = -1;
    RunWithLock(mutex, [&] { result = AddSiteImpl(server); });
    return result;
}

int RadiusService::DelSite(const std::string& name)
{
    int result = -1;
    RunWithLock(mutex, [&] { result = DelSiteImpl(name); });
    return result;
}

int RadiusService::AddProxy(const RadiusProxy& proxy)
{
    int result = -1;
    RunWithLock(mutex, [&] { result = AddProxyImpl(proxy); });
    return result;
}

int RadiusService::DelProxy()
{
    int result = -1;
    RunWithLock(mutex, [&] { result = DelProxyImpl(); });
    return result;
}

int RadiusService::StartRadiusd() { return RunJob("/sbin/start"); }
int RadiusService::StopRadiusd() { return RunJob("/sbin/stop"); }
int RadiusService::RestartRadiusd() { return RunJob("/sbin/restart"); }

// Returns 1 when the job's goal is start and 0 when it is stop. It returns -1 when the status
// program cannot be run, fails, or prints anything else.
int RadiusService::GetRadiusdState() const
{
    int pipeFds[2];
    // O_CLOEXEC keeps the read end out of the child. The write end still reaches the child,
    // because the dup2 action places it on standard output, which does not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to ask for the state of %s: %s", KEST_SRC, __LINE__, upstartJob.c_str(),
               std::strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = kStatusProgram;
    std::string job = upstartJob;
    char* argv[] = {program.data(), job.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, kStatusProgram, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Chunks arriving after 4096 bytes are dropped, but the pipe is still drained so the
            // child never blocks on it; at most 4607 bytes are kept.
            if (output.size() < 4096) output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    // waitpid is reached only when the spawn succeeded. Any exit other than a normal exit with
    // status 0 counts as a failure.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to ask for the state of %s", KEST_SRC, __LINE__, upstartJob.c_str());
        return -1;
    }
    // "<job> start/running, process 123", "<job> stop/waiting": the goal
    // before the slash.
    const std::string prefix = upstartJob + " ";
    // rfind from position 0 is a prefix test. For the job "radiusd", "radiusd start/running,
    // process 123" gives 1 and "radiusd stop/waiting" gives 0.
    if (output.rfind(prefix + "start/", 0) == 0) return 1;
    if (output.rfind(prefix + "stop/", 0) == 0) return 0;
    syslog(LOG_ERR, "%s:%d Unknown state of %s", KEST_SRC, __LINE__, upstartJob.c_str());
    return -1;
}

// The first executable entry of kServerPrograms decides: it gives 0 when it accepts confDir and -1
// when it refuses, and later entries are not tried. The result 1 means nothing was checked.
int RadiusService::CheckConfiguration() const
{
    for (const char* program : kServerPrograms) {
        if (::access(program, X_OK) != 0) continue;
        // The server's check mode prints its findings on standard output,
        // which holds the configuration (secrets included): only the
        // verdict is kept.
        if (KLIBCExec(program, "-XC", "-d", confDir.c_str(), nullptr) == 0) return 0;
        syslog(LOG_ERR, "%s:%d RADIUS server refuses the configuration in %s", KEST_SRC, __LINE__, confDir.c_str());
        return -1;
    }
    syslog(LOG_WARNING, "%s:%d No RADIUS server program to check the configuration in %s", KEST_SRC, __LINE__,
           confDir.c_str());
    return 1;
}

int RadiusService::RunJob(const char* command) const
{
    // The job's exit status tells whether it did what was asked: a start
    // that fails is a failure.
    return KLIBCExec(command, upstartJob.c_str(), nullptr, nullptr, nullptr) == 0 ? 0 : -1;
}

// confDir "/conf" and name "n1" give "/conf/n1.conf". The name must already pass IsSafeName so the
// path stays inside confDir.
std::string RadiusService::ClientFilePath(const std::string& name) const
{
    return confDir + "/" + name + ".conf";
}

// Sites live in sites-available and their links in sites-enabled, both under confDir, with the
// server name as the file name.
std::string RadiusService::GetSiteAvailableFilePath(const std::string& name) const
{
    return confDir + "/" + "sites-available" + "/" + name;
}

std::string RadiusService::GetSiteEnabledLinkPath(const std::string& name) const
{
    return confDir + "/" + "sites-enabled" + "/" + name;
}

// The text goes to a temporary file beside path and is renamed over path only after a full write
// and fsync, so readers see either the old file or the new one. The file gets mode 0640 and the
// group of confDir; if confDir cannot be read, the group is left unchanged. Any failure removes
// the temporary file and leaves path untouched.
bool RadiusService::WriteConfigFile(const std::string& path, const std::string& text) const
{
    struct stat folder{};
    const gid_t group = ::stat(confDir.c_str(), &folder) == 0 ? folder.st_gid : static_cast<gid_t>(-1);
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0640) == 0 && ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    // write may take only part of the text. The loop continues from done, retries on EINTR, and
    // treats a return of 0 or any other error as failure.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// The client file is written before its $INCLUDE line is added, so clients.conf never names a file
// this call failed to write. If adding the line fails, the new file stays in place.
int RadiusService::AddClientImpl(const RadiusClient& client)
{
    if (!CheckClient(client)) return -1;
    const std::string file = ClientFilePath(client.name);
    const std::string list = confDir + "/" + "clients.conf";
    if (!WriteConfigFile(file, client.DumpSetting())) {
        syslog(LOG_ERR, "%s:%d Fail to write to %s", KEST_SRC, __LINE__, file.c_str());
        return -1;
    }
    // Appends the line only when it is not there yet.
    if (KLIBCFileAddLine(list.c_str(), (kInclude + file).c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to write to %s", KEST_SRC, __LINE__, list.c_str());
        return -1;
    }
    return 0;
}

// The name is checked before it is used to build a path, so the path cannot point outside confDir.
// A failed unlink, such as for a file already missing, is only logged, and the include line is
// still removed.
int RadiusService::DelClientImpl(const std::string& name)
{
    if (!Text::IsSafeName(name)) {
        Refuse("name", Printable(name));
        return -1;
    }
    const std::string file = ClientFilePath(name);
    const std::string list = confDir + "/" + "clients.conf";
    if (::unlink(file.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to delete %s: %s", KEST_SRC, __LINE__, file.c_str(), std::strerror(errno));
    }
    if (KLIBCFileRemoveLine(list.c_str(), (kInclude + file).c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to delete %s entry in %s", KEST_SRC, __LINE__, file.c_str(), list.c_str());
        return -1;
    }
    return 0;
}

// Returns what follows the first "$INCLUDE " in the line: "$INCLUDE /conf/n1.conf" gives
// "/conf/n1.conf". A line without it gives "".
std::string RadiusService::ParseIncludeStr(const std::string& line) const
{
    const std::size_t at = line.find(kInclude);
    if (at == std::string::npos) {
        syslog(LOG_ERR, "%s:%d No [%s] found in [%s]", KEST_SRC, __LINE__, "$INCLUDE", line.c_str());
        return "";
    }
    return line.substr(at + kInclude.size());
}

// Deletes each client file named by a line that AddClient would write, then removes those lines
// after the stream is closed. Returns -1 only when clients.conf cannot be opened; other failures
// are logged, and the call returns 0.
int RadiusService::PurgeClientImpl()
{
    const std::string list = confDir + "/" + "clients.conf";
    std::ifstream in(list);
    if (!in.is_open()) {
        syslog(LOG_ERR, "%s:%d Fail to open [%s]", KEST_SRC, __LINE__, list.c_str());
        return -1;
    }
    const std::string prefix = confDir + "/";
    std::vector<std::string> purged;
    std::string line;
    while (std::getline(in, line)) {
        const std::string path = ParseIncludeStr(line);
        if (path.empty()) {
            syslog(LOG_ERR, "%s:%d Invalid format [%s] in file [%s]", KEST_SRC, __LINE__, line.c_str(), list.c_str());
            continue;
        }
        // Only the lines AddClient writes, exactly: a comment or another
        // include that names some file is not ours to delete.
        const std::string name = path.size() > prefix.size() + 5 && path.rfind(prefix, 0) == 0 &&
                                         path.compare(path.size() - 5, 5, ".conf") == 0
                                     ? path.substr(prefix.size(), path.size() - prefix.size() - 5)
                                     : "";
        // With prefix "/conf/", the path "/conf/n1.conf" gives the name "n1". A path outside
        // confDir or a bare ".conf" leaves the name empty. A line with text before "$INCLUDE "
        // fails the first test.
        if (line != kInclude + path || !Text::IsSafeName(name) || ClientFilePath(name) != path) {
            syslog(LOG_ERR, "%s:%d Leaving [%s] in file [%s]: not a client file of this service", KEST_SRC,
                   __LINE__, line.c_str(), list.c_str());
            continue;
        }
        if (::unlink(path.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to delete %s: %s", KEST_SRC, __LINE__, path.c_str(), std::strerror(errno));
        }
        // The path is kept even when its file could not be deleted, so its line is still removed.
        purged.push_back(path);
    }
    if (in.bad()) syslog(LOG_ERR, "%s:%d Fail to iterate through file [%s]", KEST_SRC, __LINE__, list.c_str());
    in.close();
    for (const std::string& path : purged) {
        if (KLIBCFileRemoveLine(list.c_str(), (kInclude + path).c_str()) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to delete %s entry in %s", KEST_SRC, __LINE__, path.c_str(), list.c_str());
        }
    }
    return 0;
}

// The site file is written first. Any old link is then removed, ignoring the result since there
// may be none, and a new link to the file is made; sites-available must already exist.
int RadiusService::AddSiteImpl(const RadiusServer& server)
{
    if (!CheckServer(server)) return -1;
    const std::string site = GetSiteAvailableFilePath(server.name);
    const std::string link = GetSiteEnabledLinkPath(server.name);
    if (!WriteConfigFile(site, server.DumpSetting())) {
        syslog(LOG_ERR, "%s:%d Fail to write to %s", KEST_SRC, __LINE__, site.c_str());
        return -1;
    }
    ::unlink(link.c_str());
    try {
        boost::filesystem::create_symlink(site, link);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Fail to create symbolic link [%s] for %s", KEST_SRC, __LINE__, link.c_str(),
               site.c_str());
        syslog(LOG_ERR, "%s:%d Exception: %s", KEST_SRC, __LINE__, e.what());
        return -1;
    }
    return 0;
}

bool RadiusService::IsSiteEnabled(const std::string& name) const
{
    struct stat st{};
    // lstat checks the link itself, so a link whose file is gone still counts as enabled; an
    // unsafe name is never enabled.
    return Text::IsSafeName(name) && ::lstat(GetSiteEnabledLinkPath(name).c_str(), &st) == 0;
}

int RadiusService::DelSiteImpl(const std::string& name)
{
    if (!Text::IsSafeName(name)) {
        Refuse("name", Printable(name));
        return -1;
    }
    // The link is removed first, and the first failed unlink stops with -1. So when the link is
    // already missing, the site file is left in place.
    for (const std::string& path : {GetSiteEnabledLinkPath(name), GetSiteAvailableFilePath(name)}) {
        if (::unlink(path.c_str()) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d Fail to delete: [%d] %s", KEST_SRC, __LINE__, err, std::strerror(err));
            return -1;
        }
    }
    return 0;
}

int RadiusService::AddProxyImpl(const RadiusProxy& proxy)
{
    if (!CheckProxy(proxy)) return -1;
    const std::string path = confDir + "/" + "proxy.conf";
    if (!WriteConfigFile(path, proxy.DumpSetting())) {
        syslog(LOG_ERR, "%s:%d Fail to write to %s", KEST_SRC, __LINE__, path.c_str());
        return -1;
    }
    return 0;
}

int RadiusService::DelProxyImpl()
{
    const std::string path = confDir + "/" + "proxy.conf";
    // Clearing writes an empty file instead of deleting it, so proxy.conf still exists afterwards.
    if (!WriteConfigFile(path, "")) {
        syslog(LOG_ERR, "%s:%d Fail to clear %s", KEST_SRC, __LINE__, path.c_str());
        return -1;
    }
    return 0;
}

}  // namespace KEST::MESH::SDK::Radius
