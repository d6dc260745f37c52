#pragma once
/*
 * The hardware Wi-Fi switch state kept in the boot loader's environment,
 * variable KEST_WIRELESS_HW_ENABLE_VAR, read with
 * "/usr/sbin/fw_printenv -n wifi_hw_enable" and written with
 * "/usr/sbin/fw_setenv wifi_hw_enable <0|1>" (argument vectors, no shell).
 *
 * A unit whose environment never held the variable has Wi-Fi allowed on,
 * the factory state.
 */
#ifdef __cplusplus
extern "C" {
#endif

#define KEST_WIRELESS_HW_ENABLE_VAR "wifi_hw_enable"

/* 1 when the stored state is on ("1", or the variable is not defined), 0
 * when it is off ("0"), -1 when the environment cannot be read or holds
 * another value. */
int KESTWirelessGetHardwareEnable(void);
/* Stores the state (non-zero: on). 0 on success, -1 on failure. */
int KESTWirelessSetHardwareEnable(int enable);

#ifdef __cplusplus
}
#endif
