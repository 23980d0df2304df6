#include "zipread/deflate64.h"

#include <cstring>
#include <new>

#include "zipread/format.h"

namespace oxv::zip {

namespace {

// Length codes 257-285: base lengths and extra bits. Deflate64 gives the
// last code 16 extra bits on a base of 3 where Deflate has a fixed 258.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0-31; Deflate stops at 29, Deflate64 adds 30 and 31.
constexpr uint32_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                        49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                        2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block lists the code length code's lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Builds a canonical Huffman code from the lengths of its symbols (0: not
// used). False when the lengths ask for more codes than there are. An
// incomplete code is accepted; its missing codes fail when met.
bool build_code(Deflate64Decoder::Code& code, const uint8_t* lengths, unsigned n) {
    constexpr unsigned kMax = Deflate64Decoder::kMaxBits;
    std::memset(code.count, 0, sizeof code.count);
    for (unsigned s = 0; s < n; ++s) ++code.count[lengths[s]];
    code.count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMax; ++len) {
        left = (left << 1) - code.count[len];
        if (left < 0) return false;
    }
    uint16_t offset[kMax + 2] = {};
    for (unsigned len = 1; len <= kMax; ++len) offset[len + 1] = offset[len] + code.count[len];
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);

    // The short codes fill the lookup table, indexed by the code's bits as
    // they arrive (Huffman codes are sent from their top bit down).
    std::memset(code.fast, 0, sizeof code.fast);
    constexpr unsigned kFast = Deflate64Decoder::kFastBits;
    unsigned next = 0, index = 0;
    for (unsigned len = 1; len <= kFast; ++len) {
        for (unsigned k = 0; k < code.count[len]; ++k, ++next, ++index) {
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= ((next >> b) & 1u) << (len - 1 - b);
            const uint16_t entry = static_cast<uint16_t>(code.symbol[index] << 4 | len);
            for (unsigned i = reversed; i < (1u << kFast); i += 1u << len) code.fast[i] = entry;
        }
        next <<= 1;
    }
    return true;
}

// Tops the bit buffer up to 56-63 bits from eight input bytes at once
// (there must be eight); those not counted yet are ORed in again,
// unchanged, by the next load.
inline void load_eight(CompressedInput& in, uint64_t& bits, unsigned& count) {
    bits |= load_u64(in.next) << count;
    const unsigned bytes = (63 - count) >> 3;
    in.next += bytes;
    in.avail -= bytes;
    count += bytes * 8;
}

}  // namespace

// An entry smaller than the history buffer gets a buffer of its own size:
// its output never reaches the end, so the window never moves.
Deflate64Decoder::Deflate64Decoder(uint64_t uncompressed_size)
    : literals_(new (std::nothrow) Code), distances_(new (std::nothrow) Code) {
    reuse(0, uncompressed_size);
}

bool Deflate64Decoder::reuse(uint32_t, uint64_t uncompressed_size) {
    capacity_ = uncompressed_size < kHistorySize ? static_cast<uint32_t>(uncompressed_size) : kHistorySize;
    // A buffer larger than the entry needs serves it as well.
    if (!history_ || allocated_ < capacity_) {
        history_.reset(new (std::nothrow) unsigned char[capacity_ + kCopySlack]);
        allocated_ = history_ ? capacity_ : 0;
    }
    bits_ = 0;
    bit_count_ = 0;
    padding_ = 0;
    state_ = State::BlockHeader;
    last_block_ = false;
    stored_left_ = 0;
    match_left_ = 0;
    match_distance_ = 0;
    position_ = 0;
    return true;
}

uint64_t Deflate64Decoder::retained_bytes() const { return allocated_ + kCopySlack + 2 * sizeof(Code); }

// Makes at least `need` (at most 56) bits available. False only when a
// read of the archive failed; past the end of the data zero bytes are
// added and counted in padding_.
bool Deflate64Decoder::fill_bits(CompressedInput& in, unsigned need) {
    while (bit_count_ < need) {
        if (in.avail >= 8) {
            load_eight(in, bits_, bit_count_);
            continue;
        }
        if (in.avail == 0 && !in.fill()) {
            if (in.read_status != 0) return false;
            bits_ &= (uint64_t{1} << bit_count_) - 1;
            bit_count_ += 8;
            padding_ += 8;
            continue;
        }
        bits_ |= static_cast<uint64_t>(*in.next++) << bit_count_;
        --in.avail;
        bit_count_ += 8;
    }
    return true;
}

