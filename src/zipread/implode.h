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

    // Decodes into one half of the 32 KiB window and copies `request` bytes
    // of it to `out`; returns request. Callers ask for 16384 bytes, then the
    // remainder of the entry.
    uint32_t read(ByteSource& in, unsigned char* out, uint32_t request, uint32_t flags);

    // CRC-32 of every byte decoded since start.
    uint32_t crc() const;

private:
    // Filled in by the implementation.
};

}  // namespace oxv::zip
