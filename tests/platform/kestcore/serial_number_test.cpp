#include "kestcore/serial_number.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "support/files.hpp"

namespace {

// /proc/kestbios does not exist here: lay a tmpfs over /proc (this test's
// own mount namespace) and put the serial file there.
void ProvideSerialFile(const std::string& content)
{
    ASSERT_EQ(mount("kestbios", "/proc", "tmpfs", 0, "mode=0755"), 0);
    kest::test::WriteFile(KLIB_SERIAL_NUMBER_PATH, content);
}

TEST(SerialNumber, ReadsTheFirstLine)
{
    ProvideSerialFile("2130ABC123456 \nignored\n");
    char buf[128];
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, sizeof(buf)), 13);
    EXPECT_STREQ(buf, "2130ABC123456");
}

TEST(SerialNumber, FailsWhenMissingEmptyOrTooLong)
{
    char buf[8];
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, sizeof(buf)), -1);  // no file
    ProvideSerialFile("\n");
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, sizeof(buf)), -1);
    kest::test::WriteFile(KLIB_SERIAL_NUMBER_PATH, "12345678\n");
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, sizeof(buf)), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, 9), 8);
}

}  // namespace
