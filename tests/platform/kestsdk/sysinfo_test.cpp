// The user agent from the unit's version and information files, and the
// volume record of a path.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kestcore/error.h"
#include "kestcore/error_place.h"
#include "kestsdk/mount_vol.h"
#include "kestsdk/pvinfo.h"
#include "support/files.hpp"

namespace {

// /etc.defaults sits in the root folder, which the sandbox does not cover:
// the test moves into a root of its own (a tmpfs holding bind mounts of
// every top-level folder) so the file it writes never reaches the host.
void EnterRootWithEtcDefaults()
{
    // The tmpfs on /mnt becomes the new root, and mode=0755 keeps it traversable for everyone.
    ASSERT_EQ(mount("kestroot", "/mnt", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    DIR* dir = opendir("/");
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // mnt is skipped because the new root is mounted there, and etc.defaults because the test
        // makes its own empty one. Every other top-level entry is carried over.
        if (name == "." || name == ".." || name == "mnt" || name == "etc.defaults") continue;
        const std::string from = "/" + name;
        const std::string to = "/mnt/" + name;
        struct stat st {};
        if (lstat(from.c_str(), &st) != 0) continue;  // gone meanwhile
        // Symbolic links are recreated with the same target, because a bind mount would follow
        // them. Entries that are neither links nor folders are left out.
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX] = {};
            // readlink does not terminate its result, so the buffer starts zeroed and one byte is
            // held back.
            ASSERT_GT(readlink(from.c_str(), target, sizeof(target) - 1), 0);
            ASSERT_EQ(symlink(target, to.c_str()), 0);
        } else if (S_ISDIR(st.st_mode)) {
            ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
            // MS_REC also binds the mounts below each folder, so nested mounts stay visible in the
            // new root.
            ASSERT_EQ(mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << from;
        }
    }
    closedir(dir);
    // mnt gets an empty folder of its own in the new root.
    ASSERT_EQ(mkdir("/mnt/mnt", 0755), 0);
    ASSERT_EQ(mkdir("/mnt/etc.defaults", 0755), 0);
    char cwd[PATH_MAX] = {};
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // chroot leaves the working directory outside the new root. The test therefore changes back to
    // the same path, which the bind mounts make available inside it.
    ASSERT_EQ(chroot("/mnt"), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(PlatformKestsdkPvinfo, UserAgentNamesVersionUnitAndKind)
{
    EnterRootWithEtcDefaults();
    // These two files give the version, the build number and the unit name, which form
    // "Kest/<productversion>-<buildnumber> (<unique>; <kind>)".
    kest::test::WriteFile("/etc.defaults/VERSION", "productversion=\"1.2.3\"\nbuildnumber=\"9321\"\n");
    kest::test::WriteFile("/etc/kestinfo.conf", "unique=\"kest_hx3520bn\"\n");
    char buffer[512] = {};
    const std::string expected = "Kest/1.2.3-9321 (kest_hx3520bn; pvxupdate)";
    // On success the result is the length without the terminator: the expected text has 42
    // characters.
    EXPECT_EQ(KLIBPvinfoUserAgentGet("pvxupdate", buffer, sizeof(buffer)), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer), expected);

    // A buffer of exactly 42 bytes leaves no room for the terminator, so the call fails.
    EXPECT_EQ(KLIBPvinfoUserAgentGet("pvxupdate", buffer, static_cast<int>(expected.size())), -1);  // no room
    EXPECT_EQ(KLIBPvinfoUserAgentGet("a b", buffer, sizeof(buffer)), -1);
    EXPECT_EQ(KLIBPvinfoUserAgentGet("", buffer, sizeof(buffer)), -1);
    // The last failure's code and the place it came from stay readable through KLIBCErrGet and
    // KLIBCErrorGetFile.
    EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(KLIBCErrorGetFile(), "kestsdk/pvinfo");
    // Without a unique key the agent cannot be built, and the error code is not-found instead of
    // bad-parameter.
    kest::test::WriteFile("/etc/kestinfo.conf", "other=1\n");
    EXPECT_EQ(KLIBPvinfoUserAgentGet("groupupdate", buffer, sizeof(buffer)), -1);
    EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_NOT_FOUND);
}

TEST(PlatformKestsdkMountVol, ReportsFreeBytesAndReadOnlyVolumes)
{
    kest::test::MakeDirs("/tmp/vol");
    // A 4 MiB tmpfs. freeBytes starts at 4 × 1024 × 1024 and falls by exactly the 1 MiB written.
    ASSERT_EQ(::mount("vol", "/tmp/vol", "tmpfs", 0, "size=4m"), 0);
    KESTMOUNTVOLINFO info{};
    ASSERT_EQ(KESTMountVolInfoGet("/tmp/vol", &info), 0);
    EXPECT_EQ(info.status, KEST_VOL_STATUS_NORMAL);
    EXPECT_EQ(info.freeBytes, 4u * 1024 * 1024);
    kest::test::WriteFile("/tmp/vol/f", std::string(1024 * 1024, 'x'));
    ASSERT_EQ(KESTMountVolInfoGet("/tmp/vol", &info), 0);
    EXPECT_EQ(info.freeBytes, 3u * 1024 * 1024);
    ASSERT_EQ(::mount(nullptr, "/tmp/vol", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ASSERT_EQ(KESTMountVolInfoGet("/tmp/vol", &info), 0);
    // A read-only volume counts as unusable even though its free space is unchanged.
    EXPECT_EQ(info.status, KEST_VOL_STATUS_UNUSABLE);
    EXPECT_EQ(KESTMountVolInfoGet("/tmp/none", &info), -1);
    EXPECT_EQ(KESTMountVolInfoGet(nullptr, &info), -1);
}

}  // namespace
