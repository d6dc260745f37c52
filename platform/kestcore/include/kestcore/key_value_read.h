#pragma once
/*
 * Reading key=value files (/etc/kestinfo.conf, /etc.defaults/VERSION, ...).
 *
 * File format: one "key=value" per line. Leading blanks of a line are
 * skipped; empty lines and lines starting with "#" are ignored; reading stops
 * at the first "[section]" line (keys inside sections are not top-level keys).
 * Blanks around the key are ignored. The value is everything after the first
 * "=", with blanks before it and blanks and a carriage return after it
 * removed, then one pair of surrounding double quotes removed.
 * When a key occurs more than once, the first occurrence counts.
 */
#ifdef __cplusplus
extern "C" {
#endif

/*
 * Copies the value of `key` into `buf` (NUL-terminated).
 * Returns the value's length when it is above 0; 0 when the key is absent or
 * its value is empty (buf then holds the empty text); -1 when an argument is
 * null, `size` is below 1, the file cannot be read, or the value does not fit
 * in `size` bytes (buf then holds the empty text). `flags` is reserved (pass 0).
 */
int KLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int size, int flags);

/*
 * Checks the value of `key` against `value`: 1 when the key is present with
 * exactly that value, 0 when it is absent or has another value, -1 when an
 * argument is null or the file cannot be read.
 */
int KLIBCFileCheckKeyValue(const char* path, const char* key, const char* value);

#ifdef __cplusplus
}
#endif
