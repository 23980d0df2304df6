// The compression methods this reader decodes, one table of them, and the
// streaming interface every decoder offers the entry stream: it pulls
// compressed bytes (already deciphered) from a CompressedInput and delivers
// at most one step of output per call, in memory bounded whatever the
// entry's size. The entry stream counts the CRC-32 of what is delivered.
#pragma once

#include <cstdint>
#include <memory>

#include "zipread/implode.h"

namespace oxv::zip {

// Compressed bytes of one entry, deciphered, a block at a time.
class CompressedInput : public ByteSource {
public:
    const unsigned char* next = nullptr;  // next unread byte
    uint32_t avail = 0;                   // bytes from `next` on
    // Set when a read of the archive failed (a reader status, negative).
    int32_t read_status = 0;

    // Makes avail > 0 when the entry has more data. False at the end of
    // the entry's data, or when a read failed (read_status then says so).
    virtual bool fill() = 0;

    int next_byte() override {
        if (avail == 0 && !fill()) return -1;
        --avail;
        return *next++;
    }

protected:
    ~CompressedInput() = default;
};

// What a decoder gives for data it cannot decode: zlib's Z_DATA_ERROR, the
// value damaged Deflate data has always given, so that the host sees the
// same result whatever the method.
constexpr int32_t kDecodeDamaged = -3;

// Dictionaries and windows above this size are refused rather than
// allocated (kReaderNoMemory): an LZMA dictionary (after it is cut to the
// entry's size, which no match can reach beyond), the memory an xz stream
// asks for, a Zstandard window. Every encoder's strongest preset stays far
// below it (64 MiB for LZMA and xz, 8 MiB for Zstandard without --long).
constexpr uint64_t kDecoderMemoryLimit = 256u << 20;

class Decoder {
public:
    virtual ~Decoder() = default;

    // Reads what precedes the data proper (Implode's code trees, the LZMA
    // properties) once the data can be read: at open, or for an encrypted
    // entry after the password check. kReaderOk, kReaderBadArchive when it
    // is invalid, kReaderNoMemory when it asks for more than the limit.
    virtual int32_t start(CompressedInput& in) { return 0; }

    // Delivers up to `count` bytes (count is at most one step and never
    // beyond the entry's declared size). Fewer only where the data ends,
    // and 0 from then on; negative for damaged data (kDecodeDamaged, or for
    // Deflate zlib's result), a failed read or memory refused.
    virtual int32_t decode(CompressedInput& in, unsigned char* out, uint32_t count) = 0;

    // Implode counts the CRC-32 itself, over what it decoded.
    virtual bool own_crc(uint32_t& crc) const { return false; }
};

// Whether entries of `method` can be read (stored included; AES entries
// are checked for the method inside them).
bool method_supported(uint32_t method);

// The decoder of a compressed method, or null for stored data, an unknown
// method or no memory. `flags` is the general purpose bit flag. With
// `one_frame`, a Zstandard decoder ends its data with the end of its first
// frame, taking no byte beyond it, rather than reading on for another: a
// walk of local headers finds an entry's end so.
std::unique_ptr<Decoder> make_decoder(uint32_t method, uint32_t flags, uint64_t uncompressed_size,
                                      bool one_frame = false);

// The method's text in listings: "Defl:N" and its kin for Deflate and
// Deflate64 by the level in bits 1-2 of `flags`, the names other zippers
// show for the newer methods, "???" for the rest, as always.
const char* method_listing_text(uint32_t method, uint32_t flags);

}  // namespace oxv::zip
