// The cryptography interface on the LZMA SDK's AES and SHA-1 (C, public
// domain). The SDK picks its fastest routines once for the process
// (AesGenTables, Sha1Prepare); each key and each hash here takes its
// routines when it is started, so that a test can force one path.
#include "platform/crypto.h"

#include <atomic>
#include <cstring>
#include <new>

extern "C" {
#include <Aes.h>
#include <CpuArch.h>
#include <Sha1.h>
}

namespace oxv::platform::crypto {

namespace {

// The SDK's tables and its choice of routines, made once before any use
// (a function-local static is initialised once even with threads).
void prepare() {
    static const bool ready = [] {
        AesGenTables();
        Sha1Prepare();
        return true;
    }();
    (void)ready;
}

std::atomic<Engine> g_engine{Engine::kFastest};

bool engine_available(Engine engine) {
    prepare();
    switch (engine) {
        case Engine::kFastest:
        case Engine::kPortable: return true;
        case Engine::kHardware: return CPU_IsSupported_AES() && CPU_IsSupported_SHA() && CPU_IsSupported_SSSE3();
        case Engine::kHardwareWide:
            return engine_available(Engine::kHardware) && CPU_IsSupported_VAES_AVX2();
    }
    return false;
}

// AES as the SDK keeps it: the counter block (4 words), the number of
// rounds' block, then the round keys: AES_NUM_IVMRK_WORDS words, 16-byte
// aligned for the hardware routines.
struct AesRoutines {
    AES_CODE_FUNC cbc_encode;
    AES_CODE_FUNC ctr;
};

AesRoutines aes_routines() {
    prepare();
    switch (g_engine.load(std::memory_order_relaxed)) {
        case Engine::kPortable: return {AesCbc_Encode, AesCtr_Code};
        case Engine::kHardware: return {AesCbc_Encode_HW, AesCtr_Code_HW};
        case Engine::kHardwareWide: return {AesCbc_Encode_HW, AesCtr_Code_HW_256};
        case Engine::kFastest: break;
    }
    return {g_AesCbc_Encode, g_AesCtr_Code};
}

void sha1_init(CSha1& sha) {
    prepare();
    Sha1_Init(&sha);
    const Engine engine = g_engine.load(std::memory_order_relaxed);
    if (engine == Engine::kPortable) Sha1_SetFunction(&sha, SHA1_ALGO_SW);
    else if (engine != Engine::kFastest) Sha1_SetFunction(&sha, SHA1_ALGO_HW);
}

constexpr size_t kSha1BlockSize = SHA1_BLOCK_SIZE;

// The two hash states of HMAC (RFC 2104) once the key is absorbed: inner
// after key ^ 0x36.., outer after key ^ 0x5c... A key longer than a block
// is hashed first.
struct HmacKey {
    CSha1 inner;
    CSha1 outer;

    void set(const unsigned char* key, size_t key_size) {
        alignas(16) unsigned char pad[kSha1BlockSize] = {};
        if (key_size > kSha1BlockSize) {
            sha1_init(inner);
            Sha1_Update(&inner, key, key_size);
            Sha1_Final(&inner, pad);
        } else if (key_size > 0) {
            std::memcpy(pad, key, key_size);
        }
        for (unsigned char& b : pad) b ^= 0x36;
        sha1_init(inner);
        Sha1_Update(&inner, pad, sizeof pad);
        for (unsigned char& b : pad) b ^= 0x36 ^ 0x5c;
        sha1_init(outer);
        Sha1_Update(&outer, pad, sizeof pad);
        wipe_secret(pad, sizeof pad);
    }

