/*
 * Checks KLIBCryptSzDecrypt, which reads a hex key from the factory info file and opens a base64
 * text holding a nonce followed by a libsodium secretbox. It writes the plain text and a
 * terminating NUL into the caller's buffer. Seal builds such texts directly with libsodium from a
 * fixed nonce byte. Decrypt checks both outcomes: a success returns the buffer itself, and a
 * failure returns null with the buffer's first byte set to NUL.
 */
#include "kestcore/crypt_sz.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace {

constexpr const char* kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Writes the factory info file, mode 0600, with the key under KLIBC_CRYPT_SZ_KEY_NAME.
void WriteFactoryKey(const std::string& hex)
{
    kest::test::WriteFile(KLIBC_FACTORY_INFO_FILE, "serial=1930PDN123456\n" KLIBC_CRYPT_SZ_KEY_NAME "=" + hex + "\n",
                          0600);
}

// The documented scheme, built here from libsodium directly.
std::string Seal(const std::string& plain, const std::string& keyHex, unsigned char nonceByte)
{
    EXPECT_GE(sodium_init(), 0);
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
    EXPECT_EQ(sodium_hex2bin(key.data(), key.size(), keyHex.c_str(), keyHex.size(), nullptr, nullptr, nullptr), 0);
    // Makes room for the nonce, then the MAC and cipher text that crypto_secretbox_easy writes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    std::fill(box.begin(), box.begin() + crypto_secretbox_NONCEBYTES, nonceByte);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), box.data(), key.data());
    std::string b64(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating NUL, so the string is cut back at it.
    b64.resize(b64.find('\0'));
    return b64;
}

std::string Decrypt(const std::string& stored, int size = 8192)
{
    // Filled with 'x' so that a failure has to write the NUL itself.
    std::vector<char> out(static_cast<std::size_t>(size), 'x');
    const char* result = KLIBCryptSzDecrypt(stored.c_str(), out.data(), size);
    if (result == nullptr) {
        EXPECT_EQ(out[0], '\0');
        return "(failed)";
    }
    EXPECT_EQ(result, out.data());
    return std::string(result);
}

TEST(CryptSz, DecryptsTheStoredFormWithTheFactoryKey)
{
    WriteFactoryKey(kKeyHex);
    // Pinned: a stored text written by the scheme keeps decrypting.
    EXPECT_EQ(Seal("Secret pass 1", kKeyHex, 7), "BwcPUvbBHsbEQpcWUgnNXymTCnhCXfzK0RiV2Ow3ZbLu6ldRSXi8LglxaYwiYfGRxBX9YmX=");
    for (const std::string plain : {"Secret pass 1", "with \"quotes\" and 'ticks' = ; $x", "\xc3\xa9t\xc3\xa9", "a"}) {
        EXPECT_EQ(Decrypt(Seal(plain, kKeyHex, 3)), plain);
    }
    EXPECT_EQ(Decrypt(""), "");
}

TEST(CryptSz, RefusesWhatDoesNotAuthenticateOrFit)
{
    WriteFactoryKey(kKeyHex);
    const std::string good = Seal("Secret pass 1", kKeyHex, 7);
    std::string tampered = good;
    // Changes one character past the nonce, so authentication must fail.
    tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
    const std::string otherKey = Seal("Secret pass 1", std::string(64, 'f'), 7);
    struct Case {
        const char* what;
        std::string stored;
        int size;
    };
    // A 13-character plain text needs 14 bytes with its NUL, so size 13 fails and size 14 succeeds
    // in the check below. A NUL inside the plain text is refused too.
    const Case cases[] = {
        {"tampered", tampered, 8192},
        {"sealed with another key", otherKey, 8192},
        {"not base64", "not base64!", 8192},
        {"unpadded", good.substr(0, good.size() - 1), 8192},
        {"shorter than nonce and tag", "AAAA", 8192},
        {"plain text with NUL", Seal(std::string("a\0b", 3), kKeyHex, 1), 8192},
        {"no room for the terminator", good, 13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decrypt(c.stored, c.size), "(failed)") << c.what;
    }
    EXPECT_EQ(Decrypt(good, 14), "Secret pass 1");
    char out[4];
    // A null input or a zero size gives null.
    EXPECT_EQ(KLIBCryptSzDecrypt(nullptr, out, 4), nullptr);
    EXPECT_EQ(KLIBCryptSzDecrypt(good.c_str(), out, 0), nullptr);
}

TEST(CryptSz, NothingDecryptsWithoutAWellFormedFactoryKey)
{
    const std::string good = Seal("Secret pass 1", kKeyHex, 7);
    EXPECT_EQ(Decrypt(good), "(failed)");  // no factory file at all
    // Keys that are empty, two characters short, two characters too long, or the right length with
    // a non-hex character all stop decryption.
    for (const std::string& key : {std::string(""), std::string(kKeyHex).substr(0, 62), std::string(kKeyHex) + "00",
                                  std::string(63, '0') + "g"}) {
        WriteFactoryKey(key);
        EXPECT_EQ(Decrypt(good), "(failed)") << key;
    }
}

}  // namespace
