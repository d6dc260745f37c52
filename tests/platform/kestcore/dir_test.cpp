// Folder listing, folder check and removal of the core library stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestcore/dir.h"
#include "kestcore/sz_list.h"
#include "support/files.hpp"

using kest::test::Exists;
using kest::test::MakeDirs;
using kest::test::WriteFile;

namespace {

// Copies each list entry into a vector by index, so that a whole listing can be checked in one
// assertion. It reads nItem directly, so the list must not be null.
std::vector<std::string> ListItems(PKLIBCSZLIST list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) items.emplace_back(KLIBCSzListGet(list, i));
    return items;
}

TEST(PlatformKestcoreDir, EnumeratesSortedNamesOrPaths)
{
    WriteFile("/tmp/d/zeta", "");
    WriteFile("/tmp/d/alpha", "");
    MakeDirs("/tmp/d/sub");
    // The list starts with room for one item and must grow to three. That is why its address is
    // passed. Entries come back sorted, with folders included.
    PKLIBCSZLIST list = KLIBCSzListAlloc(1);
    EXPECT_EQ(KLIBCFileEnumDir("/tmp/d", 0, &list, KLIBC_ENUM_DIR_NAME_ONLY), 3);
    EXPECT_EQ(ListItems(list), (std::vector<std::string>{"alpha", "sub", "zeta"}));
    KLIBCSzListRemoveAll(list);
    // With flag 0, each entry is the folder path joined to the name. The trailing slash of
    // "/tmp/d/" is not doubled.
    EXPECT_EQ(KLIBCFileEnumDir("/tmp/d/", 0, &list, 0), 3);
    EXPECT_EQ(ListItems(list), (std::vector<std::string>{"/tmp/d/alpha", "/tmp/d/sub", "/tmp/d/zeta"}));
    KLIBCSzListRemoveAll(list);
    EXPECT_EQ(KLIBCFileEnumDir("/tmp/none", 0, &list, KLIBC_ENUM_DIR_NAME_ONLY), -1);
    EXPECT_EQ(KLIBCFileEnumDir("/tmp/d/alpha", 0, &list, KLIBC_ENUM_DIR_NAME_ONLY), -1);
    EXPECT_EQ(KLIBCFileEnumDir("/tmp/d", 1, &list, KLIBC_ENUM_DIR_NAME_ONLY), -1);
    EXPECT_EQ(list->nItem, 0);
    KLIBCSzListFree(list);
}

TEST(PlatformKestcoreDir, ChecksFoldersAndRemovesTrees)
{
    WriteFile("/tmp/r/a/b/file", "x");
    WriteFile("/tmp/target", "keep");
    // The link points outside the tree, so the removals below show that they do not follow links.
    ASSERT_EQ(::symlink("/tmp/target", "/tmp/r/link"), 0);
    // CheckDir gives 1 for a folder, 0 for a file or a missing path, and -1 for a null path.
    EXPECT_EQ(KLIBCFileCheckDir("/tmp/r/a"), 1);
    EXPECT_EQ(KLIBCFileCheckDir("/tmp/r/a/b/file"), 0);
    EXPECT_EQ(KLIBCFileCheckDir("/tmp/none"), 0);
    EXPECT_EQ(KLIBCFileCheckDir(nullptr), -1);

    EXPECT_EQ(KLIBCSysRemove("/tmp/r/link"), 0);
    EXPECT_TRUE(Exists("/tmp/target"));  // a link goes, not what it points to
    EXPECT_EQ(KLIBCSysRemove("/tmp/r"), 0);
    EXPECT_FALSE(Exists("/tmp/r"));
    // The root, a path that names the root such as "//.", and an empty string are each refused
    // with -1.
    EXPECT_EQ(KLIBCSysRemove("/tmp/r"), 0);  // nothing there
    EXPECT_EQ(KLIBCSysRemove("/"), -1);
    EXPECT_EQ(KLIBCSysRemove("//."), -1);
    EXPECT_EQ(KLIBCSysRemove(""), -1);
}

}  // namespace
