#pragma once
/*
 * Whole-file locks between processes (flock). The lock file is created
 * (mode 0600) when missing. Failures set the last error code (error.h).
 */
#ifdef __cplusplus
extern "C" {
#endif

/* Flag of KLIBCFileLockByFile: give up at once when another holder has the
 * lock, instead of waiting for it. */
#define KLIBC_FILE_LOCK_NONBLOCK 1

/*
 * Takes the exclusive lock of `path`; on success stores the descriptor that
 * holds it in *fd and returns 1. Returns 0 when the lock was not taken (held
 * elsewhere with KLIBC_FILE_LOCK_NONBLOCK, a file that cannot be opened, a
 * null argument); *fd is then -1 when fd is not null.
 */
int KLIBCFileLockByFile(const char* path, int flags, int* fd);
/* Releases the lock held by the descriptor and closes it: 0, or -1 for a
 * negative descriptor or a failed release. */
int KLIBCFileUnlockByFile(int fd);

#ifdef __cplusplus
}
#endif
