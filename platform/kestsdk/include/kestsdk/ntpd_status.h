#pragma once
/*
 * Whether ntpd has set the clock.
 *
 * ntpd's event script keeps its state in KEST_NTPD_STATUS_PATH, a key=value
 * file: "synchronized=yes" once ntpd has set the clock (any other value: not
 * yet) and "stratum=<n>". No file means ntpd has not reported yet: not
 * synchronised, which is not an error.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_NTPD_STATUS_PATH "/var/run/ntpd.status"

typedef struct _tag_KESTNTPD_STATUS_ {
    int32_t synchronized; /* 1 once ntpd has set the clock, else 0 */
    int32_t stratum;      /* ntpd's stratum, 0 when unknown */
} KESTNTPD_STATUS;

/* Fills `status`. Returns 0 on success (also when there is no status file),
 * -1 for a null argument or a status file that cannot be read or holds no
 * "synchronized" key. */
int KESTNtpdStatusGet(KESTNTPD_STATUS* status);
/* 1 when the status says the clock is synchronised, 0 otherwise. */
int KESTIsNtpdStatusSync(KESTNTPD_STATUS status);

#ifdef __cplusplus
}
#endif
