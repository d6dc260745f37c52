/*
 * Reads and sets the boot loader's Wi-Fi enable variable through fw_printenv and fw_setenv,
 * mapping its text to 1, 0 or -1.
 */
#include "kestsdk/wireless_hw.h"

#include "sdk_internal.hpp"

extern "C" int KESTWirelessGetHardwareEnable(void)
{
    const auto r = kest::sdk::internal::RunProgram({"/usr/sbin/fw_printenv", "-n", KEST_WIRELESS_HW_ENABLE_VAR});
    std::string value = r.output;
    // Trailing line ends and spaces are stripped so "0\n" compares as "0".
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    if (r.exitCode == 0) {
        if (value == "1") {
            return 1;
        }
        if (value == "0") {
            return 0;
        }
        return -1;
    }
    // fw_printenv fails with "... not defined" for a variable never set.
    if (r.exitCode > 0 && value.find("not defined") != std::string::npos) {
        // Only a program that ran and exited non-zero gets here. If it could not run, the code is
        // -1 and the result is -1.
        return 1;
    }
    return -1;
}

extern "C" int KESTWirelessSetHardwareEnable(int enable)
{
    const auto r =
        kest::sdk::internal::RunProgram({"/usr/sbin/fw_setenv", KEST_WIRELESS_HW_ENABLE_VAR, enable != 0 ? "1" : "0"});
    return r.exitCode == 0 ? 0 : -1;
}
