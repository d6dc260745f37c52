#pragma once
// Authenticated encryption for the mesh kit: a 256-bit key value and
// AES-256-GCM over byte vectors (OpenSSL EVP). The IV (16 random bytes, new
// for every encryption), the ciphertext (as long as the plaintext) and the
// tag (16 bytes) are kept apart; a caller that sends or stores them chooses
// the layout.

#include <cstdint>
#include <vector>

namespace KEST::MESH::SDK {

// Always exactly 32 bytes. The bytes are wiped when the key is destroyed.
class AES_256_KEY {
public:
    static constexpr std::size_t kKeySize = 32;

    AES_256_KEY();  // all zero
    // Throws Exception::InvalidArgumentException unless data holds 32 bytes.
    explicit AES_256_KEY(const std::vector<unsigned char>& data);
    AES_256_KEY(const AES_256_KEY&) = default;
    AES_256_KEY(AES_256_KEY&&) = default;
    AES_256_KEY& operator=(const AES_256_KEY&) = default;
    AES_256_KEY& operator=(AES_256_KEY&&) = default;
    ~AES_256_KEY();

    // Throws Exception::InvalidArgumentException unless data holds 32 bytes;
    // the key then keeps its bytes.
    void SetData(const std::vector<unsigned char>& data);
    std::vector<unsigned char> GetData() const;
    const unsigned char* GetBuf() const;

    // 32 bytes from OpenSSL's CSPRNG; throws Exception::RuntimeException when
    // the generator fails.
    static AES_256_KEY GenRandomKey();

private:
    std::vector<unsigned char> data_;
};

class Crypto {
public:
    static constexpr std::size_t kIVSize = 16;
    static constexpr std::size_t kTagSize = 16;

    // Encrypts plaintext with a new random IV. On failure (logged) returns
    // false and leaves iv and tag unchanged; ciphertext is then not meaningful.
    static bool AES_GCM_256_Encrypt(const AES_256_KEY& key, const std::vector<unsigned char>& aad,
                                    const std::vector<unsigned char>& plaintext, std::vector<unsigned char>& iv,
                                    std::vector<unsigned char>& tag, std::vector<unsigned char>& ciphertext);
    // Decrypts and authenticates. Only a full 16-byte tag is accepted. On
    // failure (logged; the log never holds plaintext or key bytes) returns
    // false and leaves plaintext unchanged.
    static bool AES_GCM_256_Decrypt(const AES_256_KEY& key, const std::vector<unsigned char>& aad,
                                    const std::vector<unsigned char>& iv, const std::vector<unsigned char>& tag,
                                    const std::vector<unsigned char>& ciphertext,
                                    std::vector<unsigned char>& plaintext);
};

}  // namespace KEST::MESH::SDK
