#pragma once
/*
 * Network interfaces of this network namespace. Failures set the last error
 * code (error.h).
 */
#ifdef __cplusplus
extern "C" {
#endif

/* Sets the interface administratively up (an interface already up is left
 * as it is). 0 on success; -1 for a null or invalid name (empty, longer than
 * 15 characters, holding "/" or white space), a missing interface or a
 * refused change. */
int KLIBNetIfUp(const char* ifname);

#ifdef __cplusplus
}
#endif
