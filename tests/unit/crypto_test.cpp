// The cryptography against published test vectors, on every code path
// this processor has (portable, AES-NI and SHA, VAES), each forced in turn;
// a path the processor lacks is reported, not passed silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "zipread/aes_cipher.h"

namespace oxv::platform::crypto {
namespace {

// Compares the crypto code's results with known answers, mostly as lowercase hex strings so that a
// mismatch prints readably. Each test hands its main checks to on_every_engine, which selects a
// code path with use_engine and then runs them. The ciphers and codes under test are created
// inside those checks, so they come into being after the path is chosen. Checks placed after
// on_every_engine run on the default path it has put back. The counter mode test leans on the
// single-block cipher as its reference, which the AES test checks against vectors of its own.
std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Takes two digits per byte, so "0c60" gives 12 and 96. An odd digit at the end is dropped by the
// loop bound, and std::stoi throws on a pair that does not start with a hex digit.
std::vector<unsigned char> unhex(const std::string& s) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Gives a view, not a copy, so the string must outlive the pointer. A literal passed straight in
// becomes a temporary that lives until the end of the full expression, long enough for the call it
// is an argument of.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

const char* engine_name(Engine e) {
    switch (e) {
        case Engine::kFastest: return "fastest";
        case Engine::kPortable: return "portable";
        case Engine::kHardware: return "hardware";
        case Engine::kHardwareWide: return "hardware-wide";
    }
    return "?";
}

// Runs `check` once per code path the processor has, with that path
// forced, and puts the default back afterwards.
template <typename Check>
void on_every_engine(Check check) {
    // Counts the paths whose checks were run, not those that passed.
    int ran = 0;
    for (Engine e : {Engine::kPortable, Engine::kHardware, Engine::kHardwareWide, Engine::kFastest}) {
        if (!use_engine(e)) {
            std::printf("[ note     ] this processor has no %s path\n", engine_name(e));
            continue;
        }
        // The trace lasts until the end of this loop pass, so a failure inside check names the
        // path it happened on.
        SCOPED_TRACE(engine_name(e));
        // A failed ASSERT inside check returns from check alone: the remaining paths still run and
        // the default is still restored below.
        check();
        ++ran;
    }
    EXPECT_TRUE(use_engine(Engine::kFastest));
    EXPECT_GE(ran, 2);  // the portable code and the default at least
}

TEST(Crypto, Pbkdf2HmacSha1MatchesRfc6070) {
    // The strings carry their own length because a password or salt may contain a zero byte, as
    // the last case does; built from a plain literal, it would end at "pass".
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        const char* expected;
    };
    const Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    on_every_engine([&] {
        for (const Case& c : cases) {
            // The expected text sets how much key is asked for: 40 digits ask for 20 bytes, one
            // whole SHA-1 output; 50 ask for 25, which needs a second output block; 32 ask for 16,
            // a block cut short.
            std::vector<unsigned char> out(std::string(c.expected).size() / 2);
            ASSERT_TRUE(pbkdf2_hmac_sha1(bytes(c.password), c.password.size(), bytes(c.salt), c.salt.size(),
                                         c.iterations, out.data(), out.size()));
            EXPECT_EQ(hex(out.data(), out.size()), c.expected) << c.password << " " << c.iterations;
        }
    });
    unsigned char out[20];
    // An iteration count of zero must be refused.
    EXPECT_FALSE(pbkdf2_hmac_sha1(bytes("p"), 1, bytes("s"), 1, 0, out, sizeof out));
}

TEST(Crypto, AesMatchesFips197AndSp800_38a) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        // FIPS-197 appendix C, one block for each key size.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        // SP 800-38A F.1.1 and F.1.5 (ECB): four blocks in one call.
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    };
    on_every_engine([&] {
        for (const Case& c : cases) {
            const auto key = unhex(c.key);
            // Holds the plaintext at first and the ciphertext after the call, so it is decoded
            // anew for each case and path.
            auto data = unhex(c.plain);
            AesEncryptor aes;
            ASSERT_TRUE(aes.set_key(key.data(), key.size()));
            ASSERT_TRUE(aes.encrypt_blocks(data.data(), data.data(), data.size() / kAesBlockSize));  // in place
            EXPECT_EQ(hex(data.data(), data.size()), c.cipher) << c.key;
        }
    });
    AesEncryptor aes;
    const unsigned char key[20] = {};
    // AES keys have 16, 24 or 32 bytes, so 20 must be refused.
    EXPECT_FALSE(aes.set_key(key, sizeof key));
    unsigned char block[16] = {};
    // The one key offered was refused, so the object has no key and must report failure.
    EXPECT_FALSE(aes.encrypt_blocks(block, block, 1));
}

