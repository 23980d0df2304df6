#include "zipread/implode.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "zipread/crc32.h"

namespace oxv::zip {

namespace {

constexpr uint32_t kWindowMask = 32767;
constexpr uint16_t kInner = 0x8000;   // tree entry: a node follows
constexpr uint16_t kNoLink = 0xFFFF;
constexpr uint32_t kMaxCodeLength = 16;

constexpr uint16_t kTableInner = 0x0800;
constexpr uint16_t kTableValue = 0x07FF;
constexpr uint16_t table_entry(uint32_t length, bool inner, uint32_t value) {
    return static_cast<uint16_t>((length << 12) | (inner ? kTableInner : 0) | value);
}

void report_invalid_tree() { std::fputs("invalid huffman tree\n", stderr); }

// Builds the tree the way the format defines the code assignment: depth
// first, the 1 branch before the 0 branch, each branch at depth d taking the
// lowest symbol of code length d not yet placed, and growing a node when
// none is left. The first symbol in (length, value) order thus gets the
// all-ones code. A code space the lengths do not fill leaves a branch that
// keeps growing until it passes the longest code length, which fails the
// tree; symbols beyond a full code space are never placed.
template <class Node>
class TreeBuilder {
public:
    TreeBuilder(const uint8_t* lengths, uint32_t symbol_count, Node* nodes, uint32_t capacity)
        : lengths_(lengths), count_(symbol_count), nodes_(nodes), capacity_(capacity) {}

    bool build(uint32_t depth) {
        if (depth == kMaxCodeLength + 1 || next_ == capacity_) return false;
        Node& node = nodes_[next_++];
        const uint32_t d = depth + 1;
        int symbol = next_symbol(d);
        if (symbol >= 0) {
            node.first = static_cast<uint16_t>(symbol);
        } else {
            node.first = kInner;  // its subtree starts at the next node
            if (!build(d)) return false;
        }
        symbol = next_symbol(d);
        if (symbol >= 0) {
            node.second = static_cast<uint16_t>(symbol);
            node.link = kNoLink;
        } else {
            node.second = kInner;
            node.link = static_cast<uint16_t>(next_);
            if (!build(d)) return false;
        }
        return true;
    }

private:
    int next_symbol(uint32_t length) {
        uint32_t i = cursor_[length];
        while (i < count_ && lengths_[i] != length) ++i;
        if (i < count_) {
            cursor_[length] = i + 1;
            return static_cast<int>(i);
        }
        cursor_[length] = count_;
        return -1;
    }

