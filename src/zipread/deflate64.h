// Decoder for ZIP method 9, Deflate64 ("enhanced Deflate"): Deflate's
// blocks and Huffman codes with three differences. The window is 64 KiB;
// length code 285 takes 16 extra bits on a base of 3 (lengths 3-65538)
// instead of meaning 258; distance codes 30 and 31 are valid, with 14 extra
// bits (distances up to 65536).
#pragma once

#include <cstdint>
#include <memory>

#include "zipread/decoders.h"

namespace oxv::zip {

class Deflate64Decoder final : public Decoder {
public:
    explicit Deflate64Decoder(uint64_t uncompressed_size);
    bool reuse(uint32_t flags, uint64_t uncompressed_size) override;
    uint64_t retained_bytes() const override;
    DecodeStatus decode(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered) override;

    static constexpr uint32_t kWindowSize = 65536;

    // A canonical Huffman code: the first kFastBits bits of the input look
    // up the symbol and its length; longer codes (rare) are decoded bit by
    // bit from the counts of each length.
    static constexpr unsigned kMaxBits = 15;
    static constexpr unsigned kFastBits = 10;
    struct Code {
        uint16_t fast[1u << kFastBits];  // symbol << 4 | length; 0: decode slowly
        uint16_t count[kMaxBits + 1];    // codes of each length
        uint16_t symbol[288];            // symbols ordered by code
    };

private:
    enum class State { BlockHeader, Stored, Codes, Done };

    bool fill_bits(CompressedInput& in, unsigned need);
    uint32_t take(unsigned n) {
        const uint32_t v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
        bits_ >>= n;
        bit_count_ -= n;
        return v;
    }
    int decode_symbol(const Code& code);
    DecodeStatus read_block_header(CompressedInput& in);
    DecodeStatus read_dynamic_codes(CompressedInput& in);
    DecodeStatus decode_codes(CompressedInput& in, uint32_t end);
    DecodeStatus copy_stored(CompressedInput& in, uint32_t end);

    // Input bits not yet used, the next one lowest. Past the end of the
    // data, zero bytes are added so that a code can be looked up; using
    // any of their bits means the data was cut short.
    uint64_t bits_ = 0;
    unsigned bit_count_ = 0;
    unsigned padding_ = 0;  // bits at the top of bits_ that are made up
    State state_ = State::BlockHeader;
    bool last_block_ = false;
    uint32_t stored_left_ = 0;
    uint32_t match_left_ = 0;  // of a match cut by the end of a step
    uint32_t match_distance_ = 0;
    // Output is decoded into `history_` at `position_`; the 64 KiB before it
    // are the window. When a step would run past the end, the window moves
    // to the front; an entry smaller than that has a buffer of its size.
    static constexpr uint32_t kHistorySize = kWindowSize + 8 * 16384;
    static constexpr uint32_t kCopySlack = 8;  // what a match copy may write past the step's end
    uint32_t position_ = 0;
    uint32_t capacity_ = 0;   // of the entry being read
    uint32_t allocated_ = 0;  // of history_, for reuse
    std::unique_ptr<unsigned char[]> history_;
    std::unique_ptr<Code> literals_;
    std::unique_ptr<Code> distances_;
};

}  // namespace oxv::zip
