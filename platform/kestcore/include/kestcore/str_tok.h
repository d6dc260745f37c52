#pragma once
/* Splitting texts into tokens. */
#include "kestcore/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Appends to the list every token of `text`: a maximal run of characters
 * none of which is in `separators` (so empty tokens never occur, as with
 * strtok). Returns the number of tokens appended, or -1 for a null argument
 * or when memory runs out (last error code set).
 */
int KLIBCStrTok(const char* text, const char* separators, PKLIBCSZLIST* pList);

#ifdef __cplusplus
}
#endif
