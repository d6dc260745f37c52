/*
 * Issues wireless-extensions ioctls for one named network interface through a datagram socket
 * obtained from kest::sys::IoctlSeam. OpenSocket and CloseSocket hold the descriptor and its
 * backend together, and Issue refuses to run while either is missing. getIOCTLParam and
 * setIOCTLParam first call checkAndInitialize, which runs initialize() until it reports success,
 * and then write the helper's device name into the request before issuing it. getESSID and
 * setESSID build their requests on these two checked paths.
 */
#include "kestmesh/driver/ioctl_helper.hpp"

#include <sys/socket.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Driver {

namespace {

constexpr std::size_t kEssidMax = IW_ESSID_MAX_SIZE;  // 32

}  // namespace

IOCTLHelper::IOCTLHelper(const std::string& deviceName, int logLevel) : logLevel_(logLevel), deviceName_(deviceName)
{
}

IOCTLHelper::~IOCTLHelper() { CloseSocket(); }

// Copies only the device name; logLevel_ stays this helper's own. Its socket is closed and
// initialized_ cleared, so the next checked request runs initialize() again for the new name.
IOCTLHelper& IOCTLHelper::operator=(const IOCTLHelper& other)
{
    if (this != &other) {
        deviceName_ = other.deviceName_;
        CloseSocket();
        initialized_ = false;
    }
    return *this;
}

bool IOCTLHelper::OpenSocket()
{
    if (socket_ >= 0) return true;
    backend_ = kest::sys::IoctlSeam::Get();
    socket_ = backend_->Socket(AF_INET, SOCK_DGRAM, 0);
    // Any negative result is stored as -1 and the backend dropped, leaving the same closed state
    // that CloseSocket produces.
    if (socket_ < 0) {
        backend_.reset();
        socket_ = -1;
        return false;
    }
    return true;
}

// Always leaves socket_ at -1 with no backend, so a second call, such as the one from the
// destructor, does nothing more.
void IOCTLHelper::CloseSocket()
{
    if (socket_ >= 0 && backend_) backend_->Close(socket_);
    socket_ = -1;
    backend_.reset();
}

int IOCTLHelper::Issue(unsigned long request, iwreq& data)
{
    if (socket_ < 0 || !backend_) {
        // Sets errno as a failed ioctl would, because callers read errno after a failure.
        errno = EBADF;
        return -1;
    }
    return backend_->Ioctl(socket_, request, &data);
}

iwreq IOCTLHelper::MakeRequest(const std::string& device)
{
    iwreq request;
    std::memset(&request, 0, sizeof(request));
    // The memset has already zeroed the buffer, and copying at most IFNAMSIZ - 1 bytes keeps the
    // last byte as the terminator; longer names are cut short.
    std::strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
    return request;
}

int IOCTLHelper::checkAndInitialize()
{
    if (initialized_) return 0;
    return initialize() < 0 ? -1 : 0;
}

int IOCTLHelper::getIOCTLParam(int request, iwreq& data, bool log)
{
    // Wireless-extensions requests are numbered so that each get is its set plus one, e.g.
    // SIOCGIWESSID is odd and SIOCSIWESSID even, so parity rejects a request passed to the wrong
    // method.
    if (request % 2 == 0) {
        if (log) syslog(logLevel_, "%s:%d This is a set ioctl, not a get", KEST_SRC, __LINE__);
        return -1;
    }
    if (checkAndInitialize() != 0) {
        if (log) syslog(logLevel_, "%s:%d %s: %d, Can not initialize", KEST_SRC, __LINE__, "getIOCTLParam", __LINE__);
        return -1;
    }
    // The caller's ifr_name is cleared and replaced with this helper's device; the union u that
    // the caller filled is left as it is.
    std::memset(data.ifr_name, 0, sizeof(data.ifr_name));
    std::strncpy(data.ifr_name, deviceName_.c_str(), IFNAMSIZ - 1);
    if (Issue(static_cast<unsigned long>(request), data) < 0) {
        const int err = errno;
        if (log) {
            syslog(logLevel_, "%s:%d %s: %s: Failed to get parameter : ioctl[%d], errno[%d]", KEST_SRC, __LINE__,
                   "getIOCTLParam", deviceName_.c_str(), request, err);
        }
        return -1;
    }
    return 0;
}

int IOCTLHelper::setIOCTLParam(int request, iwreq& data, bool log)
{
    if (request % 2 != 0) {
        if (log) syslog(logLevel_, "%s:%d This is a get ioctl, not a set", KEST_SRC, __LINE__);
        return -1;
    }
    if (checkAndInitialize() != 0) {
        if (log) syslog(logLevel_, "%s:%d %s: %d, Can not initialize", KEST_SRC, __LINE__, "setIOCTLParam", __LINE__);
        return -1;
    }
    std::memset(data.ifr_name, 0, sizeof(data.ifr_name));
    std::strncpy(data.ifr_name, deviceName_.c_str(), IFNAMSIZ - 1);
    if (Issue(static_cast<unsigned long>(request), data) < 0) {
        const int err = errno;
        if (log) {
            syslog(logLevel_, "%s:%d %s: %s: Failed to set parameter : ioctl[%d], errno[%d]", KEST_SRC, __LINE__,
                   "setIOCTLParam", deviceName_.c_str(), request, err);
        }
        return -1;
    }
    return 0;
}

std::string IOCTLHelper::getESSID()
{
    char buffer[kEssidMax] = {};
    iwreq request = MakeRequest(deviceName_);
    request.u.essid.pointer = buffer;
    request.u.essid.length = kEssidMax;
    request.u.essid.flags = 0;
    // A failed request and an empty SSID both yield an empty string.
    if (getIOCTLParam(SIOCGIWESSID, request, true) != 0) return {};
    // A full 32-byte SSID has no terminating NUL.
    return std::string(buffer, strnlen(buffer, kEssidMax));
}

int IOCTLHelper::setESSID(const std::string& ssid)
{
    if (ssid.size() > kEssidMax) {
        syslog(LOG_ERR, "%s:%d ESSID size %zu is too large for %s", KEST_SRC, __LINE__, ssid.size(),
               deviceName_.c_str());
        return -1;
    }
    iwreq request = MakeRequest(deviceName_);
    request.u.essid.pointer = const_cast<char*>(ssid.data());
    // The length counts only the SSID bytes, without the string's terminator, so exactly kEssidMax
    // bytes fit.
    request.u.essid.length = static_cast<__u16>(ssid.size());
    request.u.essid.flags = 1;
    if (setIOCTLParam(SIOCSIWESSID, request, true) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set essid[%s] to %s", KEST_SRC, __LINE__, ssid.c_str(), deviceName_.c_str());
        return -1;
    }
    return 0;
}

}  // namespace KEST::MESH::SDK::Driver
