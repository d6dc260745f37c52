#pragma once
/*
 * Line-wise edits of text files. A line is the text between newlines; a line
 * argument must not hold a newline, a carriage return or a NUL (it would
 * become more than one line). Files are replaced atomically (temporary file
 * beside them, then rename), keeping the file's mode, owner and group; a new file gets 0600.
 * Failures set the last error code (error.h).
 */
#ifdef __cplusplus
extern "C" {
#endif

/* 1 when `path` exists, 0 when it does not, -1 for a null argument or when
 * it cannot be checked. */
int KLIBCFileExist(const char* path);

/* Appends `line` to `path` (created when missing) unless a line equal to it
 * is already there. 0 on success (also when already present), -1 on
 * failure. */
int KLIBCFileAddLine(const char* path, const char* line);

/* Removes every line equal to `line` from `path`. Returns the number of lines
 * removed (0 when none matched), -1 on failure (a missing file is a
 * failure). */
int KLIBCFileRemoveLine(const char* path, const char* line);

#ifdef __cplusplus
}
#endif
