// The cryptography behind WinZip AES entries, behind one narrow interface:
// PBKDF2 with HMAC-SHA1, the AES block cipher (single blocks, and the
// counter mode of AES entries) and incremental HMAC-SHA1. One implementation
// for every build, the DLL and the native ones alike: the AES and SHA-1 of
// the LZMA SDK's public-domain C, which use the processor's AES and SHA
// instructions when a check at run time finds them and portable code
// otherwise. HMAC and PBKDF2 are written here on top of that SHA-1. Random
// bytes come from the system through platform::random_bytes (platform.h).
//
// Every object wipes the key material it holds when it is destroyed or keyed
// again; what the caller passes in stays the caller's to wipe.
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

// Which code the cryptography runs. The default is the fastest this
// processor has; the tests force each path in turn to check it against the
// published vectors.
enum class Engine : uint8_t {
    kFastest,       // the best the processor offers
    kPortable,      // the C code alone, on any x86-64
    kHardware,      // AES-NI on 128-bit registers, the SHA instructions
    kHardwareWide,  // AES on 256-bit registers (VAES with AVX2), the SHA instructions
};

// Makes keys and codes started from now on use `engine`. False, and nothing
// changes, when the processor lacks what it needs. For tests and
// benchmarks: the product never calls it.
bool use_engine(Engine engine);

// PBKDF2 (PKCS #5 v2) with HMAC-SHA1 as its pseudo-random function: fills
// `out` with `out_size` bytes derived from the password and salt. False for
// no iterations or when memory runs out.
bool pbkdf2_hmac_sha1(const unsigned char* password, size_t password_size, const unsigned char* salt,
                      size_t salt_size, uint32_t iterations, unsigned char* out, size_t out_size);

// AES with one key (16, 24 or 32 bytes): single blocks enciphered
// independently (ECB), and WinZip's counter mode, whose keystream is AES of
// a 16-byte block holding a little-endian counter that starts at 1.
class AesEncryptor {
public:
    AesEncryptor();
    ~AesEncryptor();
    AesEncryptor(const AesEncryptor&) = delete;
    AesEncryptor& operator=(const AesEncryptor&) = delete;

    // Keys the cipher and sets the counter back to 0. False for a key size
    // other than 16, 24 or 32, or when memory runs out.
    bool set_key(const unsigned char* key, size_t key_size);
    // Enciphers `blocks` blocks of 16 bytes from `in` into `out` (which may
    // be `in`), each on its own. False without a key.
    bool encrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks);
    // XORs the next `blocks` blocks of counter-mode keystream into `data`
    // (whole blocks; fastest when `data` is 16-byte aligned), the counter
    // going on from where the last call left it. False without a key.
    bool apply_counter_keystream(unsigned char* data, size_t blocks);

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

    // Starts a new code with the key. False when memory runs out.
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
