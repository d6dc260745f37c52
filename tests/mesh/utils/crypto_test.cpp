/*
 * Tests the AES_256_KEY wrapper and Crypto's AES-GCM-256 encrypt and decrypt. A key must hold
 * exactly 32 bytes: wrong sizes throw with the size in the message, and a refused SetData keeps
 * the old key. Encryption yields a 16-byte IV and tag and a ciphertext as long as the plaintext.
 * Decryption refuses any altered or mismatched input, leaves the output untouched, and never logs
 * the plaintext or key. The same data are also run through python3's cryptography AESGCM in both
 * directions, using Hex and Unhex as the bridge.
 */
#include "kestmesh/utils/crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/binary_buffer_hex_dump.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::AES_256_KEY;
using KEST::MESH::SDK::Crypto;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The same hex text is searched for in the captured logs and passed to bytes.fromhex in the Python
// scripts.
std::string Hex(const Bytes& bytes) { return KEST::MESH::SDK::ToHexDumpString(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

Bytes Unhex(const std::string& text)
{
    const auto v = KEST::MESH::SDK::FromHexDumpString(text);
    return Bytes(v.begin(), v.end());
}

// Key bytes run from 0xa0 to 0xbf, so byte 31 is 0xa0 + 31 = 0xbf.
AES_256_KEY FixedKey()
{
    Bytes k(32);
    for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(0xa0 + i);
    return AES_256_KEY(k);
}

struct Sealed {
    Bytes iv, tag, ciphertext;
};

// Uses EXPECT rather than ASSERT because the helper returns a value; a failed encryption is
// recorded but the test goes on.
Sealed Encrypt(const AES_256_KEY& key, const Bytes& aad, const Bytes& plaintext)
{
    Sealed s;
    EXPECT_TRUE(Crypto::AES_GCM_256_Encrypt(key, aad, plaintext, s.iv, s.tag, s.ciphertext));
    return s;
}

TEST(AesKey, HoldsExactlyThirtyTwoBytes)
{
    EXPECT_EQ(AES_256_KEY().GetData(), Bytes(32, 0));
    const AES_256_KEY key = FixedKey();
    EXPECT_EQ(key.GetData()[31], 0xa0 + 31);
    EXPECT_EQ(key.GetBuf()[0], 0xa0);

    // Sizes of 31, 33 and 0 are each rejected in the constructor, and the message names the size
    // that was given.
    for (std::size_t size : {31u, 33u, 0u}) {
        try {
            AES_256_KEY bad{Bytes(size, 1)};
            FAIL() << size;
        } catch (const KEST::MESH::SDK::Exception::InvalidArgumentException& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("utils/crypto:AES_256_KEY:"));
            EXPECT_THAT(e.what(), testing::EndsWith(": Invalid key size [" + std::to_string(size) +
                                                    "] instead of [32] passed"));
        }
    }
}

TEST(AesKey, SetDataReplacesOrRefusesAndKeeps)
{
    AES_256_KEY key = FixedKey();
    try {
        key.SetData(Bytes(31, 7));
        FAIL();
    } catch (const KEST::MESH::SDK::Exception::InvalidArgumentException& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("utils/crypto:SetData:"));
        EXPECT_THAT(e.what(), testing::EndsWith(": Invalid key size [31] instead of [32] passed"));
    }
    EXPECT_EQ(key.GetData(), FixedKey().GetData());
    key.SetData(Bytes(32, 7));
    EXPECT_EQ(key.GetData(), Bytes(32, 7));
}

TEST(AesKey, RandomKeysDiffer)
{
    const Bytes a = AES_256_KEY::GenRandomKey().GetData();
    const Bytes b = AES_256_KEY::GenRandomKey().GetData();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32, 0));
}

TEST(AesGcm, RoundTripKeepsLengthsAndUsesFreshIVs)
{
    const AES_256_KEY key = FixedKey();
    const Bytes aad = FromText("node-42");
    const Bytes plaintext = FromText("join the mesh with this secret");
    const Sealed a = Encrypt(key, aad, plaintext);
    const Sealed b = Encrypt(key, aad, plaintext);
    EXPECT_EQ(a.iv.size(), 16u);
    EXPECT_EQ(a.tag.size(), 16u);
    EXPECT_EQ(a.ciphertext.size(), plaintext.size());
    EXPECT_NE(a.iv, b.iv);
    EXPECT_NE(a.ciphertext, b.ciphertext);
    EXPECT_NE(a.ciphertext, plaintext);

    Bytes out;
    ASSERT_TRUE(Crypto::AES_GCM_256_Decrypt(key, aad, a.iv, a.tag, a.ciphertext, out));
    EXPECT_EQ(out, plaintext);
    ASSERT_TRUE(Crypto::AES_GCM_256_Decrypt(key, aad, b.iv, b.tag, b.ciphertext, out));
    EXPECT_EQ(out, plaintext);
}

TEST(AesGcm, EmptyPlaintextAndEmptyAad)
{
    const AES_256_KEY key = FixedKey();
    const Sealed s = Encrypt(key, {}, {});
    EXPECT_TRUE(s.ciphertext.empty());
    EXPECT_EQ(s.iv.size(), 16u);
    EXPECT_EQ(s.tag.size(), 16u);
    Bytes out = FromText("old");
    // A successful decrypt of empty data replaces the "old" contents of out with nothing.
    ASSERT_TRUE(Crypto::AES_GCM_256_Decrypt(key, {}, s.iv, s.tag, s.ciphertext, out));
    EXPECT_TRUE(out.empty());

    // 70000 bytes exercises a plaintext far larger than the short texts used elsewhere.
    const Bytes big(70000, 0x5a);
    const Sealed t = Encrypt(key, {}, big);
    ASSERT_TRUE(Crypto::AES_GCM_256_Decrypt(key, {}, t.iv, t.tag, t.ciphertext, out));
    EXPECT_EQ(out, big);
}

