// The user agent from the unit's version and information files, and the
// volume record of a path.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <string>

#include "kestcore/error.h"
#include "kestcore/error_place.h"
#include "kestsdk/mount_vol.h"
#include "kestsdk/pvinfo.h"
#include "support/files.hpp"

namespace {

TEST(PlatformKestsdkPvinfo, UserAgentNamesVersionUnitAndKind)
{
    kest::test::WriteFile("/etc.defaults/VERSION", "productversion=\"1.2.3\"\nbuildnumber=\"9321\"\n");
    kest::test::WriteFile("/etc/kestinfo.conf", "unique=\"kest_hx3520bn\"\n");
    char buffer[512] = {};
    const std::string expected = "Kest/1.2.3-9321 (kest_hx3520bn; pvxupdate)";
    EXPECT_EQ(KLIBPvinfoUserAgentGet("pvxupdate", buffer, sizeof(buffer)), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer), expected);

    EXPECT_EQ(KLIBPvinfoUserAgentGet("pvxupdate", buffer, static_cast<int>(expected.size())), -1);  // no room
    EXPECT_EQ(KLIBPvinfoUserAgentGet("a b", buffer, sizeof(buffer)), -1);
    EXPECT_EQ(KLIBPvinfoUserAgentGet("", buffer, sizeof(buffer)), -1);
    EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(KLIBCErrorGetFile(), "kestsdk/pvinfo");
    kest::test::WriteFile("/etc/kestinfo.conf", "other=1\n");
    EXPECT_EQ(KLIBPvinfoUserAgentGet("groupupdate", buffer, sizeof(buffer)), -1);
    EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_NOT_FOUND);
}

TEST(PlatformKestsdkMountVol, ReportsFreeBytesAndReadOnlyVolumes)
{
    kest::test::MakeDirs("/tmp/vol");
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
    EXPECT_EQ(info.status, KEST_VOL_STATUS_UNUSABLE);
    EXPECT_EQ(KESTMountVolInfoGet("/tmp/none", &info), -1);
    EXPECT_EQ(KESTMountVolInfoGet(nullptr, &info), -1);
}

}  // namespace
