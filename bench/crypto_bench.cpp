// The cryptography's speed, the parts an AES entry costs, on every code path
// this processor has (portable, AES-NI and SHA, VAES; then the default):
// PBKDF2 key derivation (once per entry), AES-256 counter-mode keystream in
// 16 KiB pieces, HMAC-SHA1 over 16 KiB pieces, and both as an entry's
// decryption does them. One line per path.
//   oxv_crypto_bench [MEGABYTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/crypto.h"
#include "zipread/aes_cipher.h"

namespace {

// Times four crypto steps one after another on a steady clock and prints them on one line. The key
// derivation loop runs first because it leaves the entry cipher keyed for the last loop; the block
// cipher and MAC loops use objects of their own. One 16 KiB buffer passes through the loops, and a
// failing call ends the program with 1 before anything is printed.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace oxv;
    using platform::crypto::Engine;
    const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char key[32] = {7};
    unsigned char verifier[2];
    const struct {
        Engine engine;
        const char* name;
    } engines[] = {{Engine::kPortable, "portable"},
                   {Engine::kHardware, "hardware"},
                   {Engine::kHardwareWide, "hardware-wide"},
                   {Engine::kFastest, "default"}};

    for (const auto& e : engines) {
        if (!platform::crypto::use_engine(e.engine)) continue;
        constexpr int kDerivations = 200;
        zip::AesEntryCipher cipher;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kDerivations; ++i)
            if (!cipher.start("password", zip::kAesStrength256, salt, verifier)) return 1;
        const double derive = seconds_since(start) / kDerivations;

        std::vector<unsigned char> block(16384, 0x5A);
        const size_t pieces = megabytes * 64;
        platform::crypto::AesEncryptor aes;
        if (!aes.set_key(key, sizeof key)) return 1;
        start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pieces; ++i)
            if (!aes.apply_counter_keystream(block.data(), block.size() / 16)) return 1;
        const double ctr = seconds_since(start);

        platform::crypto::HmacSha1 mac;
        unsigned char code[20];
        if (!mac.start(key, sizeof key)) return 1;
        start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pieces; ++i)
            if (!mac.update(block.data(), block.size())) return 1;
        if (!mac.finish(code)) return 1;
        const double hmac = seconds_since(start);

        start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pieces; ++i)
            if (!cipher.decrypt(block.data(), block.size())) return 1;
        const double entry = seconds_since(start);

        std::printf("engine=%s pbkdf2_ms=%.3f aes256_ctr_mb_s=%.0f hmac_sha1_mb_s=%.0f ctr_and_hmac_mb_s=%.0f\n",
                    e.name, derive * 1e3, megabytes / ctr, megabytes / hmac, megabytes / entry);
    }
    return 0;
}
