/*
 * Handles WinZip AES entries, from finding their AES field to judging their authentication code.
 * For an entry being read, the steps build on each other: the local AES field gives the strength,
 * the password loop keys an AesEntryCipher from the salt, and the verdict compares the stored code
 * with the HMAC of all the enciphered bytes. The cipher keeps an HMAC and a counter keystream side
 * by side, and both depend on order, so bytes must pass through it once and in sequence. start()
 * has to succeed before any other call, and finish() comes last.
 */
#include "zipread/aes_cipher.h"

#include <cstring>
#include <memory>
#include <new>

#include "zipread/buffered_file.h"
#include "zipread/format.h"
#include "zipread/methods.h"
#include "zipread/reader_status.h"
#include "zipread/traditional_cipher.h"

namespace oxv::zip {

bool entry_aes_field(const EntryBytes& bytes, const Entry& entry, AesField& out) {
    // The model found the record when it parsed the header's extra field,
    // and saw that it fits there.
    if (entry.aes_at == Entry::kNoRecord) return false;
    // aes_at points at the record's head, not its value, so the size is decoded there and the
    // value begins kExtraRecordHead bytes later.
    const unsigned char* record = bytes.extra(entry) + entry.aes_at;
    return decode_aes_field(ExtraRecord{record + kExtraRecordHead, ExtraRecordHead::decode(record).size}, out);
}

int32_t read_aes_entry_field(BufferedFile& file, uint64_t extra_position, uint32_t extra_size, uint32_t flags,
                             uint64_t compressed_size, AesField& out) {
    if ((flags & kFlagEncrypted) == 0) return kReaderBadArchive;
    std::unique_ptr<unsigned char[]> extra(new (std::nothrow) unsigned char[extra_size + 1]);
    if (!extra) return kReaderNoMemory;
    if (!file.read_at(extra_position, extra.get(), extra_size)) return kReaderIoError;
    if (!find_aes_field(extra.get(), extra_size, out)) return kReaderBadArchive;
    if (!method_supported(out.method)) return kReaderBadArchive;
    // Strength 3 needs 16 + 2 + 10 = 28 bytes: a size of 28 is an entry with no enciphered data,
    // 27 is refused.
    if (compressed_size < aes_overhead(out.strength)) return kReaderBadArchive;
    return kReaderOk;
}

int32_t check_aes_verifier(BufferedFile& file, uint64_t data_position, const AesField& field,
                           AesEntryCipher& cipher, DecryptionContext& context, bool retry_allowed) {
    const uint32_t salt_size = aes_salt_size(field.strength);
    // Sized for the longest salt. field.strength must already be 1 to 3, since the read below
    // comes before start() tests it.
    unsigned char header[kAesMaxSaltSize + kAesVerifierSize];
    if (!file.read_at(data_position, header, salt_size + kAesVerifierSize)) return kReaderIoError;
    // The callback captures nothing and reaches these values through its void pointer; they live
    // in this frame until the loop returns.
    struct Check {
        AesEntryCipher& cipher;
        uint32_t strength;
        const unsigned char* header;
        uint32_t salt_size;
    } state{cipher, field.strength, header, salt_size};
    // Each password keys the cipher afresh; the one whose verification
    // value matches leaves it keyed.
    const bool accepted = password_loop_with(context, retry_allowed, [](void* p, const char* password) {
        auto& c = *static_cast<Check*>(p);
        unsigned char verifier[kAesVerifierSize];
        // A failure here says nothing about the password, so it is reported apart from a
        // rejection.
        if (!c.cipher.start(password, c.strength, c.header, verifier)) return kPasswordCheckFailed;
        // Two bytes let about one wrong password in 65,536 through; only the authentication code
        // settles it.
        return std::memcmp(verifier, c.header + c.salt_size, kAesVerifierSize) == 0 ? kPasswordAccepted
                                                                                     : kPasswordRejected;
    }, &state);
    return accepted ? kReaderOk : kReaderIoError;
}

int32_t aes_code_verdict(BufferedFile& file, uint64_t position, uint64_t unread, AesEntryCipher& cipher,
                         unsigned char* block, uint32_t block_size) {
    // With 10,000 bytes unread and a block of 4,096, the rounds take 4,096, 4,096 and 1,808.
    // block_size must not be 0, or the loop would never advance.
    while (unread > 0) {
        const uint32_t n = unread < block_size ? static_cast<uint32_t>(unread) : block_size;
        if (!file.read_at(position, block, n) || !cipher.authenticate(block, n)) return kReaderCrcMismatch;
        position += n;
        unread -= n;
    }
    unsigned char stored[kAesCodeSize], computed[kAesCodeSize];
    // The loop has left position just behind the enciphered data, where the code is stored.
    if (!file.read_at(position, stored, kAesCodeSize) || !cipher.finish(computed) ||
        std::memcmp(stored, computed, kAesCodeSize) != 0)
        return kReaderCrcMismatch;
    return kReaderOk;
}

AesEntryCipher::AesEntryCipher() = default;

AesEntryCipher::~AesEntryCipher() { platform::crypto::wipe_secret(keystream_, sizeof keystream_); }

bool AesEntryCipher::start(const char* password, uint32_t strength, const unsigned char* salt,
                           unsigned char verifier[kAesVerifierSize]) {
    // Also keeps the derivation inside its buffer: strength 4 would ask for 2 * 40 + 2 = 82 bytes
    // of 66.
    if (strength < 1 || strength > 3) return false;
    platform::crypto::wipe_secret(keystream_, sizeof keystream_);
    // Marks the block as spent, so nothing left from an earlier password is applied.
    keystream_used_ = sizeof keystream_;
    const uint32_t key_size = aes_key_size(strength);
    // The AES key, the HMAC key and the verification value, in one run.
    unsigned char derived[2 * 32 + kAesVerifierSize];
    const uint32_t derived_size = 2 * key_size + kAesVerifierSize;
    const size_t password_size = std::strlen(password);
    bool ok = platform::crypto::pbkdf2_hmac_sha1(reinterpret_cast<const unsigned char*>(password), password_size,
                                                 salt, aes_salt_size(strength), kAesIterations, derived,
                                                 derived_size) &&
              aes_.set_key(derived, key_size) && mac_.start(derived + key_size, key_size);
    if (ok) std::memcpy(verifier, derived + 2 * key_size, kAesVerifierSize);
    // Reached on failure too, which is why the steps above are chained instead of returning early.
    platform::crypto::wipe_secret(derived, sizeof derived);
    return ok;
}

// From a fresh start, 40 bytes take two whole blocks directly and 8 bytes of a third; a following
// call with 20 uses the 8 left over, then 12 of a fourth.
bool AesEntryCipher::apply_keystream(unsigned char* bytes, size_t count) {
    constexpr size_t kBlock = platform::crypto::kAesBlockSize;
    while (count > 0) {
        if (keystream_used_ == kBlock) {
            // Whole blocks: the cipher XORs its keystream into them itself.
            const size_t whole = count / kBlock;
            if (whole > 0) {
                if (!aes_.apply_counter_keystream(bytes, whole)) return false;
                bytes += whole * kBlock;
                count -= whole * kBlock;
                continue;
            }
            // Less than a block is left: one block of keystream, of which
            // the next call uses the rest.
            std::memset(keystream_, 0, kBlock);
            // XORed into zeros, the keystream comes out as itself.
            if (!aes_.apply_counter_keystream(keystream_, 1)) return false;
            keystream_used_ = 0;
        }
        size_t n = kBlock - keystream_used_;
        if (n > count) n = count;
        for (size_t i = 0; i < n; ++i) bytes[i] ^= keystream_[keystream_used_ + i];
        keystream_used_ += n;
        bytes += n;
        count -= n;
    }
    return true;
}

// The HMAC covers enciphered bytes, which deciphering in place overwrites, so it must run first.
bool AesEntryCipher::decrypt(unsigned char* bytes, size_t count) {
    return mac_.update(bytes, count) && apply_keystream(bytes, count);
}

bool AesEntryCipher::encrypt(unsigned char* bytes, size_t count) {
    return apply_keystream(bytes, count) && mac_.update(bytes, count);
}

// The keystream does not advance here, so later bytes of the same entry can no longer be
// deciphered correctly.
bool AesEntryCipher::authenticate(const unsigned char* bytes, size_t count) { return mac_.update(bytes, count); }

bool AesEntryCipher::finish(unsigned char code[kAesCodeSize]) {
    unsigned char full[platform::crypto::kSha1Size];
    const bool ok = mac_.finish(full);
    // The HMAC is cut to its first 10 bytes; on failure `code` is left untouched.
    if (ok) std::memcpy(code, full, kAesCodeSize);
    return ok;
}

}  // namespace oxv::zip
