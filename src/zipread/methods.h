// The compression methods an entry's headers can name, one row each in one
// table (`kMethods`, in decoders.cpp beside the decoders it makes). Every
// question about a method is answered from its row: whether entries of it
// can be read, what a listing calls it, which decoder reads its data, how
// a walk of local headers finds where its data ends, and whether the add
// writes it. Reading a new method takes its row and its decoder; nothing
// else asks for a method by its number unless it does something only that
// method needs (the fast paths of stored and Deflate data, the AES cipher,
// the writer's own stored and Deflate entries).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace oxv::zip {

// The method numbers the code names itself.
constexpr uint32_t kMethodStored = 0;
constexpr uint32_t kMethodImploded = 6;
constexpr uint32_t kMethodDeflated = 8;
constexpr uint32_t kMethodDeflate64 = 9;   // Deflate with a 64 KiB window and longer matches
constexpr uint32_t kMethodBzip2 = 12;
constexpr uint32_t kMethodLzma = 14;       // a short header of its own, then raw LZMA
constexpr uint32_t kMethodZstandard = 93;  // Zstandard frames
constexpr uint32_t kMethodXz = 95;         // a whole .xz stream
constexpr uint32_t kMethodPpmd = 98;       // PPMd variant I, revision 1
constexpr uint32_t kMethodAes = 99;  // WinZip AES: the method inside is in the 0x9901 field

class Decoder;

// How a walk of local headers finds the end of an entry's data when the
// local header leaves the sizes to a data descriptor behind the data.
enum class DataEnd : uint8_t {
    kUnmarked,    // nothing marks it: such an entry cannot be recovered
    kScanned,     // the data as it is: the descriptor is searched for behind it
    kDecoded,     // the stream marks its own end, which decoding finds
    kEndMarker,   // so only with the end marker of general purpose bit 1 (LZMA)
};

struct MethodRow {
    uint16_t id;
    // The listing's text, by the level in bits 1-2 of the flags (only the
    // Deflate kinds tell the levels apart).
    std::array<const char*, 4> listed;
    // A new decoder for an entry's data: null for a row without one (stored
    // data, the AES wrapper). `one_frame` is for a walk of local headers:
    // the decoder stops at the end of its first stream rather than taking
    // what follows for another (see `another_stream`).
    std::unique_ptr<Decoder> (*make)(uint32_t flags, uint64_t uncompressed_size, bool one_frame);
    DataEnd data_end;
    // For data that may be several streams one after another (Zstandard's
    // frames): whether the four bytes at `p` start another. Null: one stream.
    bool (*another_stream)(const unsigned char* p);
    // The data is enciphered and the method inside is named in the AES
    // extra field; the entry lists as that method.
    bool wraps;
    // The add writes entries of this method (the writer's choice by level
    // is `written_method` in zipwrite/entry_writer.h).
    bool written;
};

// The row of method `id`, or null for a method this code does not know.
const MethodRow* find_method(uint32_t id);

// Whether entries of `method` can be read as they are (stored included;
// the AES wrapper is not: its entries are checked for the method inside).
bool method_supported(uint32_t method);

// Whether a local or central header may name `method`: a method that can
// be read, or the AES wrapper.
bool method_known(uint32_t method);

// Whether `method` is the AES wrapper, whose method inside the AES extra
// field names.
bool method_wraps(uint32_t method);

// Whether the add writes entries of `method`.
bool method_written(uint32_t method);

// The method's text in listings: "Defl:N" and its kin for Deflate and
// Deflate64 by the level in bits 1-2 of `flags`, the names other zippers
// show for the newer methods, "???" for the rest, as always.
const char* method_listing_text(uint32_t method, uint32_t flags);

// How the end of an entry's data of `method` with general purpose bits
// `flags` is found behind a data descriptor (kEndMarker is answered as
// kDecoded or kUnmarked by the flag).
DataEnd method_data_end(uint32_t method, uint32_t flags);

}  // namespace oxv::zip
