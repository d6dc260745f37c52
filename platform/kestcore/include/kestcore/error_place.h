#pragma once
/*
 * The source place of the calling thread's last error (error.h): callers
 * that record an error with KLIBCErrSetEx can later print where it arose,
 * for example "[0x%04X %s:%d]" with KLIBCErrGet, KLIBCErrorGetFile and
 * KLIBCErrorGetLine.
 */
#ifdef __cplusplus
extern "C" {
#endif

/* Sets the last error code (as KLIBCErrSet) and its place. A null file is
 * recorded as the empty text. */
void KLIBCErrSetEx(int code, const char* file, int line);
/* The file and line given with the thread's last KLIBCErrSetEx; "" and 0
 * before the first one. The text stays valid until the thread's next
 * KLIBCErrSetEx. */
const char* KLIBCErrorGetFile(void);
int KLIBCErrorGetLine(void);

#ifdef __cplusplus
}
#endif
