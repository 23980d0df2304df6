// The WinZip AES-256 encryption of one new entry, as the writer applies it:
// a fresh salt from the system's random source and the keys derived from
// the password (start), the salt and verification value written in front of
// the data (header), the data enciphered in place as it goes out (encrypt),
// and the 10-byte authentication code written after it (finish).
//
// The entry's headers name method 99 with the AES extra field, which holds
// the real method; AE-2 (no CRC in the headers) for entries under 20 bytes,
// whose CRC would give their content away, AE-1 otherwise.
#pragma once

#include <cstdint>
#include <span>

#include "zipread/aes_cipher.h"

namespace oxv::zipwrite {

// Entries shorter than this are written as AE-2.
constexpr uint64_t kAesCrcFreeBelow = 20;
// "Version needed to extract" of an AES entry.
constexpr uint16_t kVersionAes = 51;

class AesEncryptor {
public:
    static constexpr uint32_t kStrength = zip::kAesStrength256;
    static constexpr uint32_t kSaltSize = 16;
    static constexpr uint32_t kHeaderSize = kSaltSize + zip::kAesVerifierSize;
    // What an entry's compressed size gains: header and code.
    static constexpr uint32_t kOverhead = kHeaderSize + zip::kAesCodeSize;

    // A new salt and keys for the next entry. False when the random source
    // or the system's cryptography fails.
    bool start(const char* password);
    // Salt and verification value, valid after start().
    std::span<const unsigned char, kHeaderSize> header() const { return std::span<const unsigned char, kHeaderSize>(header_); }
    bool encrypt(std::span<unsigned char> bytes) { return cipher_.encrypt(bytes.data(), bytes.size()); }
    bool finish(unsigned char code[zip::kAesCodeSize]) { return cipher_.finish(code); }

    // The AES field of an entry of `size` bytes stored with `method`.
    static zip::AesField field_for(uint64_t size, uint32_t method) {
        return {size < kAesCrcFreeBelow ? zip::kAesVersion2 : zip::kAesVersion1, kStrength, method};
    }

private:
    zip::AesEntryCipher cipher_;
    unsigned char header_[kHeaderSize] = {};
};

}  // namespace oxv::zipwrite
