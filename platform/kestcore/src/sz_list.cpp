/*
 * A growable string list behind a C handle: priv points to a std::vector<std::string> that owns
 * copies of the pushed texts. nItem and nAlloc mirror the vector's size and capacity after each
 * change. Alloc makes both objects and Free deletes both; Get returns pointers into the stored
 * strings.
 */
#include "kestcore/sz_list.h"

#include <new>
#include <string>
#include <vector>

namespace {

// Assumes list and its priv are non-null; the callers below check list first.
std::vector<std::string>& Items(PKLIBCSZLIST list)
{
    return *static_cast<std::vector<std::string>*>(list->priv);
}

}  // namespace

extern "C" PKLIBCSZLIST KLIBCSzListAlloc(int capacity)
{
    auto* list = new (std::nothrow) KLIBCSZLIST{};
    if (list == nullptr) {
        return nullptr;
    }
    auto* items = new (std::nothrow) std::vector<std::string>();
    if (items == nullptr) {
        delete list;
        return nullptr;
    }
    // A capacity of 0 or below still reserves one slot; nAlloc then reports the capacity the
    // vector actually got, which may exceed the request.
    items->reserve(capacity > 0 ? static_cast<std::size_t>(capacity) : 1);
    list->priv = items;
    list->nAlloc = static_cast<int>(items->capacity());
    list->nItem = 0;
    return list;
}

extern "C" int KLIBCSzListPush(PKLIBCSZLIST* pList, const char* text)
{
    if (pList == nullptr || *pList == nullptr || text == nullptr) {
        return -1;
    }
    try {
        Items(*pList).emplace_back(text);
    } catch (...) {
        return -1;
    }
    (*pList)->nItem = static_cast<int>(Items(*pList).size());
    (*pList)->nAlloc = static_cast<int>(Items(*pList).capacity());
    return 0;
}

extern "C" const char* KLIBCSzListGet(PKLIBCSZLIST list, int index)
{
    if (list == nullptr || index < 0 || index >= static_cast<int>(Items(list).size())) {
        return nullptr;
    }
    return Items(list)[static_cast<std::size_t>(index)].c_str();
}

extern "C" void KLIBCSzListRemoveAll(PKLIBCSZLIST list)
{
    if (list != nullptr) {
        // clear keeps the vector's capacity, so nAlloc is left as it was.
        Items(list).clear();
        list->nItem = 0;
    }
}

extern "C" void KLIBCSzListFree(PKLIBCSZLIST list)
{
    if (list != nullptr) {
        delete static_cast<std::vector<std::string>*>(list->priv);
        delete list;
    }
}
