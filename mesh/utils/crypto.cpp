/*
 * Wraps OpenSSL's EVP interface for AES-256-GCM. AES_256_KEY holds exactly kKeySize bytes, rejects
 * any other size with InvalidArgumentException and cleanses its bytes when destroyed. Encryption
 * draws a fresh random IV of kIVSize on every call and hands back IV, tag and ciphertext. The
 * caller must pass these unchanged, with the same AAD, to decryption, which checks the tag in its
 * final step and fills plaintext only when it matches. Both operations return false after a log
 * line instead of throwing, and both use MakeContext for the shared setup.
 */
#include "kestmesh/utils/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <syslog.h>

#include <memory>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/binary_buffer_hex_dump.hpp"

namespace KEST::MESH::SDK {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string KeySizeMessage(std::size_t size) {
    return "Invalid key size [" + std::to_string(size) + "] instead of [" + std::to_string(AES_256_KEY::kKeySize) +
           "] passed";
}

// Wipes a buffer that may hold plaintext before it is released.
void Wipe(std::vector<unsigned char>& buffer) {
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

// AES-256-GCM context with key and IV set, or null (logged).
CipherContext MakeContext(bool encrypt, const AES_256_KEY& key, const std::vector<unsigned char>& iv) {
    // The cipher is selected first with no key or IV, so the IV length from iv.size() is set
    // before the key and IV are loaded.
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    bool ok = ctx != nullptr && !iv.empty();
    if (ok) {
        ok = (encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                      : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
             (encrypt ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.GetBuf(), iv.data())
                      : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.GetBuf(), iv.data())) == 1;
    }
    if (!ok) {
        syslog(LOG_ERR, "%s:%d Failed to initialize SSL context", KEST_SRC, __LINE__);
        // On failure the context allocated above is freed and an empty one is returned.
        return CipherContext(nullptr, EVP_CIPHER_CTX_free);
    }
    return ctx;
}

}  // namespace

AES_256_KEY::AES_256_KEY() : data_(kKeySize, 0) {}

// data_ starts zeroed and is replaced only after the size check passes; a wrong size throws.
AES_256_KEY::AES_256_KEY(const std::vector<unsigned char>& data) : data_(kKeySize, 0) {
    if (data.size() != kKeySize) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION, KeySizeMessage(data.size()));
    }
    data_ = data;
}

AES_256_KEY::~AES_256_KEY() { Wipe(data_); }

void AES_256_KEY::SetData(const std::vector<unsigned char>& data) {
    if (data.size() != kKeySize) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION, KeySizeMessage(data.size()));
    }
    data_ = data;
}

// Returns a copy of the key bytes. The key's destructor wipes only its own buffer, not this copy.
std::vector<unsigned char> AES_256_KEY::GetData() const { return data_; }

// The pointer stays valid only while this key lives and SetData is not called.
const unsigned char* AES_256_KEY::GetBuf() const { return data_.data(); }

AES_256_KEY AES_256_KEY::GenRandomKey() {
    std::vector<unsigned char> bytes(kKeySize, 0);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Failed to generate random key");
    }
    AES_256_KEY key(bytes);
    // The local buffer is cleansed once the key holds its own copy.
    Wipe(bytes);
    return key;
}

bool Crypto::AES_GCM_256_Encrypt(const AES_256_KEY& key, const std::vector<unsigned char>& aad,
                                 const std::vector<unsigned char>& plaintext, std::vector<unsigned char>& iv,
                                 std::vector<unsigned char>& tag, std::vector<unsigned char>& ciphertext) {
    // The caller's ciphertext is overwritten even when the call fails, while iv and tag change
    // only on success. The extra kTagSize bytes are slack, trimmed to the written length at the
    // end.
    ciphertext.assign(plaintext.size() + kTagSize, 0);
    std::vector<unsigned char> newIV(kIVSize, 0);
    if (RAND_bytes(newIV.data(), static_cast<int>(newIV.size())) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to generate random IV", KEST_SRC, __LINE__);
        return false;
    }
    CipherContext ctx = MakeContext(true, key, newIV);
    if (!ctx) return false;

    int length = 0;
    int written = 0;
    bool ok = true;
    if (!aad.empty()) {
        // AAD is authenticated but not encrypted, hence the null output buffer.
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    }
    // An empty plaintext skips the update, giving an empty ciphertext and a tag over the AAD
    // alone.
    if (ok && !plaintext.empty()) {
        ok = EVP_EncryptUpdate(ctx.get(), ciphertext.data(), &length, plaintext.data(),
                               static_cast<int>(plaintext.size())) == 1;
        written = length;
    }
    if (ok) {
        // GCM writes nothing in the final step, so any nonzero length is treated as a failure.
        ok = EVP_EncryptFinal_ex(ctx.get(), ciphertext.data() + written, &length) == 1 && length == 0;
    }
    std::vector<unsigned char> newTag(kTagSize, 0);
    if (ok) {
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), newTag.data()) == 1;
    }
    if (!ok) {
        // The plaintext may be secret: only its size is logged.
        syslog(LOG_ERR, "%s:%d Failed to encrypt plain data, size: [%zu]", KEST_SRC, __LINE__, plaintext.size());
        return false;
    }
    ciphertext.resize(static_cast<std::size_t>(written));
    tag = newTag;
    iv = newIV;
    return true;
}

bool Crypto::AES_GCM_256_Decrypt(const AES_256_KEY& key, const std::vector<unsigned char>& aad,
                                 const std::vector<unsigned char>& iv, const std::vector<unsigned char>& tag,
                                 const std::vector<unsigned char>& ciphertext,
                                 std::vector<unsigned char>& plaintext) {
    // A shorter tag would let a forger try far fewer values.
    if (tag.size() != kTagSize) {
        syslog(LOG_ERR, "%s:%d Invalid tag size [%zu] instead of [%zu]", KEST_SRC, __LINE__, tag.size(), kTagSize);
        return false;
    }
    // The IV and AAD must be the ones used for encryption; any mismatch surfaces as a failed tag
    // check in the final step.
    CipherContext ctx = MakeContext(false, key, iv);
    if (!ctx) return false;

    std::vector<unsigned char> work(ciphertext.size() + kTagSize, 0);
    int length = 0;
    int written = 0;
    bool ok = true;
    if (!aad.empty()) {
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    }
    if (ok && !ciphertext.empty()) {
        ok = EVP_DecryptUpdate(ctx.get(), work.data(), &length, ciphertext.data(),
                               static_cast<int>(ciphertext.size())) == 1;
        written = length;
    }
    if (ok) {
        // The tag is copied because the control call takes a non-const pointer.
        std::vector<unsigned char> expected = tag;
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()),
                                 expected.data()) == 1;
    }
    if (ok) {
        // DecryptFinal_ex fails when the tag does not match the key, IV, AAD and ciphertext. This
        // is where altered data or a wrong key is detected.
        ok = EVP_DecryptFinal_ex(ctx.get(), work.data() + written, &length) == 1 && length == 0;
    }
    if (!ok) {
        // The decrypted bytes are wiped, and only the ciphertext appears in the log, as hex.
        Wipe(work);
        const std::string dump = ToHexDumpString(std::vector<uint8_t>(ciphertext.begin(), ciphertext.end()));
        syslog(LOG_ERR, "%s:%d Failed to decrypt cipher data, hexDump: [%s]", KEST_SRC, __LINE__, dump.c_str());
        return false;
    }
    work.resize(static_cast<std::size_t>(written));
    // plaintext is assigned only here, so a failed call leaves the caller's vector untouched.
    plaintext = std::move(work);
    return true;
}

}  // namespace KEST::MESH::SDK
