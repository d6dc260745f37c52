#pragma once
/*
 * Running programs from an argument vector, and reading a program's output.
 * As in exec.h: a program is given by absolute path and run directly (never
 * through a shell), standard input from /dev/null.
 *
 * An argument vector is null-terminated and starts with the program's name
 * as the program sees it (argv[0]), like execv(3).
 */
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The option value callers pass to KLIBCExecv. */
#define KLIBC_EXECV_OPTION_DEFAULT 1

/*
 * Runs the program with the vector and waits for it; its output is
 * discarded. `option` is accepted for every value and changes nothing.
 * Result: the exit status (128 + the signal number when a signal ended it),
 * or -1 when it could not be run (null or relative path, null or empty
 * vector, failed fork or exec).
 */
int KLIBCExecv(const char* path, char* const argv[], int option);

/*
 * Starts the program with its standard output readable through the stream
 * returned (its standard error is discarded). `mode` must be "r". The
 * arguments after `mode` are the words after argv[0] (the program's path),
 * ended by a null pointer. Null when the program could not be started; a
 * program that starts and fails at once gives a stream that ends at once.
 */
FILE* KLIBCPopen(const char* path, const char* mode, ...);
/* The same with an argument vector. */
FILE* KLIBCPopenv(const char* path, const char* mode, char* const argv[]);
/*
 * Closes a stream of KLIBCPopen or KLIBCPopenv and waits for its program.
 * The program's exit status (128 + the signal number when a signal ended
 * it), or -1 for a stream that did not come from these calls.
 */
int KLIBCPclose(FILE* stream);

#ifdef __cplusplus
}
#endif
