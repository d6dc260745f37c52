#pragma once
/*
 * Lists of texts. A list owns copies of its texts; it grows as texts are
 * added (hence the list's address in the adding calls). nItem is the number
 * of texts and may be read directly; the other fields are private.
 */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_KLIBCSZLIST_ {
    int nAlloc; /* texts the list can hold before it grows */
    int nItem;  /* texts in the list */
    void* priv; /* private storage */
} KLIBCSZLIST, *PKLIBCSZLIST;

/* A new empty list with room for `capacity` texts (at least 1); null when
 * memory runs out. */
PKLIBCSZLIST KLIBCSzListAlloc(int capacity);
/* Appends a copy of `text`; 0 on success, -1 for a null argument. */
int KLIBCSzListPush(PKLIBCSZLIST* pList, const char* text);
/* The text at `index`, or null when the index is out of range. The pointer
 * stays valid until the list is changed or freed. */
const char* KLIBCSzListGet(PKLIBCSZLIST list, int index);
/* Empties the list. */
void KLIBCSzListRemoveAll(PKLIBCSZLIST list);
/* Frees the list and its texts; null is allowed. */
void KLIBCSzListFree(PKLIBCSZLIST list);

#ifdef __cplusplus
}
#endif
