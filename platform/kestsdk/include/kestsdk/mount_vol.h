#pragma once
/* Volumes of the SDK: the state and free space of the volume holding a
 * path. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Values of KESTMOUNTVOLINFO.status. */
#define KEST_VOL_STATUS_UNUSABLE 0 /* read-only: nothing can be stored */
#define KEST_VOL_STATUS_NORMAL 1

typedef struct _tag_KESTMOUNTVOLINFO_ {
    int status;
    uint64_t freeBytes; /* bytes an unprivileged writer may still use */
} KESTMOUNTVOLINFO, *PKESTMOUNTVOLINFO;

/* Fills the record for the volume holding `path` (which must exist). 0, or
 * -1 for a null argument or a path that cannot be examined (last error code
 * set, with its place). */
int KESTMountVolInfoGet(const char* path, PKESTMOUNTVOLINFO info);

#ifdef __cplusplus
}
#endif
