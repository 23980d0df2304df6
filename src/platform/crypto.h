// The system's cryptography, behind one narrow interface: PBKDF2 with
// HMAC-SHA1, AES block encryption of many blocks per call and incremental
// HMAC-SHA1. On Windows the CNG primitives of bcrypt.dll; natively OpenSSL's
// libcrypto. Random bytes come from platform::random_bytes (platform.h).
//
// Every object wipes the key material it holds when it is destroyed; what the
// caller passes in stays the caller's to wipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxv::platform::crypto {

// Overwrites `size` bytes with zeros in a way the compiler may not drop as
// a dead store, for memory that held a secret and is about to be released.
inline void wipe_secret(void* bytes, size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

constexpr size_t kAesBlockSize = 16;
constexpr size_t kSha1Size = 20;

// PBKDF2 (PKCS #5 v2) with HMAC-SHA1 as its pseudo-random function: fills
// `out` with `out_size` bytes derived from the password and salt. False when
// the system refuses (no provider, no memory).
bool pbkdf2_hmac_sha1(const unsigned char* password, size_t password_size, const unsigned char* salt,
                      size_t salt_size, uint32_t iterations, unsigned char* out, size_t out_size);

// AES with one key (16, 24 or 32 bytes), enciphering independent blocks
// (ECB): the building block of counter mode, called with many counter
// blocks at once.
class AesEncryptor {
public:
    AesEncryptor();
    ~AesEncryptor();
    AesEncryptor(const AesEncryptor&) = delete;
    AesEncryptor& operator=(const AesEncryptor&) = delete;

    // False for a key size other than 16, 24 or 32, or when the system
    // refuses the key.
    bool set_key(const unsigned char* key, size_t key_size);
    // Enciphers `blocks` blocks of 16 bytes from `in` into `out` (which may
    // be `in`). False without a key or when the system fails.
    bool encrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// HMAC-SHA1 over data given piece by piece.
class HmacSha1 {
public:
    HmacSha1();
    ~HmacSha1();
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;

    // Starts a new code with the key. False when the system refuses.
    bool start(const unsigned char* key, size_t key_size);
    bool update(const unsigned char* data, size_t size);
    // The 20-byte code of everything given since start(); the object needs
    // start() again afterwards.
    bool finish(unsigned char out[kSha1Size]);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace oxv::platform::crypto
