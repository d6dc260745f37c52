#pragma once
/*
 * Running programs. A program is given by absolute path and run with an
 * argument vector (never through a shell), standard input from /dev/null and
 * its output discarded; the call waits for it to end.
 *
 * Result: the program's exit status (128 + the signal number when a signal
 * ended it), or -1 when it could not be run (null or relative path, failed
 * fork or exec).
 */
#ifdef __cplusplus
extern "C" {
#endif

/* The option value the mesh kit passes to every KLIBCExecl call. */
#define KLIBC_EXECL_OPTION_DEFAULT 0xBB

/* The program with up to four arguments; the first null one ends the list. */
int KLIBCExec(const char* path, const char* arg1, const char* arg2, const char* arg3, const char* arg4);

/*
 * The program with the arguments after `option`, ended by a null pointer.
 * `option` is accepted for every value and changes nothing: the call always
 * waits for the program.
 */
int KLIBCExecl(const char* path, int option, ...);

#ifdef __cplusplus
}
#endif
