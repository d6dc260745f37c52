#pragma once
/* Folders of the SDK. */
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates `path` and its missing parents with `mode` (an existing folder is
 * left as it is). 0 on success, -1 on failure. */
int KESTFSMkdirP(const char* path, mode_t mode);

#ifdef __cplusplus
}
#endif
