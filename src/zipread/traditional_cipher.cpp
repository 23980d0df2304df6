/*
 * Runs the three-key stream cipher and tests passwords against an entry's encryption header. After
 * init() loads a password, each byte takes one keystream byte and then feeds its plaintext to
 * update(), so data must pass through in order and without gaps. password_loop() tests through the
 * context's own keys, which leaves them ready for the entry's data once a password is accepted.
 */
#include "zipread/traditional_cipher.h"

#include <zlib.h>

#include <cstring>

namespace oxv::zip {

namespace {
// zlib's table of the reflected CRC-32 polynomial 0xEDB88320.
const z_crc_t* const kCrcTable = get_crc_table();
}  // namespace

void CipherKeys::update(unsigned char plain) {
    key0 = static_cast<uint32_t>(kCrcTable[(key0 ^ plain) & 0xFF]) ^ (key0 >> 8);
    // Uses the key0 just computed, as key2 uses the new key1, so the order is fixed; the product
    // wraps modulo 2^32.
    key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
    key2 = static_cast<uint32_t>(kCrcTable[(key2 ^ (key1 >> 24)) & 0xFF]) ^ (key2 >> 8);
}

void CipherKeys::init(const char* password) {
    *this = CipherKeys{};
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(password); *p; ++p) update(*p);
}

void CipherKeys::decrypt(unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char plain = bytes[i] ^ stream_byte();
        update(plain);
        bytes[i] = plain;
    }
}

void CipherKeys::encrypt(unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Kept before the byte is overwritten, because the keys advance by plaintext, never by
        // ciphertext.
        const unsigned char plain = bytes[i];
        bytes[i] = plain ^ stream_byte();
        update(plain);
    }
}

bool password_loop_with(DecryptionContext& context, bool retry_allowed, PasswordCheck check, void* state) {
    return context.prompt != nullptr &&
           context.prompt->offer_passwords(context.entry_name, context.archive_path, retry_allowed, check, state);
}

bool password_loop(DecryptionContext& context, const unsigned char header[kEncryptionHeaderSize],
                   bool retry_allowed) {
    struct Header {
        DecryptionContext& context;
        const unsigned char* bytes;
    } state{context, header};
    // A lambda without captures converts to the plain function pointer; what it needs travels
    // through `state`, which lives only until this call returns.
    return password_loop_with(context, retry_allowed, [](void* p, const char* password) {
        auto& h = *static_cast<Header*>(p);
        // Every pass starts again from the enciphered bytes.
        unsigned char scratch[kEncryptionHeaderSize];
        std::memcpy(scratch, h.bytes, sizeof scratch);
        h.context.keys.init(password);
        // All 12 bytes are deciphered, though only the last is compared, because this moves the
        // keys past the header.
        h.context.keys.decrypt(scratch, sizeof scratch);
        // Zippers put either check byte last: the CRC's high byte, or the
        // time's when the CRC is not known in advance (data descriptor).
        const unsigned char check = scratch[kEncryptionHeaderSize - 1];
        const bool matches = check == (h.context.crc_check & 0xFF) || check == (h.context.time_check & 0xFF);
        return matches ? kPasswordAccepted : kPasswordRejected;
    }, &state);
}

}  // namespace oxv::zip
