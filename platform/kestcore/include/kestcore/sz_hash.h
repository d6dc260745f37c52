#pragma once
/*
 * Text-to-text hashes. A hash owns copies of its keys and values; keys are
 * unique (setting a key again replaces its value) and keep the order in which
 * they were first set. `capacity` is a size hint in bytes: the hash grows past
 * it, which is why the setter takes the hash's address.
 */
#include "kestcore/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_KLIBCSZHASH_ KLIBCSZHASH, *PKLIBCSZHASH;

/* A new empty hash; null when `capacity` is below 1 or memory runs out. */
PKLIBCSZHASH KLIBCSzHashAlloc(int capacity);
/* Sets `key` to a copy of `value`; 0 on success, -1 for a null argument or
 * an empty key. */
int KLIBCSzHashSetValue(PKLIBCSZHASH* pHash, const char* key, const char* value);
/* The value of `key`, or null when absent. Valid until the key is set again
 * or the hash is freed. */
const char* KLIBCSzHashGetValue(PKLIBCSZHASH hash, const char* key);
/* Appends every key, in the order first set, to the list; returns the number
 * of keys, or -1 for a null argument. */
int KLIBCSzHashEnumKey(PKLIBCSZHASH hash, PKLIBCSZLIST* pList);
/* Number of keys, or -1 for a null hash. */
int KLIBCSzHashCount(PKLIBCSZHASH hash);
/* Frees the hash; null is allowed. */
void KLIBCSzHashFree(PKLIBCSZHASH hash);

#ifdef __cplusplus
}
#endif
