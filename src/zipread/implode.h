// Decoder for ZIP method 6 (Implode): a sliding dictionary of 4096 or 8192
// bytes whose literals, match lengths and upper distance bits are coded with
// Shannon-Fano trees stored at the start of the entry's data.
#pragma once

#include <cstdint>

namespace oxv::zip {

// Where the decoder takes its compressed bytes from, one at a time. The
// entry stream provides one that reads the archive in blocks and deciphers
// them when the entry is encrypted.
class ByteSource {
public:
    // The next byte (0-255), or -1 when none can be read.
    virtual int next_byte() = 0;

protected:
    ~ByteSource() = default;
};

// Flag bits of the general purpose bit flag that select the variant.
constexpr uint32_t kImplodeFlag8kDictionary = 0x2;
constexpr uint32_t kImplodeFlagLiteralTree = 0x4;

// One decoder per entry stream, so imploded entries can be read interleaved.
// It allocates nothing: all state is inside the object.
class ImplodeDecoder {
public:
    // Resets the state and reads the code trees. 0 on success, 1 when a tree
    // is invalid (then read must not be called).
    int start(ByteSource& in, uint32_t flags, uint32_t uncompressed_size);

    // Copies the next `request` bytes of the entry to `out` and returns how
    // many; any request size. Bytes are decoded into the window up to half
    // of it ahead of what has been delivered, so that a match never
    // overwrites a byte not yet delivered. The variant is the one `flags`
    // selected in start. Data that ends before the stated size ends the
    // output: every byte decoded before the item that ran out of data is
    // delivered, fewer than asked for, and every later call gives 0.
    uint32_t read(ByteSource& in, unsigned char* out, uint32_t request);

    // Whether a final match ran past the stated size (its tail is never
    // delivered).
    bool overran() const { return decoded_ > total_; }

private:
    static constexpr uint32_t kWindowSize = 32768;
    static constexpr uint32_t kHalfSize = kWindowSize / 2;

    // One inner node of a code tree. `first` is taken on a 1 bit, `second`
    // on a 0 bit; each is a symbol, or kInner when a node follows: for
    // `first` the next node of the array, for `second` the node at `link`.
    struct Node {
        uint16_t first;
        uint16_t second;
        uint16_t link;
    };

    // Lookup tables for the first few bits of a code: an entry holds the
    // code length (or the table width, for an inner node reached after that
    // many bits) in bits 12-15, bit 11 set for an inner node, and the symbol
    // or node index below.
    static constexpr unsigned kLiteralTableBits = 10;
    static constexpr unsigned kSmallTableBits = 8;

    bool read_tree(ByteSource& in, Node* nodes, uint32_t node_capacity, uint32_t symbol_capacity,
                   uint16_t* table, unsigned table_bits);
    uint32_t decode(ByteSource& in, const Node* nodes, const uint16_t* table, unsigned table_bits);
    uint32_t take_bits(ByteSource& in, unsigned count);
    void fetch_byte(ByteSource& in);
    void decode_ahead(ByteSource& in);

    // Bits of the bytes read so far that the decoder has not used yet, the
    // next one lowest; everything above `bit_count_` is zero. Bytes are read
    // only when a bit of them is needed.
    uint32_t bit_buffer_ = 0;
    uint32_t bit_count_ = 0;
    uint32_t flags_ = 0;
    uint32_t min_match_ = 2;
    uint32_t total_ = 0;
    // Byte k of the entry sits at window_[k % kWindowSize] until byte
    // k + kWindowSize is decoded.
    uint64_t decoded_ = 0;      // may pass total_ by the tail of a final match
    uint64_t delivered_ = 0;    // at most decoded_ and total_
    // Bytes asked for past the end of the data. A code is read a byte at a
    // time as its bits are needed, so valid data needs none; a little slack
    // covers encoders that leave the last code's final bits out.
    static constexpr uint32_t kEndSlack = 2;
    uint32_t made_up_ = 0;
    bool ready_ = false;        // trees read; read() may decode
    bool failed_ = false;       // the data ended early; read() gives nothing more
    unsigned char window_[kWindowSize];
    uint8_t lengths_[256];
    Node literal_nodes_[288];
    Node length_nodes_[64];
    uint16_t literal_table_[1u << kLiteralTableBits];
    uint16_t length_table_[1u << kSmallTableBits];
    uint16_t distance_table_[1u << kSmallTableBits];
    Node distance_nodes_[64];
};

}  // namespace oxv::zip
