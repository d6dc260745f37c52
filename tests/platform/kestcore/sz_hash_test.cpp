/*
 * Exercises the kestcore string hash and string list through their C API. It covers values set by
 * key, replaced on a repeated key, read back, counted and enumerated into a list, and a list
 * filled by pushes and then emptied. Set, enumerate and push calls take the address of the handle,
 * so the tests read the handle back from its variable after those calls and free both structures
 * at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestcore/sz_hash.h"
#include "kestcore/sz_list.h"

namespace {

TEST(SzHash, SetsReplacesAndEnumeratesInFirstSetOrder)
{
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(8192);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(KLIBCSzHashSetValue(&hash, "%SSID%", "Guest"), 0);
    EXPECT_EQ(KLIBCSzHashSetValue(&hash, "%IFNAME%", "2.4GHz"), 0);
    // Setting %SSID% again replaces its value instead of adding a key, so the count stays 2 and
    // the key keeps its first place in enumeration.
    EXPECT_EQ(KLIBCSzHashSetValue(&hash, "%SSID%", "Guest 2"), 0);
    EXPECT_STREQ(KLIBCSzHashGetValue(hash, "%SSID%"), "Guest 2");
    EXPECT_EQ(KLIBCSzHashGetValue(hash, "%NONE%"), nullptr);
    EXPECT_EQ(KLIBCSzHashCount(hash), 2);

    // The list is allocated for one item but receives two keys, which is why enumeration is given
    // the list's address.
    PKLIBCSZLIST keys = KLIBCSzListAlloc(1);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(KLIBCSzHashEnumKey(hash, &keys), 2);
    EXPECT_EQ(keys->nItem, 2);
    EXPECT_STREQ(KLIBCSzListGet(keys, 0), "%SSID%");
    EXPECT_STREQ(KLIBCSzListGet(keys, 1), "%IFNAME%");
    // Index 2 is one past the last item, and Get answers nullptr rather than reading past nItem.
    EXPECT_EQ(KLIBCSzListGet(keys, 2), nullptr);
    KLIBCSzListFree(keys);
    KLIBCSzHashFree(hash);
}

TEST(SzHash, RefusesNullAndEmptyArguments)
{
    EXPECT_EQ(KLIBCSzHashAlloc(0), nullptr);
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(16);
    // An empty key, a null value and a null handle address each give -1.
    EXPECT_EQ(KLIBCSzHashSetValue(&hash, "", "v"), -1);
    EXPECT_EQ(KLIBCSzHashSetValue(&hash, "k", nullptr), -1);
    EXPECT_EQ(KLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(KLIBCSzHashCount(nullptr), -1);
    // Grows past the size hint.
    for (int i = 0; i < 100; ++i) {
        // 100 keys with 100-byte values each, from a size hint of 16, must all be accepted.
        ASSERT_EQ(KLIBCSzHashSetValue(&hash, ("key" + std::to_string(i)).c_str(), std::string(100, 'x').c_str()), 0);
    }
    EXPECT_EQ(KLIBCSzHashCount(hash), 100);
    KLIBCSzHashFree(hash);
    // Freeing a null hash is allowed.
    KLIBCSzHashFree(nullptr);
}

TEST(SzList, PushGetAndRemoveAll)
{
    PKLIBCSZLIST list = KLIBCSzListAlloc(2);
    for (const char* s : {"a", "b", "c"}) {
        ASSERT_EQ(KLIBCSzListPush(&list, s), 0);
    }
    EXPECT_EQ(list->nItem, 3);
    EXPECT_GE(list->nAlloc, 3);
    EXPECT_STREQ(KLIBCSzListGet(list, 2), "c");
    // A negative index gives nullptr, like an index past the end.
    EXPECT_EQ(KLIBCSzListGet(list, -1), nullptr);
    EXPECT_EQ(KLIBCSzListPush(&list, nullptr), -1);
    // RemoveAll empties the list without freeing it, so the list is still freed afterwards.
    KLIBCSzListRemoveAll(list);
    EXPECT_EQ(list->nItem, 0);
    EXPECT_EQ(KLIBCSzListGet(list, 0), nullptr);
    KLIBCSzListFree(list);
}

}  // namespace