    const uint8_t* lengths_;
    uint32_t count_;
    Node* nodes_;
    uint32_t capacity_;
    uint32_t next_ = 0;
    uint32_t cursor_[kMaxCodeLength + 2] = {};
};

}  // namespace

void ImplodeDecoder::fetch_byte(ByteSource& in) {
    int byte = in.next_byte();
    // Past the end of the data the decoder sees 1 bits, so that every code
    // resolves; the bytes so made up are counted, and read() ends the
    // output once there are more of them than a final code can need.
    if (byte < 0) {
        byte = 0xFF;
        ++made_up_;
    }
    bit_buffer_ |= static_cast<uint32_t>(byte) << bit_count_;
    bit_count_ += 8;
}

uint32_t ImplodeDecoder::take_bits(ByteSource& in, unsigned count) {
    if (count < 1 || count > 8) {
        std::fprintf(stderr, "READBITS(%d)!!\n", static_cast<int>(count));
        return 0;
    }
    while (bit_count_ < count) fetch_byte(in);
    const uint32_t value = bit_buffer_ & ((1u << count) - 1);
    bit_buffer_ >>= count;
    bit_count_ -= count;
    return value;
}

uint32_t ImplodeDecoder::decode(ByteSource& in, const Node* nodes, const uint16_t* table, unsigned table_bits) {
    const uint32_t mask = (1u << table_bits) - 1;
    // Missing bits are zero in the buffer; an entry whose code fits in the
    // bits at hand does not depend on them, so a byte is read only when the
    // code needs it.
    uint32_t entry = table[bit_buffer_ & mask];
    while ((entry >> 12) > bit_count_) {
        fetch_byte(in);
        entry = table[bit_buffer_ & mask];
    }
    const uint32_t used = entry >> 12;
    bit_buffer_ >>= used;
    bit_count_ -= used;
    if ((entry & kTableInner) == 0) return entry & kTableValue;

    // A code longer than the table: on through the tree, a bit at a time.
    uint32_t node = entry & kTableValue;
    for (;;) {
        if (bit_count_ == 0) fetch_byte(in);
        const uint32_t bit = bit_buffer_ & 1;
        bit_buffer_ >>= 1;
        --bit_count_;
        if (bit) {
            if (nodes[node].first < kInner) return nodes[node].first;
            ++node;
        } else {
            if (nodes[node].second < kInner) return nodes[node].second;
            node = nodes[node].link;
        }
    }
}

namespace {

// Fills the lookup table below `node`, reached by `depth` bits forming
// `code` (the first bit lowest).
template <class Node>
void fill_table(const Node* nodes, uint16_t* table, unsigned table_bits, uint32_t node, unsigned depth,
                uint32_t code) {
    for (uint32_t bit : {1u, 0u}) {
        const uint16_t entry = bit ? nodes[node].first : nodes[node].second;
        const uint32_t child = bit ? node + 1 : nodes[node].link;
        const uint32_t c = code | (bit << depth);
        const unsigned length = depth + 1;
        if (entry < kInner) {
            // Every index whose low bits are this code.
            for (uint32_t i = c; i < (1u << table_bits); i += 1u << length)
                table[i] = table_entry(length, false, entry);
        } else if (length == table_bits) {
            table[c] = table_entry(length, true, child);
        } else {
            fill_table(nodes, table, table_bits, child, length, c);
        }
    }
}

}  // namespace

bool ImplodeDecoder::read_tree(ByteSource& in, Node* nodes, uint32_t node_capacity, uint32_t symbol_capacity,
                               uint16_t* table, unsigned table_bits) {
    // One byte gives the number of description bytes less one; each of
    // those gives a run: (count - 1) in the upper and (code length - 1) in
    // the lower four bits, for the symbols from 0 upward.
    uint32_t symbols = 0;
    const int head = in.next_byte();
    if (head >= 0) {
        for (int i = 0; i <= head; ++i) {
            const int byte = in.next_byte();
            // A description cut short by the end of the data.
            if (byte < 0) {
                report_invalid_tree();
                return false;
            }
            const uint32_t run = static_cast<uint32_t>(byte >> 4) + 1;
            const uint8_t length = static_cast<uint8_t>((byte & 0x0F) + 1);
            if (symbols + run > symbol_capacity) {
                report_invalid_tree();
                return false;
            }
            std::memset(lengths_ + symbols, length, run);
            symbols += run;
        }
    }
    TreeBuilder<Node> builder(lengths_, symbols, nodes, node_capacity);
    if (!builder.build(0)) {
        report_invalid_tree();
        return false;
    }
    fill_table(nodes, table, table_bits, 0, 0, 0);
    return true;
}

int ImplodeDecoder::start(ByteSource& in, uint32_t flags, uint32_t uncompressed_size) {
    bit_buffer_ = 0;
    bit_count_ = 0;
    flags_ = flags;
    total_ = uncompressed_size;
    decoded_ = 0;
    crc_ = 0;
    position_ = 0;
    made_up_ = 0;
    ready_ = false;
    failed_ = false;
    // Distances reaching before the first byte read zeros.
    std::memset(window_, 0, sizeof window_);

    // The descriptions follow one another: literals (when present), match
    // lengths, distances; the coded data follows them.
    if (flags & kImplodeFlagLiteralTree) {
        min_match_ = 3;
        if (!read_tree(in, literal_nodes_, 288, 256, literal_table_, kLiteralTableBits)) return 1;
    } else {
        min_match_ = 2;
    }
    if (!read_tree(in, length_nodes_, 64, 64, length_table_, kSmallTableBits)) return 1;
    if (!read_tree(in, distance_nodes_, 64, 64, distance_table_, kSmallTableBits)) return 1;
    ready_ = true;
    return 0;
}

uint32_t ImplodeDecoder::read(ByteSource& in, unsigned char* out, uint32_t request, uint32_t /*flags*/) {
    if (request == 0 || failed_) return 0;
    if (request > kHalfSize) request = kHalfSize;
    if (!ready_) {
        std::memset(out, 0, request);
        return request;
    }

    const bool literal_tree = (flags_ & kImplodeFlagLiteralTree) != 0;
    const unsigned low_bits = (flags_ & kImplodeFlag8kDictionary) ? 7 : 6;
    const uint32_t half = position_ & kHalfSize;
    const uint32_t first_written = position_;
    const uint64_t decoded_before = decoded_;

    // A match may carry the position past the half; the bytes beyond it go
    // out with the next call.
    while ((position_ & kHalfSize) == half && decoded_ < total_) {
        bool is_literal;
        uint32_t literal = 0;
        if (literal_tree) {
            is_literal = take_bits(in, 1) != 0;
            if (is_literal) literal = decode(in, literal_nodes_, literal_table_, kLiteralTableBits);
        } else {
            // Both kinds of item take at least 9 bits (a match: flag, 6 low
            // bits and two codes), so reading them ahead fetches no byte
            // the item does not use.
            while (bit_count_ < 9) fetch_byte(in);
            is_literal = (bit_buffer_ & 1) != 0;
            const unsigned used = is_literal ? 9 : 1;
            literal = (bit_buffer_ >> 1) & 0xFF;
            bit_buffer_ >>= used;
            bit_count_ -= used;
        }
        if (made_up_ > kEndSlack) break;
        if (is_literal) {
            window_[position_] = static_cast<unsigned char>(literal);
            position_ = (position_ + 1) & kWindowMask;
            ++decoded_;
            continue;
        }

        // Match: the low distance bits as they are, the high ones and the
        // length coded; length code 63 takes eight more bits.
        const uint32_t low = take_bits(in, low_bits);
        const uint32_t high = decode(in, distance_nodes_, distance_table_, kSmallTableBits);
        uint32_t length = decode(in, length_nodes_, length_table_, kSmallTableBits);
        if (length == 63) length += take_bits(in, 8);
        length += min_match_;
        const uint32_t distance = ((high << low_bits) | low) + 1;
        if (made_up_ > kEndSlack) break;

        uint32_t from = (position_ - distance) & kWindowMask;
        decoded_ += length;
        if (distance >= length && from + length <= kWindowSize && position_ + length <= kWindowSize) {
            // Neither side wraps and the source ends before the copy starts.
            std::memcpy(window_ + position_, window_ + from, length);
            position_ = (position_ + length) & kWindowMask;
        } else {
            // Overlapping copies repeat the bytes just written.
            for (uint32_t i = 0; i < length; ++i) {
                window_[position_] = window_[from];
                position_ = (position_ + 1) & kWindowMask;
                from = (from + 1) & kWindowMask;
            }
        }
    }

    // The CRC covers every byte written, the tail of a final match past the
    // stated size included. A call writes less than the whole window, so
    // the bytes are those from first_written on, wrapping at most once.
    uint32_t written = static_cast<uint32_t>(decoded_ - decoded_before);
    const uint32_t to_end = kWindowSize - first_written;
    if (written > to_end) {
        crc_ = crc32_update(crc_, window_ + first_written, to_end);
        written -= to_end;
        crc_ = crc32_update(crc_, window_, written);
    } else {
        crc_ = crc32_update(crc_, window_ + first_written, written);
    }

    // The data ended before the stated size: what was decoded before the
    // item that needed made-up bytes goes out, and nothing after it.
    if (made_up_ > kEndSlack) {
        failed_ = true;
        const uint32_t valid = position_ - half;
        if (request > valid) request = valid;
    }
    std::memcpy(out, window_ + half, request);
    return request;
}

uint32_t ImplodeDecoder::crc() const { return crc_; }

}  // namespace oxv::zip
