/*
 * Exercises FileLock and SetProcEntry. FileLock is an exclusive lock on a path: a holder takes it
 * with Lock or TryLock and gives it up with Unlock or destruction. A second argument of true lets
 * the lock file be created with mode 0600; with false, a missing file cannot be locked and is not
 * created. SetProcEntry writes a value into a file and reports whether that worked.
 */
#include "kestnet/file_lock.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

using kest::net::utils::FileLock;
using kest::net::utils::SetProcEntry;

namespace {

TEST(FileLock, ExcludesASecondHolderUntilReleased)
{
    FileLock first("/tmp/lock/x.lock", true);
    kest::test::MakeDirs("/tmp/lock");
    ASSERT_TRUE(first.Lock());
    EXPECT_EQ(kest::test::FileMode("/tmp/lock/x.lock"), 0600u);

    FileLock second("/tmp/lock/x.lock", true);
    EXPECT_FALSE(second.TryLock());
    ASSERT_TRUE(first.Unlock());
    EXPECT_TRUE(second.TryLock());
    EXPECT_FALSE(first.Unlock());  // not held any more
}

TEST(FileLock, DestructionReleasesTheLock)
{
    kest::test::MakeDirs("/tmp/lock");
    {
        FileLock held("/tmp/lock/y.lock", true);
        ASSERT_TRUE(held.Lock());
    }
    FileLock again("/tmp/lock/y.lock", false);
    EXPECT_TRUE(again.TryLock());
}

TEST(FileLock, WithoutCreateAMissingFileCannotBeLocked)
{
    FileLock lock("/tmp/lock/missing.lock", false);
    EXPECT_FALSE(lock.Lock());
    EXPECT_FALSE(kest::test::Exists("/tmp/lock/missing.lock"));
}

TEST(SetProcEntry, WritesTheValueAndReportsFailures)
{
    kest::test::WriteFile("/tmp/entry", "0");
    EXPECT_TRUE(SetProcEntry("/tmp/entry", "1"));
    EXPECT_EQ(kest::test::ReadFile("/tmp/entry"), "1");
    EXPECT_FALSE(SetProcEntry("/tmp/no/such/entry", "1"));
}

}  // namespace
