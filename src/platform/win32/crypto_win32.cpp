// The cryptography interface on CNG (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <new>

#include "platform/crypto.h"

namespace oxv::platform::crypto {

namespace {

// Derives keys with PBKDF2, encrypts AES-ECB blocks and computes HMAC-SHA1 codes through CNG
// handles. Two algorithm providers are opened on first use and shared by all objects, while each
// AesEncryptor or HmacSha1 owns a key or hash handle in its State. set_key and start drop the old
// State first and store the new one only when its handle exists, so the other methods just test
// state_. Every CNG status passes through this test, which counts informational codes as success
// because only warnings and errors are negative.
bool succeeded(NTSTATUS status) { return status >= 0; }

// The algorithm providers, opened once for the process: opening one costs
// far more than a short code or a key schedule, and their handles may be
// shared by threads. Null when the system has no such provider.
BCRYPT_ALG_HANDLE hmac_sha1_provider() {
    // The initialiser runs once even when threads arrive together, and a null result is kept: a
    // failed open is not tried again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        // The HMAC flag makes this a keyed hash, which both BCryptDeriveKeyPBKDF2 and a
        // BCryptCreateHash with a secret rely on.
        if (!succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            h = nullptr;
        return h;
    }();
    return provider;
}

BCRYPT_ALG_HANDLE aes_ecb_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_AES_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
        const wchar_t mode[] = BCRYPT_CHAIN_MODE_ECB;
        // Keys take over the provider's chaining mode when they are generated, so ECB is set
        // before the handle is shared. CNG's AES default is CBC, so a provider that refuses the
        // change is closed and not used. The size is in bytes and includes the terminator.
        if (!succeeded(BCryptSetProperty(h, BCRYPT_CHAINING_MODE,
                                         reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)), sizeof mode, 0))) {
            BCryptCloseAlgorithmProvider(h, 0);
            return BCRYPT_ALG_HANDLE{};
        }
        return h;
    }();
    return provider;
}

// CNG declares its input buffers without const; the cast only satisfies the signature and is used
// for buffers that are read.
PUCHAR bytes(const unsigned char* p) { return const_cast<PUCHAR>(p); }

}  // namespace

bool pbkdf2_hmac_sha1(const unsigned char* password, size_t password_size, const unsigned char* salt,
                      size_t salt_size, uint32_t iterations, unsigned char* out, size_t out_size) {
    BCRYPT_ALG_HANDLE provider = hmac_sha1_provider();
    // CNG takes 32-bit lengths, so a larger size is refused before the casts could cut it down.
    if (provider == nullptr || password_size > 0xFFFFFFFFu || salt_size > 0xFFFFFFFFu || out_size > 0xFFFFFFFFu ||
        iterations == 0)
        return false;
    return succeeded(BCryptDeriveKeyPBKDF2(provider, bytes(password), static_cast<ULONG>(password_size),
                                           bytes(salt), static_cast<ULONG>(salt_size), iterations, out,
                                           static_cast<ULONG>(out_size), 0));
}

struct AesEncryptor::State {
    BCRYPT_KEY_HANDLE key = nullptr;
    ~State() {
        if (key != nullptr) BCryptDestroyKey(key);  // the key object is the system's to wipe
    }
};

AesEncryptor::AesEncryptor() = default;
AesEncryptor::~AesEncryptor() = default;

bool AesEncryptor::set_key(const unsigned char* key, size_t key_size) {
    state_.reset();
    if (key_size != 16 && key_size != 24 && key_size != 32) return false;
    BCRYPT_ALG_HANDLE provider = aes_ecb_provider();
    if (provider == nullptr) return false;
    std::unique_ptr<State> state(new (std::nothrow) State());
    if (!state) return false;
    // Without a buffer of ours, the system allocates the key object itself.
    if (!succeeded(BCryptGenerateSymmetricKey(provider, &state->key, nullptr, 0, bytes(key),
                                              static_cast<ULONG>(key_size), 0))) {
        // Clearing the handle keeps ~State from destroying a key that was never created.
        state->key = nullptr;
        return false;
    }
    state_ = std::move(state);
    return true;
}

bool AesEncryptor::encrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks) {
    if (!state_) return false;
    constexpr size_t kMaxBlocksPerCall = 0x1000000;  // 256 MiB a call
    while (blocks > 0) {
        const size_t n = blocks < kMaxBlocksPerCall ? blocks : kMaxBlocksPerCall;
        const ULONG size = static_cast<ULONG>(n * kAesBlockSize);
        ULONG produced = 0;
        // No flags means no block padding, so the input must be whole blocks and the output has
        // the same size; ECB needs no IV, hence the null and 0.
        if (!succeeded(BCryptEncrypt(state_->key, bytes(in), size, nullptr, nullptr, 0, out, size, &produced, 0)) ||
            produced != size)
            return false;
        in += size;
        out += size;
        blocks -= n;
    }
    return true;
}

struct HmacSha1::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
    }
};

HmacSha1::HmacSha1() = default;
HmacSha1::~HmacSha1() = default;

bool HmacSha1::start(const unsigned char* key, size_t key_size) {
    state_.reset();
    BCRYPT_ALG_HANDLE provider = hmac_sha1_provider();
    if (provider == nullptr || key_size > 0xFFFFFFFFu) return false;
    std::unique_ptr<State> state(new (std::nothrow) State());
    if (!state) return false;
    // The key is bound to the hash at creation, so update only feeds message bytes.
    if (!succeeded(BCryptCreateHash(provider, &state->hash, nullptr, 0, bytes(key), static_cast<ULONG>(key_size), 0))) {
        state->hash = nullptr;
        return false;
    }
    state_ = std::move(state);
    return true;
}

bool HmacSha1::update(const unsigned char* data, size_t size) {
    if (!state_) return false;
    while (size > 0) {
        // Pieces of at most 1 GiB keep the length within a ULONG: 2.5 GiB goes as 1, 1 and 0.5
        // GiB.
        const ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!succeeded(BCryptHashData(state_->hash, bytes(data), n, 0))) return false;
        data += n;
        size -= n;
    }
    return true;
}

bool HmacSha1::finish(unsigned char out[kSha1Size]) {
    if (!state_) return false;
    const bool ok = succeeded(BCryptFinishHash(state_->hash, out, kSha1Size, 0));
    // A finished hash created without the reusable flag takes no more data, so the State goes on
    // success and failure alike, and the next code needs start.
    state_.reset();
    return ok;
}

}  // namespace oxv::platform::crypto
