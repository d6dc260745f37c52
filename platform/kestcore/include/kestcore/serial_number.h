#pragma once
/*
 * The unit's original (factory) serial number.
 *
 * Source: the first line of the boot firmware's file /proc/kestbios/kest_serial
 * (KLIB_SERIAL_NUMBER_PATH), trailing blanks and newline removed.
 */
#ifdef __cplusplus
extern "C" {
#endif

#define KLIB_SERIAL_NUMBER_PATH "/proc/kestbios/kest_serial"

/*
 * Copies the serial number into `buf` (NUL-terminated) and returns its
 * length. Returns -1 when `buf` is null, the file cannot be read, the serial
 * number is empty, or it does not fit in `size` bytes.
 */
int KLIBGetOriginalSerialNumber(char* buf, int size);

#ifdef __cplusplus
}
#endif
