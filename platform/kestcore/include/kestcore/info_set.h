#pragma once
/*
 * The system-information setter: stores one key of /etc/kestinfo.conf
 * (format in key_value_read.h). The first top-level "key=value" line of the
 * key is replaced, or a line is added before the first "[section]" line (at
 * the end when there is none); every other line is kept as it was. The file
 * is replaced atomically and keeps its mode (0644 when new).
 * The key must be a non-empty run of letters, digits, "_", "-" and "."; the
 * value must not hold a newline, a carriage return, a NUL or a double quote.
 */
#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_INFO_FILE "/etc/kestinfo.conf"

/* 0 on success, -1 on failure (last error code set). */
int KLIBCINFOSetKeyValue(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
