/*
 * Checks three pieces of system state. The first is the ntpd status file parsed into a
 * KESTNTPD_STATUS; the others are the USB 3 disable flag and the Wi-Fi hardware enable flag in the
 * boot environment, read with fw_printenv -n and written with fw_setenv. Stub programs take the
 * place of the two tools, answering with a given output and exit code and recording each command
 * line. A read gives -1 when the tool is absent, when it fails with any message other than
 * not-defined, or when it prints a value other than 0 or 1.
 */
#include <gtest/gtest.h>

#include "kestsdk/ntpd_status.h"
#include "kestsdk/usb_env.h"
#include "kestsdk/wireless_hw.h"
#include "support/files.hpp"
#include "support/stub_programs.hpp"

using kest::test::StubPrograms;

namespace {

TEST(NtpdStatus, ReadsTheStatusFile)
{
    // The fields start at 7, yet sync then reads 0, so Get resets the status when ntpd has written
    // no file.
    KESTNTPD_STATUS status{7, 7};
    EXPECT_EQ(KESTNtpdStatusGet(&status), 0);  // ntpd has not reported: not synchronised
    EXPECT_EQ(KESTIsNtpdStatusSync(status), 0);
    EXPECT_EQ(sizeof(KESTNTPD_STATUS), 8u);

    kest::test::WriteFile(KEST_NTPD_STATUS_PATH, "synchronized=yes\nstratum=2\n");
    ASSERT_EQ(KESTNtpdStatusGet(&status), 0);
    // Sync is reported as any positive value, not strictly 1.
    EXPECT_GT(KESTIsNtpdStatusSync(status), 0);
    EXPECT_EQ(status.stratum, 2);

    kest::test::WriteFile(KEST_NTPD_STATUS_PATH, "synchronized=no\n");
    ASSERT_EQ(KESTNtpdStatusGet(&status), 0);
    EXPECT_EQ(KESTIsNtpdStatusSync(status), 0);
}

TEST(NtpdStatus, UnreadableStatusFails)
{
    // A file without the expected key=value lines gives -1, and so does a null output pointer.
    kest::test::WriteFile(KEST_NTPD_STATUS_PATH, "garbage\n");
    KESTNTPD_STATUS status{};
    EXPECT_EQ(KESTNtpdStatusGet(&status), -1);
    EXPECT_EQ(KESTNtpdStatusGet(nullptr), -1);
}

TEST(USBBootEnv, ReadsTheFlagWithFwPrintenv)
{
    struct Case {
        const char* output;
        int rc;
        int expected;
    };
    // 0 while USB 3 is off (the flag set), 1 while it is on.
    const Case cases[] = {{"1\n", 0, 0},
                          {"0\n", 0, 1},
                          {"## Error: \"usb3_disable\" not defined\n", 1, 1},
                          {"yes\n", 0, -1},
                          {"Cannot access MTD device\n", 1, -1}};
    for (const Case& c : cases) {
        StubPrograms::Install("/usr/sbin/fw_printenv", c.output, c.rc);
        EXPECT_EQ(KESTUSBGetUSB3DisableUbootEnv(), c.expected) << c.output;
    }
    // -n makes fw_printenv print the value alone, without the name= prefix.
    EXPECT_EQ(StubPrograms::CallLines("/usr/sbin/fw_printenv").back(), "/usr/sbin/fw_printenv -n usb3_disable");
}

TEST(USBBootEnv, WritesTheFlagWithFwSetenv)
{
    EXPECT_EQ(KESTUSBGetUSB3DisableUbootEnv(), -1);  // no tool at all
    StubPrograms::Install("/usr/sbin/fw_setenv");
    EXPECT_EQ(KESTUSBSetUSB3DisableUbootEnv(1), 0);
    EXPECT_EQ(KESTUSBSetUSB3DisableUbootEnv(0), 0);
    StubPrograms::SetAnswer("/usr/sbin/fw_setenv", "", 1);
    EXPECT_EQ(KESTUSBSetUSB3DisableUbootEnv(1), -1);
    // Every call is recorded, the failing one included, so the third line is the refused write.
    EXPECT_EQ(StubPrograms::CallLines("/usr/sbin/fw_setenv"),
              (std::vector<std::string>{"/usr/sbin/fw_setenv usb3_disable 1", "/usr/sbin/fw_setenv usb3_disable 0",
                                        "/usr/sbin/fw_setenv usb3_disable 1"}));
}

TEST(WirelessSwitchBootEnv, ReadsTheStateWithFwPrintenv)
{
    struct Case {
        const char* output;
        int rc;
        int expected;
    };
    // A unit that never stored the state has Wi-Fi allowed on.
    const Case cases[] = {{"1\n", 0, 1},
                          {"0\n", 0, 0},
                          {"## Error: \"wifi_hw_enable\" not defined\n", 1, 1},
                          {"on\n", 0, -1},
                          {"Cannot access MTD device\n", 1, -1}};
    for (const Case& c : cases) {
        StubPrograms::Install("/usr/sbin/fw_printenv", c.output, c.rc);
        EXPECT_EQ(KESTWirelessGetHardwareEnable(), c.expected) << c.output;
    }
    EXPECT_EQ(StubPrograms::CallLines("/usr/sbin/fw_printenv").back(), "/usr/sbin/fw_printenv -n wifi_hw_enable");
}

TEST(WirelessSwitchBootEnv, WritesTheStateWithFwSetenv)
{
    EXPECT_EQ(KESTWirelessGetHardwareEnable(), -1);  // no tool at all
    EXPECT_EQ(KESTWirelessSetHardwareEnable(1), -1);
    StubPrograms::Install("/usr/sbin/fw_setenv");
    EXPECT_EQ(KESTWirelessSetHardwareEnable(0), 0);
    // Any nonzero argument is written as 1, as the recorded line for 7 shows.
    EXPECT_EQ(KESTWirelessSetHardwareEnable(7), 0);
    StubPrograms::SetAnswer("/usr/sbin/fw_setenv", "", 1);
    EXPECT_EQ(KESTWirelessSetHardwareEnable(1), -1);
    EXPECT_EQ(StubPrograms::CallLines("/usr/sbin/fw_setenv"),
              (std::vector<std::string>{"/usr/sbin/fw_setenv wifi_hw_enable 0", "/usr/sbin/fw_setenv wifi_hw_enable 1",
                                        "/usr/sbin/fw_setenv wifi_hw_enable 1"}));
}

}  // namespace
