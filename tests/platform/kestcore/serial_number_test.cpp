#include "kestcore/serial_number.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "support/files.hpp"

namespace {

// /proc/kestbios does not exist here: lay a tmpfs over /proc (this test's
// own mount namespace) and put the serial file there. The real /proc comes
// back at the end of the test (leak checkers read it at exit).
struct ProcOverlay {
    ProcOverlay() { mounted = mount("kestbios", "/proc", "tmpfs", 0, "mode=0755") == 0; }
    ~ProcOverlay()
    {
        if (mounted) umount2("/proc", MNT_DETACH);
    }
    bool mounted = false;
};

TEST(SerialNumber, ReadsTheFirstLine)
{
    ProcOverlay proc;
    ASSERT_TRUE(proc.mounted);
    kest::test::WriteFile(KLIB_SERIAL_NUMBER_PATH, "2130ABC123456 \nignored\n");
    char buf[128];
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, sizeof(buf)), 13);
    EXPECT_STREQ(buf, "2130ABC123456");
}

TEST(SerialNumber, FailsWhenMissingEmptyOrTooLong)
{
    char buf[8];
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, sizeof(buf)), -1);  // no file
    ProcOverlay proc;
    ASSERT_TRUE(proc.mounted);
    kest::test::WriteFile(KLIB_SERIAL_NUMBER_PATH, "\n");
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, sizeof(buf)), -1);
    kest::test::WriteFile(KLIB_SERIAL_NUMBER_PATH, "12345678\n");
    EXPECT_EQ(KLIBGetOriginalSerialNumber(buf, sizeof(buf)), -1);
    EXPECT_STREQ(buf, "");
    char fits[9];
    EXPECT_EQ(KLIBGetOriginalSerialNumber(fits, sizeof(fits)), 8);
    EXPECT_STREQ(fits, "12345678");
}

}  // namespace
