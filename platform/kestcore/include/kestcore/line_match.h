#pragma once
/*
 * Finding a whole line in a text file (the counterpart of the line edits of
 * file_line.h, with the same line rules).
 */
#ifdef __cplusplus
extern "C" {
#endif

/* The number (from 1) of the first line of `path` equal to `line`; 0 when
 * there is none (a missing file included); -1 for a null argument, a line
 * holding a newline or a carriage return, or a file that cannot be read
 * (last error code set). */
int KLIBCFileMatchLineNo(const char* path, const char* line);

#ifdef __cplusplus
}
#endif
