#pragma once
/*
 * Result collector of the core library: routines that store records report
 * per-item outcomes into it. The stand-in keeps the number of items stored
 * and failed.
 */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_KLIBC_MRESULT_ {
    int stored;
    int failed;
} KLIBC_MRESULT, *PKLIBC_MRESULT;

/* A new, zeroed collector; NULL when out of memory. */
PKLIBC_MRESULT KLIBCMResultAlloc(void);
/* Frees a collector; NULL is ignored. */
void KLIBCMResultFree(PKLIBC_MRESULT result);

#ifdef __cplusplus
}
#endif
