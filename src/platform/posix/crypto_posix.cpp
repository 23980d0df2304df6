// The cryptography interface on OpenSSL's libcrypto.
#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <new>

namespace oxv::platform::crypto {

// Derives keys with PBKDF2, encrypts AES-ECB blocks and computes HMAC-SHA1 codes through OpenSSL's
// EVP contexts. Both classes hold their context in a State that exists only after a successful
// set_key or start; without one the other calls return false. The new State is built in a local
// and moved into state_ as the last step, so a failed call leaves the object with no key instead
// of the previous one. An AES key serves many encrypt_blocks calls, while a code runs start,
// update as often as needed, then finish, which drops the State.
bool pbkdf2_hmac_sha1(const unsigned char* password, size_t password_size, const unsigned char* salt,
                      size_t salt_size, uint32_t iterations, unsigned char* out, size_t out_size) {
    if (password_size > INT_MAX || salt_size > INT_MAX || out_size > INT_MAX || iterations == 0 ||
        iterations > INT_MAX)
        return false;
    // OpenSSL takes a null password as empty only with a length of 0.
    static const unsigned char kNothing[1] = {0};
    return PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password_size ? password : kNothing),
                                  static_cast<int>(password_size), salt_size ? salt : kNothing,
                                  static_cast<int>(salt_size), static_cast<int>(iterations),
                                  static_cast<int>(out_size), out) == 1;
}

struct AesEncryptor::State {
    EVP_CIPHER_CTX* context = nullptr;
    ~State() { EVP_CIPHER_CTX_free(context); }  // cleanses the key schedule
};

AesEncryptor::AesEncryptor() = default;
AesEncryptor::~AesEncryptor() = default;

bool AesEncryptor::set_key(const unsigned char* key, size_t key_size) {
    state_.reset();
    // The key size in bytes picks the variant: 32 gives AES-256, while 20 gives null and a false
    // return, with the previous key already gone.
    const EVP_CIPHER* cipher = key_size == 16   ? EVP_aes_128_ecb()
                               : key_size == 24 ? EVP_aes_192_ecb()
                               : key_size == 32 ? EVP_aes_256_ecb()
                                                : nullptr;
    if (cipher == nullptr) return false;
    std::unique_ptr<State> state(new (std::nothrow) State());
    if (!state || (state->context = EVP_CIPHER_CTX_new()) == nullptr) return false;
    if (EVP_EncryptInit_ex(state->context, cipher, nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(state->context, 0) != 1)
        return false;
    state_ = std::move(state);
    return true;
}

bool AesEncryptor::encrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks) {
    if (!state_) return false;
    // EVP takes an int length: large requests go in pieces.
    constexpr size_t kMaxBlocksPerCall = (INT_MAX / kAesBlockSize) & ~static_cast<size_t>(0xFFF);
    while (blocks > 0) {
        // With 16-byte blocks the limit is 0x7FFF000 blocks, or 0x7FFF0000 bytes, which still fits
        // an int; one block more takes a second call.
        const size_t n = blocks < kMaxBlocksPerCall ? blocks : kMaxBlocksPerCall;
        int produced = 0;
        // ECB turns whole blocks into the same number of bytes, so a shorter count is a failure.
        // Pieces written before it stay in out.
        if (EVP_EncryptUpdate(state_->context, out, &produced, in, static_cast<int>(n * kAesBlockSize)) != 1 ||
            produced != static_cast<int>(n * kAesBlockSize))
            return false;
        in += n * kAesBlockSize;
        out += n * kAesBlockSize;
        blocks -= n;
    }
    return true;
}

struct HmacSha1::State {
    EVP_MAC_CTX* context = nullptr;
    ~State() { EVP_MAC_CTX_free(context); }  // cleanses the key
};

HmacSha1::HmacSha1() = default;
HmacSha1::~HmacSha1() = default;

namespace {
// Fetched once: the lookup costs far more than a short code.
EVP_MAC* hmac_algorithm() {
    // A failed fetch is kept as well: start then returns false for the rest of the process.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}
}  // namespace

bool HmacSha1::start(const unsigned char* key, size_t key_size) {
    state_.reset();
    if (hmac_algorithm() == nullptr) return false;
    std::unique_ptr<State> state(new (std::nothrow) State());
    if (!state || (state->context = EVP_MAC_CTX_new(hmac_algorithm())) == nullptr) return false;
    // The parameter constructor takes a non-const char*, hence the local array; its size argument
    // of 0 means the length is measured from the string.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    static const unsigned char kNothing[1] = {0};
    // A null key would mean that no key is given, so an empty one is passed as a valid pointer
    // with length 0.
    if (EVP_MAC_init(state->context, key_size ? key : kNothing, key_size, params) != 1) return false;
    state_ = std::move(state);
    return true;
}

bool HmacSha1::update(const unsigned char* data, size_t size) {
    if (!state_) return false;
    // An empty piece succeeds without data being read, so data may be null then.
    return size == 0 || EVP_MAC_update(state_->context, data, size) == 1;
}

bool HmacSha1::finish(unsigned char out[kSha1Size]) {
    if (!state_) return false;
    size_t length = 0;
    const bool ok = EVP_MAC_final(state_->context, out, &length, kSha1Size) == 1 && length == kSha1Size;
    state_.reset();
    return ok;
}

}  // namespace oxv::platform::crypto
