#pragma once
/*
 * Product information of the SDK: the HTTP user agent the unit presents to
 * the vendor's servers.
 *
 * The text is "Kest/<productversion>-<buildnumber> (<unique>; <kind>)", from
 * the keys "productversion" and "buildnumber" of /etc.defaults/VERSION and
 * "unique" of /etc/kestinfo.conf; <kind> names the service asked for
 * ("pvxupdate", "smallupdate", "groupupdate", ...).
 */
#ifdef __cplusplus
extern "C" {
#endif

#define KLIB_PVINFO_VERSION_FILE "/etc.defaults/VERSION"
#define KLIB_PVINFO_INFO_FILE "/etc/kestinfo.conf"

/*
 * Copies the user agent for `kind` into `buf` (NUL-terminated) and returns
 * its length. -1 (last error code set, with its place) for a null argument,
 * an empty kind or one holding other than letters, digits, "-", "_" and ".",
 * a missing key, or a text that does not fit in `size` bytes.
 */
int KLIBPvinfoUserAgentGet(const char* kind, char* buf, int size);

#ifdef __cplusplus
}
#endif
