#pragma once
/*
 * Sections of key=value files ("[NAME]" lines, then "key=value" lines up to
 * the next section line or the end of the file), as in hyd.conf or lbd.conf.
 * Lines before the first section line are top-level keys (key_value_read.h,
 * key_value_write.h); these calls never touch them.
 *
 * Inside a section, a line's key is found by the rules of key_value_read.h
 * (leading blanks skipped, "#" lines and lines without "=" ignored, blanks
 * around the key ignored). A value is read as written, with only the blanks
 * around it and a final carriage return removed: quotes are kept, so a value
 * read from one file is written unchanged into another.
 * A section name must not be empty and must not hold "[", "]", a newline or a
 * carriage return. When a section occurs more than once, the first counts.
 * Failures set the last error code (error.h).
 */
#include "kestcore/sz_hash.h"
#include "kestcore/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Sets every key of `section` into the hash (a key seen twice keeps its first
 * value). 1 when the section was found (also when it holds no key), 0 when
 * the file has no such section, -1 for a null or refused argument or a file
 * that cannot be read (a missing file included).
 */
int KLIBCFileGetSection(const char* path, const char* section, PKLIBCSZHASH hash);

/* Appends the name of every section, in file order, to the list; returns the
 * number of sections, or -1 for a null argument or an unreadable file. */
int KLIBCFileEnumSection(const char* path, PKLIBCSZLIST* pList);

/*
 * Sets `key` of `section` to `value`, with the line made from `format` as in
 * KLIBCFileSetKeyValue (null: "%s=%s\n"; the same key and value rules). The
 * first line of the key in the section is replaced; a new key goes after the
 * last key line of the section (right after its section line when it has
 * none). A missing section is added at the end of the file, after one empty
 * line when the file does not end with one; a missing file is created (mode
 * 0644; an existing file keeps its mode). The file is replaced atomically.
 * 0 on success, -1 on failure.
 */
int KLIBCFileSetSectionValue(const char* path, const char* section, const char* key, const char* value,
                             const char* format);

#ifdef __cplusplus
}
#endif
