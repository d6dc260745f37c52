#pragma once
/*
 * Folders and removal. Failures set the last error code (error.h).
 */
#include "kestcore/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag of KLIBCFileEnumDir: list the entries' names alone, not their paths. */
#define KLIBC_ENUM_DIR_NAME_ONLY 0x40

/*
 * Appends the entries of `folder` ("." and ".." left out), sorted byte-wise,
 * to the list: each as its name when `flags` holds KLIBC_ENUM_DIR_NAME_ONLY,
 * else as `folder` + "/" + name. Only the folder itself is read: `recursive`
 * is reserved and must be 0. Returns the number of entries appended, or -1
 * for a null argument, a non-zero `recursive` or a folder that cannot be
 * read.
 */
int KLIBCFileEnumDir(const char* folder, int recursive, PKLIBCSZLIST* pList, int flags);

/* 1 when `path` is a folder (a link to one counts), 0 when it is not or does
 * not exist, -1 for a null argument. */
int KLIBCFileCheckDir(const char* path);

/*
 * Removes `path`: a file, a link (not what it points to) or a folder with
 * everything in it. 0 on success, also when nothing was there; -1 for a null
 * or empty argument, "/", or when something could not be removed.
 */
int KLIBCSysRemove(const char* path);

#ifdef __cplusplus
}
#endif
