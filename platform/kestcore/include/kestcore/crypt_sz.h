#pragma once
/*
 * Stored strings: secrets (Wi-Fi passwords, RADIUS shared secrets) that
 * configuration files keep encrypted.
 *
 * Scheme: the stored text is the standard base64 (RFC 4648 alphabet with "+"
 * and "/", "=" padding required, no blanks or line breaks) of
 *     nonce (24 bytes) || XSalsa20-Poly1305 box of the plain text
 * as libsodium's crypto_secretbox_easy makes it (16-byte authenticator, then
 * the cipher text). Any change to the stored text makes the authenticator
 * fail, so a damaged or foreign value is refused rather than decrypted to
 * garbage.
 *
 * Key: 32 bytes, written as 64 hexadecimal digits under the factory
 * information key KLIBC_CRYPT_SZ_KEY_NAME of KLIBC_FACTORY_INFO_FILE (a
 * key=value file, kestcore/key_value_read.h). Each unit has its own key; there
 * is no built-in one, so without the factory key nothing decrypts.
 */
#ifdef __cplusplus
extern "C" {
#endif

#define KLIBC_FACTORY_INFO_FILE "/usr/kest/etc.defaults/kestinfo.conf"
#define KLIBC_CRYPT_SZ_KEY_NAME "stored_string_key"

/*
 * Decrypts a stored string into `out` (NUL-terminated) and returns `out`.
 * The empty stored text is the empty secret. Returns null (and leaves `out`
 * holding the empty text when `size` is at least 1) when an argument is null,
 * `size` is below 1, the factory key is missing or malformed, the stored text
 * is not of the form above or fails authentication, the plain text holds a
 * NUL byte, or it does not fit in `size` bytes with its terminator.
 */
char* KLIBCryptSzDecrypt(const char* stored, char* out, int size);

#ifdef __cplusplus
}
#endif
