#include "zipread/implode.h"

#include <cstring>
#include <initializer_list>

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

// The decoder asks for 1 to 8 bits at a time.
uint32_t ImplodeDecoder::take_bits(ByteSource& in, unsigned count) {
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
            if (byte < 0) return false;
            const uint32_t run = static_cast<uint32_t>(byte >> 4) + 1;
            const uint8_t length = static_cast<uint8_t>((byte & 0x0F) + 1);
            if (symbols + run > symbol_capacity) return false;
            std::memset(lengths_ + symbols, length, run);
            symbols += run;
        }
    }
    TreeBuilder<Node> builder(lengths_, symbols, nodes, node_capacity);
    if (!builder.build(0)) return false;
    fill_table(nodes, table, table_bits, 0, 0, 0);
    return true;
}

int ImplodeDecoder::start(ByteSource& in, uint32_t flags, uint32_t uncompressed_size) {
    bit_buffer_ = 0;
    bit_count_ = 0;
    flags_ = flags;
    total_ = uncompressed_size;
    decoded_ = 0;
    delivered_ = 0;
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

void ImplodeDecoder::decode_ahead(ByteSource& in) {
    const bool literal_tree = (flags_ & kImplodeFlagLiteralTree) != 0;
    const unsigned low_bits = (flags_ & kImplodeFlag8kDictionary) ? 7 : 6;
    uint32_t position = static_cast<uint32_t>(decoded_) & kWindowMask;

    // Half a window ahead at most: with the longest match (321 bytes) the
    // bytes not yet delivered stay well inside the window, and every
    // distance (8192 at most) reaches bytes still in it.
    while (decoded_ < total_ && decoded_ - delivered_ < kHalfSize) {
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
        // The data ended before the stated size: the item that needed
        // made-up bytes is not decoded, nor anything after it.
        if (made_up_ > kEndSlack) break;
        if (is_literal) {
            window_[position] = static_cast<unsigned char>(literal);
            position = (position + 1) & kWindowMask;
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

        uint32_t from = (position - distance) & kWindowMask;
        decoded_ += length;
        if (distance >= length && from + length <= kWindowSize && position + length <= kWindowSize) {
            // Neither side wraps and the source ends before the copy starts.
            std::memcpy(window_ + position, window_ + from, length);
            position = (position + length) & kWindowMask;
        } else {
            // Overlapping copies repeat the bytes just written.
            for (uint32_t i = 0; i < length; ++i) {
                window_[position] = window_[from];
                position = (position + 1) & kWindowMask;
                from = (from + 1) & kWindowMask;
            }
        }
    }
    if (made_up_ > kEndSlack) failed_ = true;
}

uint32_t ImplodeDecoder::read(ByteSource& in, unsigned char* out, uint32_t request) {
    if (!ready_) return 0;
    uint32_t done = 0;
    while (done < request) {
        // What may go out: decoded bytes up to the stated size.
        const uint64_t end = decoded_ < total_ ? decoded_ : total_;
        if (delivered_ == end) {
            if (failed_ || end == total_) break;
            decode_ahead(in);
            continue;
        }
        const uint32_t at = static_cast<uint32_t>(delivered_) & kWindowMask;
        uint64_t n = end - delivered_;
        if (n > request - done) n = request - done;
        if (n > kWindowSize - at) n = kWindowSize - at;
        std::memcpy(out + done, window_ + at, static_cast<size_t>(n));
        delivered_ += n;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

}  // namespace oxv::zip
