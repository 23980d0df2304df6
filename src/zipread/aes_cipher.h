// The WinZip AES encryption of ZIP entries (method 99).
//
// An AES entry's data is: a salt (8, 12 or 16 bytes for AES-128, -192 and
// -256), a 2-byte password verification value, the enciphered data, and a
// 10-byte authentication code. PBKDF2 with HMAC-SHA1 and 1000 iterations
// turns password and salt into the AES key, an HMAC key of the same size and
// the verification value, in that order. The data is enciphered in counter
// mode: the keystream is AES of a 16-byte block holding a little-endian
// counter that starts at 1. The code is the first 10 bytes of HMAC-SHA1 over
// the enciphered data.
//
// The extra field 0x9901 (7 bytes: version, vendor "AE", strength, actual
// method; its codec, AesField, is in records.h) says what is inside. Version 1 (AE-1) keeps the CRC-32 of the
// plaintext in the headers; version 2 (AE-2) writes 0 there, so that a
// short entry's CRC does not give its content away, and the code alone
// vouches for the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crypto.h"
#include "zipread/entry.h"
#include "zipread/records.h"

namespace oxv::zip {

class BufferedFile;
struct DecryptionContext;

constexpr uint32_t kAesStrength256 = 3;
constexpr uint32_t kAesVerifierSize = 2;
constexpr uint32_t kAesCodeSize = 10;
constexpr uint32_t kAesIterations = 1000;
constexpr uint32_t kAesMaxSaltSize = 16;

// Salt and key sizes by strength (1-3): 8/12/16 and 16/24/32 bytes.
inline uint32_t aes_salt_size(uint32_t strength) { return 4 + 4 * strength; }
inline uint32_t aes_key_size(uint32_t strength) { return 8 + 8 * strength; }
// What the encryption adds to the compressed size: salt, verifier, code.
inline uint32_t aes_overhead(uint32_t strength) { return aes_salt_size(strength) + kAesVerifierSize + kAesCodeSize; }

// The AES field of an entry's extra field (its central header's, or its
// local header's for an entry found there), from the arena `bytes` holds
// it in. False when it has none that find_aes_field takes.
bool entry_aes_field(const EntryBytes& bytes, const Entry& entry, AesField& out);

// Counter-mode cipher and authentication of one entry, either direction.
// Whole blocks of keystream go straight into the data, as many as a call
// brings; every key byte the object holds is wiped when it is started again
// or destroyed.
class AesEntryCipher {
public:
    AesEntryCipher();
    ~AesEntryCipher();
    AesEntryCipher(const AesEntryCipher&) = delete;
    AesEntryCipher& operator=(const AesEntryCipher&) = delete;

    // Derives the keys from the password and salt (aes_salt_size(strength)
    // bytes) and gives the 2-byte verification value. False when the
    // system's cryptography fails.
    bool start(const char* password, uint32_t strength, const unsigned char* salt,
               unsigned char verifier[kAesVerifierSize]);
    // Deciphers in place, authenticating the enciphered bytes first.
    bool decrypt(unsigned char* bytes, size_t count);
    // Enciphers in place, then authenticates what it wrote.
    bool encrypt(unsigned char* bytes, size_t count);
    // Authenticates bytes without deciphering them.
    bool authenticate(const unsigned char* bytes, size_t count);
    // The 10-byte code of everything authenticated since start().
    bool finish(unsigned char code[kAesCodeSize]);

private:
    bool apply_keystream(unsigned char* bytes, size_t count);

    platform::crypto::AesEncryptor aes_;
    platform::crypto::HmacSha1 mac_;
    // The keystream block a call left partly used, for the next call.
    alignas(16) unsigned char keystream_[platform::crypto::kAesBlockSize] = {};
    size_t keystream_used_ = platform::crypto::kAesBlockSize;  // bytes of keystream_ already applied
};

// The checks of one AES entry being read, each a reader status. They read
// through the archive's file at absolute positions (leading data included).

// The entry's local AES field, from its local header's extra field of
// `extra_size` bytes at `extra_position`: the entry must be flagged
// encrypted, the field must name a method that is read, and the data
// (`compressed_size`) must hold at least salt, verifier and code.
// kReaderBadArchive when not, kReaderIoError when the field cannot be read.
int32_t read_aes_entry_field(BufferedFile& file, uint64_t extra_position, uint32_t extra_size, uint32_t flags,
                             uint64_t compressed_size, AesField& out);

// Reads salt and verification value at `data_position` and runs the
// password loop on them: kReaderOk with `cipher` keyed for the enciphered
// bytes that follow, else kReaderIoError (an unreadable header, a wrong
// password, a cancel).
int32_t check_aes_verifier(BufferedFile& file, uint64_t data_position, const AesField& field,
                           AesEntryCipher& cipher, DecryptionContext& context, bool retry_allowed);

// The authentication code's verdict on a whole entry: the `unread`
// enciphered bytes from `position` on are authenticated too (through
// `block`, `block_size` bytes at a time), and the code behind them must
// match. kReaderOk or kReaderCrcMismatch (also for a read that fails).
int32_t aes_code_verdict(BufferedFile& file, uint64_t position, uint64_t unread, AesEntryCipher& cipher,
                         unsigned char* block, uint32_t block_size);

}  // namespace oxv::zip
