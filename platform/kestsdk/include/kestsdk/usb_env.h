#pragma once
/*
 * The boot-environment flag that turns USB 3 off (it reduces 2.4 GHz
 * interference), variable KEST_USB3_DISABLE_VAR of the boot loader's
 * environment, read with "/usr/sbin/fw_printenv -n usb3_disable" and written
 * with "/usr/sbin/fw_setenv usb3_disable <0|1>" (argument vectors, no shell).
 *
 * The variable is "1" exactly while USB 3 is off. The reading function
 * answers 0 in that state, so a caller that compares its answer with 0 sees
 * whether the interference reduction is in force: the Wi-Fi daemon writes the
 * variable only when (answer == 0) differs from a radio's
 * enable_reduce_usb_interference.
 */
#ifdef __cplusplus
extern "C" {
#endif

#define KEST_USB3_DISABLE_VAR "usb3_disable"

/* Whether USB 3 is still on: 0 while USB 3 is disabled (the variable is
 * "1", as written by KESTUSBSetUSB3DisableUbootEnv(1)), 1 while it is enabled
 * (the variable is "0" or not defined), -1 when the environment cannot be
 * read or holds another value. Callers compare the result with 0: 0 means
 * the interference reduction is in force. */
int KESTUSBGetUSB3DisableUbootEnv(void);
/* Sets the flag (non-zero: disable USB 3). 0 on success, -1 on failure. */
int KESTUSBSetUSB3DisableUbootEnv(int disable);

#ifdef __cplusplus
}
#endif
