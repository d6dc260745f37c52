/*
 * Reads and sets the boot loader's USB 3 disable variable through fw_printenv and fw_setenv. The
 * getter inverts the variable: 1 means USB 3 on, 0 off, -1 unknown.
 */
#include "kestsdk/usb_env.h"

#include "sdk_internal.hpp"

extern "C" int KESTUSBGetUSB3DisableUbootEnv(void)
{
    const auto r = kest::sdk::internal::RunProgram({"/usr/sbin/fw_printenv", "-n", KEST_USB3_DISABLE_VAR});
    std::string value = r.output;
    // Trailing newlines, carriage returns and spaces are stripped, so "1\n" compares as "1". The
    // output also carries standard error for the not-defined check.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    if (r.exitCode == 0) {
        if (value == "1") {
            return 0;  // USB 3 is off
        }
        // An empty value, like "0", leaves USB 3 on.
        if (value == "0" || value.empty()) {
            return 1;
        }
        return -1;
    }
    // fw_printenv fails with "... not defined" for a variable never set: USB 3 stays on.
    if (r.exitCode > 0 && value.find("not defined") != std::string::npos) {
        return 1;
    }
    return -1;
}

extern "C" int KESTUSBSetUSB3DisableUbootEnv(int disable)
{
    const auto r =
        kest::sdk::internal::RunProgram({"/usr/sbin/fw_setenv", KEST_USB3_DISABLE_VAR, disable != 0 ? "1" : "0"});
    return r.exitCode == 0 ? 0 : -1;
}
