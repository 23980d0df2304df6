// The streaming interface every decoder of the method table (methods.h)
// offers the entry stream: it pulls
// compressed bytes (already deciphered) from a CompressedInput and delivers
// as many bytes as a call asks for, in memory bounded whatever the entry's
// size. The entry stream counts the CRC-32 of what is delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zipread/implode.h"
#include "zipread/methods.h"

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

// What a decoder reports besides the bytes it delivers. The entry stream
// turns it into a reader status; nothing outside the reader sees it.
enum class DecodeStatus : uint8_t {
    kOk,          // bytes delivered; fewer than asked only where the data ends
    kDamaged,     // the data cannot be decoded (where the method notices a cut, that too)
    kReadFailed,  // a read of the archive failed
    kNoMemory,    // a window or dictionary beyond the limit, or an allocation failed
};

// Dictionaries and windows above this size are refused rather than
// allocated (kNoMemory): an LZMA dictionary (after it is cut to the
// entry's size, which no match can reach beyond), the memory an xz stream
// asks for, a Zstandard window. Every encoder's strongest preset stays far
// below it (64 MiB for LZMA and xz, 8 MiB for Zstandard without --long).
// A PPMd model is checked against it too, but cannot be cut as an LZMA
// dictionary is (its size decides when the model is restored, and so what
// the data decodes to), and 7-Zip's -mx=9 itself names 256 MiB, the most
// the properties can: every model a writer can name is read. Its memory
// is taken at once but touched only as the model grows with the data.
constexpr uint64_t kDecoderMemoryLimit = 256u << 20;

class Decoder {
public:
    virtual ~Decoder() = default;

    // Makes the decoder ready for another entry of its method, keeping the
    // memory it holds (contexts, windows, dictionaries) where it can. False
    // when it cannot be reused; a new one is then made.
    virtual bool reuse(uint32_t flags, uint64_t uncompressed_size) { return false; }

    // Memory the decoder holds between entries: what keeping it costs.
    virtual uint64_t retained_bytes() const { return 0; }

    // Reads what precedes the data proper (Implode's code trees, the LZMA
    // properties) once the data can be read: at open, or for an encrypted
    // entry after the password check. kDamaged when it is invalid, kNoMemory
    // when it asks for more than the limit.
    virtual DecodeStatus start(CompressedInput& in) { return DecodeStatus::kOk; }

    // Places up to `count` bytes (any count, never beyond the entry's
    // declared size) in `out` and says how many in `delivered`: fewer only
    // where the data ends, and 0 from then on. Any other status than kOk
    // ends the entry; what `delivered` then says is not used.
    virtual DecodeStatus decode(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered) = 0;

    // Whether data was decoded past the declared size (Implode's final match
    // may run beyond it). Those bytes are never delivered, but the entry's CRC is
    // that of all the data, so such an entry fails its check.
    virtual bool overran() const { return false; }
};

// A new decoder of a compressed method, from its row of the method table:
// null for stored data, an unknown method or no memory. `flags` is the
// general purpose bit flag. With `one_frame`, a decoder of data of several
// streams (Zstandard) ends its data with the end of its first, taking no
// byte beyond it, rather than reading on for another: a walk of local
// headers finds an entry's end so.
std::unique_ptr<Decoder> make_decoder(uint32_t method, uint32_t flags, uint64_t uncompressed_size,
                                      bool one_frame = false);

// Decoders kept between the entries of one archive handle, one per method,
// so that what a decoder allocates (a Zstandard context, an LZMA
// dictionary, Deflate's window, libbz2's block array) serves the next entry
// instead of being made again: for small Zstandard entries, making the
// context cost more than decoding the entry. A decoder is
// taken out while its entry is read, so entries read at the same time each
// have their own; one that holds more than kRetainLimit is not kept.
class DecoderCache {
public:
    static constexpr uint64_t kRetainLimit = 16u << 20;
    // Room for a decoder of every method of the table that has one (a
    // check beside the table holds it).
    static constexpr size_t kSlots = 16;

    // A decoder for an entry of `method`: the kept one, made ready, or a new
    // one (null for stored data, an unknown method or no memory).
    std::unique_ptr<Decoder> take(uint32_t method, uint32_t flags, uint64_t uncompressed_size);
    void give_back(uint32_t method, std::unique_ptr<Decoder> decoder);

private:
    struct Slot {
        uint32_t method = 0;
        std::unique_ptr<Decoder> decoder;
    };
    std::mutex lock_;
    Slot slots_[kSlots];
};

}  // namespace oxv::zip
