#pragma once
/*
 * The core library's last error code, kept per thread. Each routine of the
 * library that fails sets it; a successful routine leaves it as it was.
 */
#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_ERR_NONE 0x0000
#define KLIBC_ERR_BAD_PARAMETER 0x0100  /* null or ill-formed argument */
#define KLIBC_ERR_OUT_OF_MEMORY 0x0200
#define KLIBC_ERR_NOT_FOUND 0x0300      /* no such file, key or record */
#define KLIBC_ERR_IO 0x0400             /* a file could not be read or written */

int KLIBCErrGet(void);
void KLIBCErrSet(int code);

#ifdef __cplusplus
}
#endif
