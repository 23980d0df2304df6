// The traditional PKWARE encryption: a stream cipher of three 32-bit keys,
// initialised from the password and advanced by every plaintext byte. A
// 12-byte encryption header in front of the entry's data lets a reader check
// a password: its last byte, deciphered, must equal a check byte of the entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxv::zip {

constexpr uint32_t kEncryptionHeaderSize = 12;

struct CipherKeys {
    uint32_t key0 = 0x12345678;
    uint32_t key1 = 0x23456789;
    uint32_t key2 = 0x34567890;

    // Starts from the fixed initial keys and feeds the password's bytes.
    void init(const char* password);
    void update(unsigned char plain);
    // The next keystream byte; does not advance the keys.
    unsigned char stream_byte() const {
        const uint32_t t = (key2 & 0xFFFF) | 2;
        return static_cast<unsigned char>(((t * (t ^ 1)) >> 8) & 0xFF);
    }
    // Deciphers in place, in order.
    void decrypt(unsigned char* bytes, size_t count);
    // Enciphers in place, in order.
    void encrypt(unsigned char* bytes, size_t count);
};

// The cipher state of one encrypted entry being read.
struct DecryptionContext {
    CipherKeys keys;
    uint32_t crc_check = 0;   // bits 24-31 of the entry's CRC-32
    uint32_t time_check = 0;  // high byte of the entry's DOS time word
    const char* entry_name = nullptr;   // as the host named the entry
    const char* archive_path = nullptr;
};

// Sets the keys from the password the cache knows (or asks for) for the
// context's entry. False when no password buffer could be had.
bool initialise_keys(DecryptionContext& context);

// The password loop that every cipher shares: `check` is given the password
// the cache knows (or the dialog asks for) for the context's entry and
// answers kPasswordAccepted, kPasswordRejected or kPasswordCheckFailed (the
// check itself could not be carried out: the loop ends without asking
// again). After a rejected password the loop asks again when
// `retry_allowed` and the user chooses Retry. True once accepted.
enum PasswordVerdict { kPasswordAccepted, kPasswordRejected, kPasswordCheckFailed };
using PasswordCheck = PasswordVerdict (*)(void* state, const char* password);
bool password_loop_with(DecryptionContext& context, bool retry_allowed, PasswordCheck check, void* state);

// Checks the 12 enciphered header bytes against the password, asking again
// after a wrong one when `retry_allowed`. On success the keys stand at the
// first byte of the entry's data.
bool password_loop(DecryptionContext& context, const unsigned char header[kEncryptionHeaderSize],
                   bool retry_allowed);

}  // namespace oxv::zip
