/*
 * A string-to-string map kept as a vector of pairs in first-set order. Set and get scan it
 * linearly, and key enumeration appends keys to a string list in that order. A pointer returned by
 * GetValue points into the map and lasts until the map is next changed or freed.
 */
#include "kestcore/sz_hash.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct _tag_KLIBCSZHASH_ {
    std::vector<std::pair<std::string, std::string>> entries;  // in the order first set
};

extern "C" PKLIBCSZHASH KLIBCSzHashAlloc(int capacity)
{
    // capacity is only checked, not used for storage: any value below 1 yields null.
    if (capacity < 1) {
        return nullptr;
    }
    return new (std::nothrow) KLIBCSZHASH{};
}

extern "C" int KLIBCSzHashSetValue(PKLIBCSZHASH* pHash, const char* key, const char* value)
{
    // An empty key is refused; setting an existing key replaces its value in place and keeps its
    // position.
    if (pHash == nullptr || *pHash == nullptr || key == nullptr || value == nullptr || key[0] == '\0') {
        return -1;
    }
    try {
        for (auto& [k, v] : (*pHash)->entries) {
            if (k == key) {
                v = value;
                return 0;
            }
        }
        (*pHash)->entries.emplace_back(key, value);
    } catch (...) {
        // An allocation failure while copying the key or value is reported as -1.
        return -1;
    }
    return 0;
}

extern "C" const char* KLIBCSzHashGetValue(PKLIBCSZHASH hash, const char* key)
{
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    for (const auto& [k, v] : hash->entries) {
        if (k == key) {
            return v.c_str();
        }
    }
    return nullptr;
}

extern "C" int KLIBCSzHashEnumKey(PKLIBCSZHASH hash, PKLIBCSZLIST* pList)
{
    if (hash == nullptr || pList == nullptr || *pList == nullptr) {
        return -1;
    }
    for (const auto& entry : hash->entries) {
        if (KLIBCSzListPush(pList, entry.first.c_str()) != 0) {
            return -1;
        }
    }
    // Returns the number of keys, not the list's size; a push failing midway leaves the earlier
    // keys in the list.
    return static_cast<int>(hash->entries.size());
}

extern "C" int KLIBCSzHashCount(PKLIBCSZHASH hash)
{
    return hash == nullptr ? -1 : static_cast<int>(hash->entries.size());
}

extern "C" void KLIBCSzHashFree(PKLIBCSZHASH hash)
{
    delete hash;
}
