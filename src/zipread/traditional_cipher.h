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

// A check of one password against an encrypted entry's header: whether it
// fits, or kPasswordCheckFailed when the check itself could not be carried
// out (no password is tried after that).
enum PasswordVerdict { kPasswordAccepted, kPasswordRejected, kPasswordCheckFailed };
using PasswordCheck = PasswordVerdict (*)(void* state, const char* password);

// Where the passwords for an encrypted entry come from: the reader only
// checks them, the layer above knows them or asks the user.
class PasswordPrompt {
public:
    // Hands `check` a password for the entry, and after a rejected one
    // another when `retry_allowed` and the user wants to try again. True
    // once `check` accepts one; false when none could be had, the user gave
    // up, or the check failed.
    virtual bool offer_passwords(const char* entry_name, const char* archive_path, bool retry_allowed,
                                 PasswordCheck check, void* state) = 0;

protected:
    ~PasswordPrompt() = default;
};

// The cipher state of one encrypted entry being read.
struct DecryptionContext {
    CipherKeys keys;
    uint32_t crc_check = 0;   // bits 24-31 of the entry's CRC-32
    uint32_t time_check = 0;  // high byte of the entry's DOS time word
    const char* entry_name = nullptr;   // as the host named the entry
    const char* archive_path = nullptr;
    PasswordPrompt* prompt = nullptr;   // none: no password can be had
};

// What every cipher shares: the context's prompt offers passwords for its
// entry to `check` (see PasswordPrompt). False without a prompt.
bool password_loop_with(DecryptionContext& context, bool retry_allowed, PasswordCheck check, void* state);

// Checks the 12 enciphered header bytes against the password, asking again
// after a wrong one when `retry_allowed`. On success the keys stand at the
// first byte of the entry's data.
bool password_loop(DecryptionContext& context, const unsigned char header[kEncryptionHeaderSize],
                   bool retry_allowed);

}  // namespace oxv::zip
