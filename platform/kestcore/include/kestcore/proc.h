#pragma once
/*
 * Processes and their pid files. A pid file holds the process id in decimal
 * on its first line (blanks around it allowed). Failures set the last error
 * code (error.h).
 */
#ifdef __cplusplus
extern "C" {
#endif

/* The pid recorded in the file, above 0; -1 when the file is missing,
 * unreadable or holds no positive number. */
int KLIBCReadPidFile(const char* path);
/* 1 while a process of that pid runs (a zombie does not count), 0 when it
 * does not; 0 for a pid below 1. */
int KLIBCProcAlive(int pid);
/* KLIBCProcAlive of the pid recorded in the file; 0 when there is none. */
int KLIBCProcAliveByPidFile(const char* path);
/* Sends the signal to the pid recorded in the file: 0, or -1 when the file
 * holds no pid or the signal cannot be sent. */
int KLIBCProcSignalByPidFile(const char* path, int signal);

#ifdef __cplusplus
}
#endif
