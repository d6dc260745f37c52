#pragma once
/*
 * Reading sectioned key=value files (hostapd's MAC-filter lists and the
 * like): a "[name]" line opens a section, the "key=value" lines after it
 * belong to it until the next "[...]" line.
 *
 * Lines are read as by KLIBCFileGetKeyValue (kestcore/key_value_read.h):
 * leading blanks skipped, empty lines and "#" lines ignored, blanks around
 * the key and the value removed, one pair of surrounding double quotes
 * removed from the value. A section line is "[" name "]" with blanks around
 * the name removed; lines before the first section belong to none.
 */
#include "kestcore/sz_hash.h"
#include "kestcore/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Appends every section name, in file order (a repeated name appears again),
 * to the list. Returns the number of names appended, or -1 when an argument
 * is null or the file cannot be read.
 */
int KLIBCFileEnumSection(const char* path, PKLIBCSZLIST* pList);

/*
 * Sets every key of the first section called `section` into the hash (a key
 * repeated inside the section: the last value wins). Keys already in the hash
 * stay unless the section sets them again: pass a fresh hash to read one
 * section alone. Returns 1 when the section was found (also when it holds no
 * key), 0 when the file has no such section, -1 when an argument is null or
 * the file cannot be read.
 */
int KLIBCFileGetSection(const char* path, const char* section, PKLIBCSZHASH hash);

#ifdef __cplusplus
}
#endif