// Needs 15 bits available. The symbol, or -1 for a code the table lacks.
int Deflate64Decoder::decode_symbol(const Code& code) {
    const uint16_t entry = code.fast[bits_ & ((1u << kFastBits) - 1)];
    if (entry != 0) {
        take(entry & 15u);
        return entry >> 4;
    }
    int value = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        value |= static_cast<int>((bits_ >> (len - 1)) & 1u);
        const int count = code.count[len];
        if (value - count < first) {
            take(len);
            return code.symbol[index + (value - first)];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return -1;
}

DecodeStatus Deflate64Decoder::read_dynamic_codes(CompressedInput& in) {
    if (!fill_bits(in, 14)) return DecodeStatus::kReadFailed;
    const unsigned literal_count = take(5) + 257;
    const unsigned distance_count = take(5) + 1;
    const unsigned length_count = take(4) + 4;
    if (literal_count > 286) return DecodeStatus::kDamaged;

    uint8_t lengths[286 + 32] = {};
    for (unsigned i = 0; i < length_count; ++i) {
        if (!fill_bits(in, 3)) return DecodeStatus::kReadFailed;
        lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(take(3));
    }
    // The code length code is built in the distance code's place.
    if (!build_code(*distances_, lengths, 19)) return DecodeStatus::kDamaged;
    std::memset(lengths, 0, 19);
    const unsigned total = literal_count + distance_count;
    for (unsigned i = 0; i < total;) {
        if (!fill_bits(in, kMaxBits + 7)) return DecodeStatus::kReadFailed;
        const int symbol = decode_symbol(*distances_);
        if (symbol < 0) return DecodeStatus::kDamaged;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat;
        if (symbol == 16) {
            if (i == 0) return DecodeStatus::kDamaged;
            value = lengths[i - 1];
            repeat = 3 + take(2);
        } else if (symbol == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (i + repeat > total) return DecodeStatus::kDamaged;
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    if (padding_ > bit_count_ || lengths[256] == 0) return DecodeStatus::kDamaged;
    if (!build_code(*literals_, lengths, literal_count) ||
        !build_code(*distances_, lengths + literal_count, distance_count))
        return DecodeStatus::kDamaged;
    return DecodeStatus::kOk;
}

DecodeStatus Deflate64Decoder::read_block_header(CompressedInput& in) {
    if (!fill_bits(in, 3)) return DecodeStatus::kReadFailed;
    last_block_ = take(1) != 0;
    const uint32_t type = take(2);
    if (type == 0) {
        // Stored: from the next byte boundary, the length and its complement.
        take(bit_count_ & 7u);
        if (!fill_bits(in, 32)) return DecodeStatus::kReadFailed;
        const uint32_t length = take(16);
        if (length != (~take(16) & 0xFFFFu) || padding_ > bit_count_) return DecodeStatus::kDamaged;
        stored_left_ = length;
        state_ = State::Stored;
        return DecodeStatus::kOk;
    }
    if (type == 1) {
        uint8_t lengths[288 + 32];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        std::memset(lengths + 288, 5, 32);
        build_code(*literals_, lengths, 288);
        build_code(*distances_, lengths + 288, 32);
    } else if (type == 2) {
        const DecodeStatus status = read_dynamic_codes(in);
        if (status != DecodeStatus::kOk) return status;
    } else {
        return DecodeStatus::kDamaged;
    }
    if (padding_ > bit_count_) return DecodeStatus::kDamaged;
    state_ = State::Codes;
    return DecodeStatus::kOk;
}

DecodeStatus Deflate64Decoder::copy_stored(CompressedInput& in, uint32_t end) {
    while (stored_left_ > 0 && position_ < end) {
        if (bit_count_ > 0) {
            // Whole bytes still in the bit buffer come first.
            if (bit_count_ < padding_ + 8) return DecodeStatus::kDamaged;
            history_[position_++] = static_cast<unsigned char>(take(8));
            --stored_left_;
            continue;
        }
        // The bit buffer is empty: clear what the last load left above it,
        // since the bytes it held are now taken straight from the input.
        bits_ = 0;
        if (in.avail == 0 && !in.fill()) return in.read_status != 0 ? DecodeStatus::kReadFailed : DecodeStatus::kDamaged;
        uint32_t n = end - position_;
        if (n > stored_left_) n = stored_left_;
        if (n > in.avail) n = in.avail;
        std::memcpy(history_.get() + position_, in.next, n);
        in.next += n;
        in.avail -= n;
        position_ += n;
        stored_left_ -= n;
    }
    if (stored_left_ == 0) state_ = last_block_ ? State::Done : State::BlockHeader;
    return DecodeStatus::kOk;
}

namespace {

// Copies a match of n bytes from `distance` back. Eight bytes at a time
// where the source lies wholly behind the destination (it may write up to 7
// bytes past the end, into history not decoded yet), else byte by byte so
// that a short distance repeats what it has just written.
inline void copy_match(unsigned char* to, uint32_t distance, uint32_t n) {
    const unsigned char* from = to - distance;
    if (distance >= 8) {
        unsigned char* const stop = to + n;
        do {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
        } while (to < stop);
    } else if (distance == 1) {
        std::memset(to, *from, n);
    } else {
        for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

}  // namespace

DecodeStatus Deflate64Decoder::decode_codes(CompressedInput& in, uint32_t end) {
    // The loop keeps the bit buffer and the position in locals: stores into
    // the history could alias the members, and would make every symbol
    // reload them. They go back to the members wherever the loop leaves, or
    // calls what reads them.
    unsigned char* const history = history_.get();
    const Code& literals = *literals_;
    const Code& distances = *distances_;
    uint64_t bits = bits_;
    unsigned count = bit_count_;
    unsigned padding = padding_;
    uint32_t position = position_;
    DecodeStatus status = DecodeStatus::kOk;
    auto save = [&] {
        bits_ = bits;
        bit_count_ = count;
        position_ = position;
    };
    auto load = [&] {
        bits = bits_;
        count = bit_count_;
        padding = padding_;
    };
    auto take_local = [&](unsigned n) {
        const uint32_t v = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return v;
    };
    // Makes `need` bits available: one load while the block has eight bytes
    // left, else byte by byte. False when a read failed.
    auto ensure = [&](unsigned need) {
        if (count >= need) return true;
        if (in.avail >= 8) {
            load_eight(in, bits, count);
            return true;
        }
        save();
        const bool ok = fill_bits(in, need);
        load();
        return ok;
    };
    auto decode = [&](const Code& code) {
        const uint16_t entry = code.fast[bits & ((1u << kFastBits) - 1)];
        if (entry != 0) {
            take_local(entry & 15u);
            return static_cast<int>(entry >> 4);
        }
        save();
        const int symbol = decode_symbol(code);
        load();
        return symbol;
    };

    // First the rest of a match that the last step's end cut.
    if (match_left_ > 0) {
        const uint32_t n = end - position < match_left_ ? end - position : match_left_;
        copy_match(history + position, match_distance_, n);
        position += n;
        match_left_ -= n;
    }
    // Padding bits taken (the data was cut short) are noticed where the loop
    // ends: at the end of the block or of the step, whose bytes are then
    // not delivered. Until then they decode as anything, at most a step.
    while (position < end) {
        if (!ensure(kMaxBits + 16)) {
            status = DecodeStatus::kReadFailed;
            break;
        }
        // A code the table lacks comes back as 0xFFFF, which no length
        // code matches.
        const unsigned symbol = static_cast<unsigned>(decode(literals)) & 0xFFFFu;
        if (symbol < 256) {
            history[position++] = static_cast<unsigned char>(symbol);
            continue;
        }
        if (symbol == 256) {
            state_ = last_block_ ? State::Done : State::BlockHeader;
            break;
        }
        const unsigned code = symbol - 257;
        if (code >= 29) {
            status = DecodeStatus::kDamaged;
            break;
        }
        const uint32_t length = kLengthBase[code] + take_local(kLengthExtra[code]);
        if (!ensure(kMaxBits + 14)) {
            status = DecodeStatus::kReadFailed;
            break;
        }
        const unsigned d = static_cast<unsigned>(decode(distances)) & 0xFFFFu;
        if (d >= 32) {
            status = DecodeStatus::kDamaged;
            break;
        }
        const uint32_t distance = kDistanceBase[d] + take_local(kDistanceExtra[d]);
        // Everything decoded since the window last moved is in history_,
        // and after a move the whole window is: a distance beyond the
        // position reaches before the start of the data.
        if (distance > position) {
            status = DecodeStatus::kDamaged;
            break;
        }
        const uint32_t n = end - position < length ? end - position : length;
        copy_match(history + position, distance, n);
        position += n;
        if (n < length) {
            // The step ends inside the match: the rest comes first next time.
            match_left_ = length - n;
            match_distance_ = distance;
        }
    }
    if (status == DecodeStatus::kOk && padding > count) status = DecodeStatus::kDamaged;
    save();
    return status;
}

DecodeStatus Deflate64Decoder::decode(CompressedInput& in, unsigned char* out, uint32_t count,
                                      uint32_t& delivered) {
    if (!history_ || !literals_ || !distances_) return DecodeStatus::kNoMemory;
    delivered = 0;
    // The history holds one piece of output past its window: a larger
    // count is served a piece at a time.
    while (delivered < count && state_ != State::Done) {
        uint32_t piece = count - delivered;
        if (piece > kHistorySize - kWindowSize) piece = kHistorySize - kWindowSize;
        if (position_ + piece > capacity_) {
            // Only a full-size buffer gets here: the output passed capacity_.
            if (capacity_ < kHistorySize) return DecodeStatus::kDamaged;
            std::memmove(history_.get(), history_.get() + position_ - kWindowSize, kWindowSize);
            position_ = kWindowSize;
        }
        const uint32_t start = position_;
        const uint32_t end = position_ + piece;
        while (position_ < end && state_ != State::Done) {
            DecodeStatus status = DecodeStatus::kOk;
            switch (state_) {
                case State::BlockHeader: status = read_block_header(in); break;
                case State::Stored: status = copy_stored(in, end); break;
                case State::Codes: status = decode_codes(in, end); break;
                case State::Done: break;
            }
            if (status != DecodeStatus::kOk) return status;
        }
        std::memcpy(out + delivered, history_.get() + start, position_ - start);
        delivered += position_ - start;
    }
    return DecodeStatus::kOk;
}

}  // namespace oxv::zip
