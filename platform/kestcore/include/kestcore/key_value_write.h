#pragma once
/*
 * Changing key=value files (the counterpart of key_value_read.h, whose line
 * rules apply: a line's key is found the same way, and only lines before the
 * first "[section]" line are top-level keys).
 *
 * A file is always replaced atomically (temporary file beside it, then
 * rename): readers see the old or the new file, never a mix. An existing file
 * keeps its mode; a new one gets 0644. The folder must exist.
 *
 * A key is refused when it is empty, starts with "#" or "[", has a blank at
 * either end, or holds "=", a newline or a carriage return. A value is
 * refused when it holds a newline or a carriage return: a key or a value can
 * never add a line of its own to the file.
 */
#ifdef __cplusplus
extern "C" {
#endif

/*
 * Sets `key` to `value`. The line is made from `format` (null: "%s=%s\n"), in which the first
 * "%s" stands for the key, the second for the value and "%%" for a percent
 * sign; any other conversion, or a number of "%s" other than two, is refused.
 * A final newline is added when the format has none; a format that makes more
 * than one line is refused. The value is written as it is (no escaping).
 * The first top-level line of the key is replaced; when there is none, the
 * line goes before the first "[section]" line, or at the end of the file.
 * A missing file is created. Returns 0 on success, -1 on failure (a refused
 * argument, an unreadable file, a failed write).
 */
int KLIBCFileSetKeyValue(const char* path, const char* key, const char* value, const char* format);

/*
 * Removes every top-level line of `key`. Returns 0 on success, also when the
 * key or the file is not there (nothing to remove); -1 for a null argument, a
 * refused non-empty key, an unreadable file or a failed write. The empty key
 * names no line, so removing it changes nothing and returns 0.
 */
int KLIBCFileRemoveKey(const char* path, const char* key);

#ifdef __cplusplus
}
#endif
