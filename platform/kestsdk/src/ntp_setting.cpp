/*
 * Reads and writes the NTP settings file of "enable=" and "server=" lines. A server name may hold
 * only letters, digits, '-', '.' and ':'.
 */
#include "kestsdk/ntp_setting.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestcore/key_value_read.h"
#include "sdk_internal.hpp"

namespace {

// Empty text passes, since the loop has nothing to refuse.
bool IsServerName(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == ':')) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int KESTNtpGet(PKESTNTP_CONF conf)
{
    if (conf == nullptr) {
        return -1;
    }
    std::memset(conf, 0, sizeof *conf);
    if (access(KEST_NTP_CONF_PATH, F_OK) != 0) {
        // A missing file is not an error: conf stays all zero.
        return errno == ENOENT ? 0 : -1;
    }
    char value[256];
    const int length = KLIBCFileGetKeyValue(KEST_NTP_CONF_PATH, "enable", value, sizeof value, 0);
    if (length < 0) {
        return -1;
    }
    if (length > 0) {
        char* end = nullptr;
        errno = 0;
        const long enable = std::strtol(value, &end, 10);
        // The whole value must be a base-10 integer within int32, e.g. "1" passes while "1x" or
        // "99999999999" fail.
        if (errno != 0 || *end != '\0' || enable < INT32_MIN || enable > INT32_MAX) {
            return -1;
        }
        conf->enable = static_cast<int32_t>(enable);
    }
    if (KLIBCFileGetKeyValue(KEST_NTP_CONF_PATH, "server", value, sizeof value, 0) < 0 || !IsServerName(value)) {
        return -1;
    }
    // The struct was zeroed, so copying at most size-1 bytes keeps the server terminated; a longer
    // name is cut short.
    std::strncpy(conf->server, value, sizeof conf->server - 1);
    return 0;
}

extern "C" int KESTNtpSet(const KESTNTP_CONF* conf)
{
    // memchr checks that server ends inside its array before it is read as a string.
    if (conf == nullptr || memchr(conf->server, '\0', sizeof conf->server) == nullptr || !IsServerName(conf->server)) {
        return -1;
    }
    const std::string content =
        "enable=" + std::to_string(conf->enable) + "\nserver=" + std::string(conf->server) + "\n";
    return kest::sdk::internal::WriteFileAtomically(KEST_NTP_CONF_PATH, content, 0644) ? 0 : -1;
}