TEST(Crypto, HmacSha1MatchesRfc2202InAnyPieces) {
    struct Case {
        std::string key, data;
        const char* expected;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    on_every_engine([&] {
      for (const Case& c : cases) {
        // For the 8 bytes of "Hi There" these give eight calls, then two calls of 7 and 1 bytes,
        // then a single call. The result must not depend on the split.
        for (size_t piece : {size_t{1}, size_t{7}, c.data.size()}) {
            HmacSha1 mac;
            ASSERT_TRUE(mac.start(bytes(c.key), c.key.size()));
            for (size_t at = 0; at < c.data.size(); at += piece) {
                const size_t n = std::min(piece, c.data.size() - at);
                ASSERT_TRUE(mac.update(bytes(c.data) + at, n));
            }
            unsigned char out[kSha1Size];
            ASSERT_TRUE(mac.finish(out));
            EXPECT_EQ(hex(out, sizeof out), c.expected) << c.data << " in pieces of " << piece;
            EXPECT_FALSE(mac.finish(out));  // a finished code needs a new start
        }
      }
    });
}

// SP 800-38A F.5.1 and F.5.5 count big-endian in the block's last bytes:
// their counter blocks through the single-block cipher give the published
// ciphertext. WinZip's counter mode (little-endian, from 1) must then equal
// the single-block cipher on its own counter blocks, over runs long enough
// for the wide routines' 8- and 16-block loops and their tails, on aligned
// and unaligned data, in any split into calls.
TEST(Crypto, CounterModeMatchesSp800_38aAndTheBlockCipher) {
    struct Case {
        const char* key;
        const char* cipher;
    };
    const char* plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    on_every_engine([&] {
        for (const Case& c : cases) {
            const auto key = unhex(c.key);
            auto data = unhex(plain);
            AesEncryptor aes;
            ASSERT_TRUE(aes.set_key(key.data(), key.size()));
            for (size_t i = 0; i < 4; ++i) {
                unsigned char block[16];
                for (int b = 0; b < 16; ++b) block[b] = static_cast<unsigned char>(0xf0 + b);
                // The cast keeps the low byte, so the four blocks end in fe ff, ff 00, ff 01 and
                // ff 02: the step from the first to the second carries into byte 14, which the
                // next line sets.
                block[15] = static_cast<unsigned char>(0xff + i);
                block[14] = static_cast<unsigned char>(i == 0 ? 0xfe : 0xff);
                ASSERT_TRUE(aes.encrypt_blocks(block, block, 1));
                // Counter mode enciphers by XOR with the enciphered counter block, which turns the
                // plaintext here into the ciphertext.
                for (int b = 0; b < 16; ++b) data[16 * i + b] ^= block[b];
            }
            EXPECT_EQ(hex(data.data(), data.size()), c.cipher) << c.key;
        }
        const auto key = unhex(cases[1].key);
        constexpr size_t kBlocks = 100;
        // The 16 spare bytes leave room for the run that starts at offset 3. The alignment makes
        // offset 0 truly aligned and offset 3 truly unaligned.
        alignas(16) unsigned char buffer[kBlocks * 16 + 16];
        std::vector<unsigned char> expected(kBlocks * 16);
        // Starts as the same plaintext pattern that data gets below, and becomes the ciphertext
        // once the reference keystream is XORed in.
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<unsigned char>(i * 7);
        AesEncryptor reference;
        ASSERT_TRUE(reference.set_key(key.data(), key.size()));
        for (size_t i = 0; i < kBlocks; ++i) {
            unsigned char block[16] = {};
            // Block 0 gets 01 followed by zeros, and block 99 starts with 0x64, since the count
            // begins at 1 and its lowest byte comes first.
            for (int b = 0; b < 8; ++b) block[b] = static_cast<unsigned char>((i + 1) >> (8 * b));
            ASSERT_TRUE(reference.encrypt_blocks(block, block, 1));
            for (int b = 0; b < 16; ++b) expected[16 * i + b] ^= block[b];
        }
        for (size_t offset : {size_t{0}, size_t{3}}) {
            // Pieces of 9 make eleven calls and a last one of 1 block; pieces of 17 make five
            // calls and a last one of 15. Both leave remainders after groups of 8 or 16.
            for (size_t piece : {size_t{1}, size_t{9}, size_t{17}, kBlocks}) {
                unsigned char* data = buffer + offset;
                // The keystream is applied in place, so each run needs the plaintext written
                // again.
                for (size_t i = 0; i < kBlocks * 16; ++i) data[i] = static_cast<unsigned char>(i * 7);
                AesEncryptor aes;
                ASSERT_TRUE(aes.set_key(key.data(), key.size()));
                // The key is not set again between pieces, so the counter has to carry on from one
                // call to the next.
                for (size_t at = 0; at < kBlocks; at += piece)
                    ASSERT_TRUE(aes.apply_counter_keystream(data + 16 * at, std::min(piece, kBlocks - at)));
                EXPECT_EQ(hex(data, kBlocks * 16), hex(expected.data(), expected.size()))
                    << "offset " << offset << ", pieces of " << piece << " blocks";
                // A new key starts the counter at 1 again.
                ASSERT_TRUE(aes.set_key(key.data(), key.size()));
                // XOR with zeros leaves the bare keystream in data.
                std::memset(data, 0, 16);
                ASSERT_TRUE(aes.apply_counter_keystream(data, 1));
                // Taking the plaintext byte b * 7 back out of expected leaves the keystream of the
                // first block, which is what data must now hold.
                for (int b = 0; b < 16; ++b)
                    EXPECT_EQ(data[b], static_cast<unsigned char>(expected[b] ^ static_cast<unsigned char>(b * 7)));
            }
        }
    });
    AesEncryptor unkeyed;
    unsigned char block[16] = {};
    // Without a key there is no keystream, so the call must fail.
    EXPECT_FALSE(unkeyed.apply_counter_keystream(block, 1));
}

// A WinZip AES-256 entry as 7-Zip wrote it (password "Secret", stored, 68
// bytes: four whole blocks and a partial one): the verification value, the
// plaintext and the authentication code come out right on every path.
TEST(Crypto, SevenZipAes256EntryDecryptsOnEveryPath) {
    const auto salt = unhex("4e6e437449c6cb8cb83ccb00e900debd");
    const auto enciphered = unhex(
        "8693fe1a133f49b0880edb9bb392c401dbdd9b5921461e727f9b6d395faeff4db0d3767a2952d92db9f0814b57ab8131f407de452c"
        "37e0c74d923e5b457a543a5154e453");
    const std::string plain = "The quick brown fox jumps over the lazy dog, forty-nine bytes long!!";
    on_every_engine([&] {
        // Pieces of 1 and 5 bytes end inside a 16-byte block, so the cipher must keep its place in
        // the keystream between calls.
        for (size_t piece : {size_t{1}, size_t{5}, size_t{16}, enciphered.size()}) {
            zip::AesEntryCipher cipher;
            unsigned char verifier[2];
            ASSERT_TRUE(cipher.start("Secret", zip::kAesStrength256, salt.data(), verifier));
            // The two verification bytes come from the password and salt, before any data is
            // deciphered.
            EXPECT_EQ(hex(verifier, 2), "6ed3");
            // decrypt overwrites its input, so each split works on a fresh copy.
            std::vector<unsigned char> data = enciphered;
            for (size_t at = 0; at < data.size(); at += piece)
                ASSERT_TRUE(cipher.decrypt(data.data() + at, std::min(piece, data.size() - at)));
            EXPECT_EQ(std::string(data.begin(), data.end()), plain) << "pieces of " << piece;
            unsigned char code[zip::kAesCodeSize];
            // The code covers the whole entry, so finish comes after the last piece. It is an
            // HMAC-SHA1 cut to its first ten bytes, hence 20 digits.
            ASSERT_TRUE(cipher.finish(code));
            EXPECT_EQ(hex(code, sizeof code), "01c2ebbf5501e0b51219");
        }
    });
}

}  // namespace
}  // namespace oxv::platform::crypto
