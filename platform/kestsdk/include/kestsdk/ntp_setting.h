#pragma once
/*
 * NTP client settings of the SDK, kept in KEST_NTP_CONF_PATH as key=value
 * lines "enable=<n>" and "server=<name>". No file means the client was never
 * set up: enable 0, no server.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_NTP_CONF_PATH "/etc/kestntp.conf"

typedef struct _tag_KESTNTP_CONF_ {
    int32_t enable;   /* 0 off, 1 on; any other value is kept as stored */
    char server[256]; /* NUL-terminated; letters, digits, "-", ".", ":" only */
} KESTNTP_CONF, *PKESTNTP_CONF;

/* Fills `conf`. 0 on success (also when there is no file), -1 for a null
 * argument or a file that cannot be read or holds an ill-formed value. */
int KESTNtpGet(PKESTNTP_CONF conf);
/* Stores `conf` (atomically, mode 0644). 0 on success, -1 for a null
 * argument, an ill-formed server name or a failed write. */
int KESTNtpSet(const KESTNTP_CONF* conf);

#ifdef __cplusplus
}
#endif
