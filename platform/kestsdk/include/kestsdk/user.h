#pragma once
/*
 * Local user records of the SDK, read from /etc/passwd; a password change is
 * stored in /etc/shadow as a SHA-512 crypt hash with a fresh random salt (the
 * file is replaced atomically and keeps its mode and owner). Failures set
 * the core library's last error code (kestcore/error.h).
 */
#include <sys/types.h>

#include "kestcore/mresult.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_KESTUSER_ {
    char szName[64];
    uid_t uid;
    gid_t gid;
    char szHome[256];
    /* A new password to store, or NULL to leave it unchanged. Never filled
     * by KESTUserGet; the caller owns the text it points to. */
    const char* szPassword;
} KESTUSER, *PKESTUSER;

/* Reads the record of `name` into a new record (free it with KESTUserFree).
 * 0 on success, -1 when the argument is null or the user does not exist. */
int KESTUserGet(const char* name, PKESTUSER* user);
/* Stores the record of user `name`: its new password when szPassword is not
 * NULL. Counts the outcome in `result` (may be NULL). 0 on success, -1 on
 * failure (a user without a shadow entry, an unreadable or unwritable
 * /etc/shadow, a password holding a newline). */
int KESTUserSetOne(const char* name, const KESTUSER* user, PKLIBC_MRESULT result);
/* Frees a record; NULL is ignored. */
void KESTUserFree(PKESTUSER user);

#ifdef __cplusplus
}
#endif