TEST(AesGcm, TamperedOrMismatchedInputIsRefusedWithoutLeakingSecrets)
{
    const AES_256_KEY key = FixedKey();
    const Bytes aad = FromText("header");
    const Bytes plaintext = FromText("very secret payload");
    const Sealed s = Encrypt(key, aad, plaintext);

    struct Case {
        const char* what;
        Bytes key, aad, iv, tag, ciphertext;
        bool logsDump;
    };
    // Returns a copy with the lowest bit of one byte inverted, leaving the sealed originals
    // intact.
    auto flip = [](Bytes b, std::size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    const Bytes k = key.GetData();
    // The first six cases fail during decryption and log a hex dump of the ciphertext. A short or
    // empty tag and an empty IV are refused without that dump.
    const std::vector<Case> cases = {
        {"changed tag", k, aad, s.iv, flip(s.tag, 15), s.ciphertext, true},
        {"changed ciphertext", k, aad, s.iv, s.tag, flip(s.ciphertext, 3), true},
        {"other additional data", k, FromText("headex"), s.iv, s.tag, s.ciphertext, true},
        {"no additional data", k, {}, s.iv, s.tag, s.ciphertext, true},
        {"other IV", k, aad, flip(s.iv, 0), s.tag, s.ciphertext, true},
        {"wrong key", flip(k, 31), aad, s.iv, s.tag, s.ciphertext, true},
        // A tag cut to 12 or 4 bytes would still verify its prefix in OpenSSL.
        {"tag cut to 12 bytes", k, aad, s.iv, Bytes(s.tag.begin(), s.tag.begin() + 12), s.ciphertext, false},
        {"tag cut to 4 bytes", k, aad, s.iv, Bytes(s.tag.begin(), s.tag.begin() + 4), s.ciphertext, false},
        {"empty tag", k, aad, s.iv, {}, s.ciphertext, false},
        {"empty IV", k, aad, {}, s.tag, s.ciphertext, false},
    };
    for (const Case& c : cases) {
        kest::test::SyslogCapture log;
        // Out is preset so the test can show that a failed decrypt does not overwrite it.
        Bytes out = FromText("untouched");
        EXPECT_FALSE(Crypto::AES_GCM_256_Decrypt(AES_256_KEY(c.key), c.aad, c.iv, c.tag, c.ciphertext, out)) << c.what;
        EXPECT_EQ(out, FromText("untouched")) << c.what;
        const auto messages = log.Messages();
        ASSERT_FALSE(messages.empty()) << c.what;
        bool dumped = false;
        for (const auto& m : messages) {
            EXPECT_THAT(m, testing::StartsWith("utils/crypto:")) << c.what;
            // No logged message may contain the plaintext or the key in hex form.
            EXPECT_EQ(m.find(Hex(plaintext)), std::string::npos) << c.what;
            EXPECT_EQ(m.find(Hex(k)), std::string::npos) << c.what;
            if (m.find("Failed to decrypt cipher data, hexDump: [" + Hex(c.ciphertext) + "]") != std::string::npos) {
                dumped = true;
            }
        }
        EXPECT_EQ(dumped, c.logsDump) << c.what;
    }
}

// The same key, IV, data and tag through an independent AES-GCM
// implementation (python3-cryptography).
std::string Python(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = kest::test::RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Python's AESGCM expects the tag appended to the ciphertext, and an empty AAD is passed as None.
constexpr const char* kPyDecrypt =
    "import sys\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
    "k, iv, aad, ct, tag = (bytes.fromhex(a) for a in sys.argv[1:6])\n"
    "print(AESGCM(k).decrypt(iv, ct + tag, aad or None).hex())\n";

// Prints the ciphertext and the final 16 tag bytes as two hex words separated by a space.
constexpr const char* kPyEncrypt =
    "import sys\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
    "k, iv, aad, pt = (bytes.fromhex(a) for a in sys.argv[1:5])\n"
    "out = AESGCM(k).encrypt(iv, pt, aad or None)\n"
    "print(out[:-16].hex(), out[-16:].hex())\n";

TEST(AesGcm, AgreesWithAnIndependentImplementation)
{
    const AES_256_KEY key = AES_256_KEY::GenRandomKey();
    const Bytes aad = FromText("mesh-aad");
    Bytes plaintext;
    // Each byte is i * 7 truncated to 8 bits, so i = 37 gives 259, stored as 3.
    for (int i = 0; i < 1000; ++i) plaintext.push_back(static_cast<unsigned char>(i * 7));

    // ours -> theirs
    const Sealed s = Encrypt(key, aad, plaintext);
    EXPECT_EQ(Python(kPyDecrypt, {Hex(key.GetData()), Hex(s.iv), Hex(aad), Hex(s.ciphertext), Hex(s.tag)}),
              Hex(plaintext));

    // theirs -> ours, with a 16-byte IV of our choosing
    const Bytes iv = Unhex("000102030405060708090a0b0c0d0e0f");
    const std::string sealed = Python(kPyEncrypt, {Hex(key.GetData()), Hex(iv), Hex(aad), Hex(plaintext)});
    // Text before the space is the ciphertext and text after it is the tag, and the call below
    // takes the tag first.
    const auto blank = sealed.find(' ');
    ASSERT_NE(blank, std::string::npos) << sealed;
    Bytes out;
    ASSERT_TRUE(Crypto::AES_GCM_256_Decrypt(key, aad, iv, Unhex(sealed.substr(blank + 1)), Unhex(sealed.substr(0, blank)),
                                            out));
    EXPECT_EQ(out, plaintext);
}

}  // namespace
