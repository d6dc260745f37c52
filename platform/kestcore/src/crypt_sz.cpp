/*
 * Decrypts stored secrets: the base64 text is decoded into nonce and box, the plain length is
 * checked against the caller's buffer, ReadKey loads the unit's key from the factory file, and
 * libsodium opens the box. Key bytes and plain text are wiped from memory once used, on success
 * and on failure.
 */
#include "kestcore/crypt_sz.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kestcore/key_value_read.h"

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// The factory key, or false when it is missing or not 64 hexadecimal digits.
bool ReadKey(Key& key)
{
    std::array<char, 2 * crypto_secretbox_KEYBYTES + 2> hex{};
    const int n = KLIBCFileGetKeyValue(KLIBC_FACTORY_INFO_FILE, KLIBC_CRYPT_SZ_KEY_NAME, hex.data(),
                                       static_cast<int>(hex.size()), 0);
    // Any value other than exactly 64 digits is refused, including one too long to fit the buffer.
    if (n != 2 * static_cast<int>(crypto_secretbox_KEYBYTES)) {
        return false;
    }
    std::size_t binLen = 0;
    const char* end = nullptr;
    // The end pointer must land just after the 64th digit, so a non-hexadecimal character that
    // stops the parse early is refused.
    const bool ok = sodium_hex2bin(key.data(), key.size(), hex.data(), static_cast<std::size_t>(n), nullptr,
                                   &binLen, &end) == 0 &&
                    binLen == key.size() && end == hex.data() + n;
    sodium_memzero(hex.data(), hex.size());
    return ok;
}

}  // namespace

extern "C" char* KLIBCryptSzDecrypt(const char* stored, char* out, int size)
{
    if (stored == nullptr || out == nullptr || size < 1) {
        return nullptr;
    }
    out[0] = '\0';
    const std::size_t storedLen = std::strlen(stored);
    if (storedLen == 0) {
        return out;
    }
    if (sodium_init() < 0) {
        return nullptr;
    }
    // Base64 decodes to fewer bytes than its text, so storedLen bytes always hold the decoded box.
    std::vector<unsigned char> box(storedLen);
    std::size_t boxLen = 0;
    if (sodium_base642bin(box.data(), box.size(), stored, storedLen, nullptr, &boxLen, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        boxLen < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return nullptr;
    }
    // For example a 45-byte box gives 45 - 24 - 16 = 5 plain bytes, which needs a size of at least
    // 6; this is checked before the key is read.
    const std::size_t plainLen = boxLen - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    if (plainLen + 1 > static_cast<std::size_t>(size)) {
        return nullptr;
    }
    Key key{};
    if (!ReadKey(key)) {
        return nullptr;
    }
    std::vector<unsigned char> plain(plainLen + 1, 0);
    // The nonce is the first 24 bytes; the rest, authenticator first, is what libsodium opens.
    const int opened = crypto_secretbox_open_easy(plain.data(), box.data() + crypto_secretbox_NONCEBYTES,
                                                  boxLen - crypto_secretbox_NONCEBYTES, box.data(), key.data());
    sodium_memzero(key.data(), key.size());
    if (opened != 0 || std::memchr(plain.data(), '\0', plainLen) != nullptr) {
        sodium_memzero(plain.data(), plain.size());
        return nullptr;
    }
    std::memcpy(out, plain.data(), plainLen + 1);
    sodium_memzero(plain.data(), plain.size());
    return out;
}
