/*
 * Reads the key-value status file into synchronized and stratum. A missing file reads as not
 * synchronized with stratum 0.
 */
#include "kestsdk/ntpd_status.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kestcore/key_value_read.h"

extern "C" int KESTNtpdStatusGet(KESTNTPD_STATUS* status)
{
    if (status == nullptr) {
        return -1;
    }
    status->synchronized = 0;
    status->stratum = 0;
    if (access(KEST_NTPD_STATUS_PATH, F_OK) != 0) {
        return 0;  // ntpd has not reported yet
    }
    char value[64];
    // A missing or empty synchronized key fails; only the exact value "yes" counts as
    // synchronized.
    if (KLIBCFileGetKeyValue(KEST_NTPD_STATUS_PATH, "synchronized", value, sizeof value, 0) <= 0) {
        return -1;
    }
    status->synchronized = std::strcmp(value, "yes") == 0 ? 1 : 0;
    if (KLIBCFileGetKeyValue(KEST_NTPD_STATUS_PATH, "stratum", value, sizeof value, 0) > 0) {
        // Stratum is optional and parsed leniently: text after the digits is ignored, and text
        // that does not parse gives 0.
        status->stratum = static_cast<int32_t>(std::strtol(value, nullptr, 10));
    }
    return 0;
}

extern "C" int KESTIsNtpdStatusSync(KESTNTPD_STATUS status)
{
    return status.synchronized == 1 ? 1 : 0;
}