    ~HmacKey() { wipe_secret(this, sizeof *this); }
};

}  // namespace

bool use_engine(Engine engine) {
    if (!engine_available(engine)) return false;
    g_engine.store(engine, std::memory_order_relaxed);
    return true;
}

bool pbkdf2_hmac_sha1(const unsigned char* password, size_t password_size, const unsigned char* salt,
                      size_t salt_size, uint32_t iterations, unsigned char* out, size_t out_size) {
    if (iterations == 0) return false;
    std::unique_ptr<HmacKey> key(new (std::nothrow) HmacKey);
    if (!key) return false;
    key->set(password, password_size);
    // Every iteration hashes one 20-byte code behind a block that the key
    // states already hold: each half of HMAC is then a single compression
    // of a block prepared once (the code, then the padding and the length
    // of 84 bytes), started from a copy of the kept state.
    alignas(16) unsigned char u[kSha1BlockSize];       // U_i, padded for the inner hash
    alignas(16) unsigned char inner[kSha1BlockSize];   // H(ipad || U_i), padded for the outer hash
    alignas(16) unsigned char sum[kSha1Size];          // T_i, the XOR of every U
    Sha1_PrepareBlock(&key->inner, u, kSha1Size);
    Sha1_PrepareBlock(&key->outer, inner, kSha1Size);
    bool ok = true;
    for (uint32_t block = 1; out_size > 0 && ok; ++block) {
        // U_1 = HMAC(password, salt || INT(block)).
        CSha1 sha = key->inner;
        const unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                        static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        Sha1_Update(&sha, salt, salt_size);
        Sha1_Update(&sha, index, sizeof index);
        Sha1_Final(&sha, inner);
        sha = key->outer;
        Sha1_Update(&sha, inner, kSha1Size);
        Sha1_Final(&sha, u);
        wipe_secret(&sha, sizeof sha);
        std::memcpy(sum, u, kSha1Size);
        for (uint32_t i = 1; i < iterations; ++i) {
            Sha1_GetBlockDigest(&key->inner, u, inner);
            Sha1_GetBlockDigest(&key->outer, inner, u);
            for (size_t b = 0; b < kSha1Size; ++b) sum[b] ^= u[b];
        }
        const size_t n = out_size < kSha1Size ? out_size : kSha1Size;
        std::memcpy(out, sum, n);
        out += n;
        out_size -= n;
        ok = block != 0xFFFFFFFFu || out_size == 0;  // the block index is 32 bits
    }
    wipe_secret(u, sizeof u);
    wipe_secret(inner, sizeof inner);
    wipe_secret(sum, sizeof sum);
    return ok;
}

struct AesEncryptor::State {
    alignas(16) UInt32 words[AES_NUM_IVMRK_WORDS];
    AesRoutines routines;
    ~State() { wipe_secret(words, sizeof words); }
};
static_assert(alignof(AesEncryptor::State) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

AesEncryptor::AesEncryptor() = default;
AesEncryptor::~AesEncryptor() = default;

bool AesEncryptor::set_key(const unsigned char* key, size_t key_size) {
    if (key_size != 16 && key_size != 24 && key_size != 32) {
        state_.reset();
        return false;
    }
    if (!state_) {
        state_.reset(new (std::nothrow) State());
        if (!state_) return false;
    }
    state_->routines = aes_routines();
    std::memset(state_->words, 0, 4 * sizeof(UInt32));  // the counter
    Aes_SetKey_Enc(state_->words + 4, key, static_cast<unsigned>(key_size));
    return true;
}

bool AesEncryptor::encrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks) {
    if (!state_) return false;
    // One block of CBC from a zero vector is the block cipher alone. The
    // counter shares the vector's place and is kept aside meanwhile.
    UInt32 counter[4];
    std::memcpy(counter, state_->words, sizeof counter);
    alignas(16) unsigned char block[kAesBlockSize];
    for (size_t i = 0; i < blocks; ++i, in += kAesBlockSize, out += kAesBlockSize) {
        std::memset(state_->words, 0, sizeof counter);
        std::memcpy(block, in, kAesBlockSize);
        state_->routines.cbc_encode(state_->words, block, 1);
        std::memcpy(out, block, kAesBlockSize);
    }
    std::memcpy(state_->words, counter, sizeof counter);
    wipe_secret(block, sizeof block);
    return true;
}

bool AesEncryptor::apply_counter_keystream(unsigned char* data, size_t blocks) {
    if (!state_) return false;
    // The SDK counts in the vector's low 64 bits, little-endian, before
    // each block: WinZip's counter from 1 (an entry never reaches 2^64
    // blocks). Its hardware routines need aligned data; other data goes
    // through an aligned buffer.
    if (reinterpret_cast<uintptr_t>(data) % kAesBlockSize == 0) {
        state_->routines.ctr(state_->words, data, blocks);
        return true;
    }
    constexpr size_t kBufferBlocks = 64;
    alignas(16) unsigned char buffer[kBufferBlocks * kAesBlockSize];
    while (blocks > 0) {
        const size_t n = blocks < kBufferBlocks ? blocks : kBufferBlocks;
        std::memcpy(buffer, data, n * kAesBlockSize);
        state_->routines.ctr(state_->words, buffer, n);
        std::memcpy(data, buffer, n * kAesBlockSize);
        data += n * kAesBlockSize;
        blocks -= n;
    }
    return true;
}

struct HmacSha1::State {
    HmacKey key;
    CSha1 running;  // the inner hash of the code under way
    bool started = false;
    ~State() { wipe_secret(&running, sizeof running); }
};

HmacSha1::HmacSha1() = default;
HmacSha1::~HmacSha1() = default;

bool HmacSha1::start(const unsigned char* key, size_t key_size) {
    if (!state_) {
        state_.reset(new (std::nothrow) State());
        if (!state_) return false;
    }
    state_->key.set(key, key_size);
    state_->running = state_->key.inner;
    state_->started = true;
    return true;
}

bool HmacSha1::update(const unsigned char* data, size_t size) {
    if (!state_ || !state_->started) return false;
    Sha1_Update(&state_->running, data, size);
    return true;
}

bool HmacSha1::finish(unsigned char out[kSha1Size]) {
    if (!state_ || !state_->started) return false;
    unsigned char inner[kSha1Size];
    Sha1_Final(&state_->running, inner);
    CSha1 outer = state_->key.outer;
    Sha1_Update(&outer, inner, sizeof inner);
    Sha1_Final(&outer, out);
    wipe_secret(inner, sizeof inner);
    wipe_secret(&outer, sizeof outer);
    // The key stays for reuse but no code runs until the next start.
    state_->started = false;
    return true;
}

}  // namespace oxv::platform::crypto
