/*
 * Brings a network interface up by name, using the SIOCGIFFLAGS and SIOCSIFFLAGS ioctls on a
 * short-lived datagram socket. The flags are written only when IFF_UP is not already set.
 */
#include "kestcore/net_if.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kestcore/error.h"

namespace {

bool IsValidIfName(const char* name)
{
    const std::size_t length = std::strlen(name);
    // The name plus its terminator must fit in IFNAMSIZ, and slashes and whitespace are refused.
    if (length == 0 || length >= IFNAMSIZ) return false;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '/' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') return false;
    }
    return true;
}

}  // namespace

extern "C" int KLIBNetIfUp(const char* ifname)
{
    if (ifname == nullptr || !IsValidIfName(ifname)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    ifreq req{};
    // req is zero-filled and at most IFNAMSIZ-1 bytes are copied, so ifr_name stays terminated.
    std::strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
    int result = -1;
    if (::ioctl(fd, SIOCGIFFLAGS, &req) == 0) {
        // An interface that is already up returns 0 without a write.
        if ((req.ifr_flags & IFF_UP) != 0) {
            result = 0;
        } else {
            req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
            result = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0 ? 0 : -1;
        }
    }
    ::close(fd);
    // A failed read of the flags and a failed set both end in KLIBC_ERR_IO.
    if (result != 0) KLIBCErrSet(KLIBC_ERR_IO);
    return result;
}
