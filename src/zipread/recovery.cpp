#include "zipread/recovery.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zipread/archive_model.h"
#include "zipread/crc32.h"
#include "zipread/decoders.h"
#include "zipread/entry_stream.h"
#include "zipread/format.h"
#include "zipread/records.h"

namespace oxv::zip {

namespace {

// The longest data descriptor: signature and 64-bit sizes.
constexpr uint32_t kLongestDescriptor = descriptor::kLongest;
// What must follow a stored entry's descriptor: another local header or a
// central header (or the end of the file), read with the descriptor.
constexpr uint32_t kFollowSize = 4;

// The highest "version needed to extract" any zipper writes is 6.3; the
// low byte holds it. A header claiming more is taken for chance bytes.
constexpr uint32_t kHighestVersion = 63;

// True when what starts at `bytes` (`available` bytes left in the file) may
// follow an entry: a local or central header, or nothing at all. A file cut
// inside the next header's signature still holds its first bytes.
bool entry_follows(const unsigned char* bytes, uint64_t available) {
    static constexpr unsigned char kLocal[4] = {0x50, 0x4B, 0x03, 0x04};
    if (available < 4) return std::memcmp(bytes, kLocal, static_cast<size_t>(available)) == 0;
    return header_signature_at(bytes);
}

// Whether the descriptor of `length` bytes (12 or 16 with 32-bit sizes, 20
// or 24 with 64-bit ones; the longer of each pair has the signature) at
// `bytes` gives exactly `crc` and the two sizes.
bool descriptor_matches(const unsigned char* bytes, uint32_t length, uint32_t crc, uint64_t compressed,
                        uint64_t uncompressed) {
    const bool signed_form = length == 16 || length == 24;
    const std::optional<DataDescriptor> d = DataDescriptor::decode(bytes, length, signed_form, length >= 20);
    return d && d->crc32 == crc && d->compressed_size == compressed && d->uncompressed_size == uncompressed;
}

// The length of the descriptor at `bytes` (`available` bytes of the file
// from there) that gives exactly `crc` and the two sizes, 0 when there is
// none. The ZIP64 form is tried first for an entry whose local header has a
// ZIP64 field. With `must_follow`, a descriptor counts only when a header,
// the end of the file or the directory (`directory_gap` bytes on from
// `bytes`) follows it, which tells the forms apart where both would match.
uint32_t matching_descriptor(const unsigned char* bytes, uint64_t available, uint32_t crc, uint64_t compressed,
                             uint64_t uncompressed, bool wide_first, bool must_follow, uint64_t directory_gap) {
    for (int form = 0; form < 4; ++form) {
        const bool wide = (form < 2) == wide_first;
        const bool signed_form = (form & 1) == 0;
        const uint32_t length = DataDescriptor::length(signed_form, wide);
        if (available < length || !descriptor_matches(bytes, length, crc, compressed, uncompressed)) continue;
        if (must_follow && length != directory_gap && !entry_follows(bytes + length, available - length)) continue;
        return length;
    }
    return 0;
}

// What the walk may still decode (RecoveryLimits), counted as decoders
// deliver: the clock is read at an entry's start and at every sixteenth
// block, a block being at most kEntryBlockSize bytes or one Zstandard frame.
class DecodeBudget {
public:
    DecodeBudget(const RecoveryLimits& limits, uint64_t first_header)
        : limits_(limits), origin_(first_header),
          deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.max_milliseconds)) {}

    // Whether an entry whose data starts at `position` may be decoded.
    bool may_start(uint64_t position) {
        calls_ = 0;
        return spend(0, position);
    }

    // Counts `output` more bytes decoded, the walk's input being at
    // `position` of the file; false once the budget is spent (and from then
    // on).
    bool spend(uint64_t output, uint64_t position) {
        if (spent_) return false;
        decoded_ += output;
        const uint64_t passed = position > origin_ ? position - origin_ : 0;
        const uint64_t allowed =
            limits_.output_per_input != 0 && passed > (UINT64_MAX - limits_.free_output) / limits_.output_per_input
                ? UINT64_MAX
                : limits_.free_output + passed * limits_.output_per_input;
        if (decoded_ > allowed || decoded_ > limits_.max_output) spent_ = true;
        if ((calls_++ & 15) == 0 && std::chrono::steady_clock::now() >= deadline_) spent_ = true;
        return !spent_;
    }

    bool spent() const { return spent_; }

private:
    RecoveryLimits limits_;
    uint64_t origin_;
    std::chrono::steady_clock::time_point deadline_;
    uint64_t decoded_ = 0;
    uint32_t calls_ = 0;
    bool spent_ = false;
};

// Where an entry's data starts: behind its local header, name and extra
// field (the walk's positions are the file's own).
uint64_t data_start(const Entry& e) { return e.extra_offset() + e.extra_length; }

// The local header at `at`, when it passes the check: its signature, a
// version and method this reader knows, a name, name and extra field inside
// the file, and sizes parse_local_header takes. Its name and extra field
// are appended to `bytes` (e.bytes_at), which holds nothing more of it when
// the check fails.
bool read_local_header(BufferedFile& file, uint64_t at, EntryBytes& bytes, Entry& e) {
    unsigned char h[lfh::kSize];
    if (file.size() < lfh::kSize || at > file.size() - lfh::kSize || !file.read_at(at, h, lfh::kSize)) return false;
    const std::optional<LocalHeader> header = LocalHeader::decode(h, sizeof h);
    if (!header) return false;
    if ((header->version_needed & 0xFF) > kHighestVersion) return false;
    if (!method_known(header->method)) return false;
    const uint32_t variable = header->variable_length();
    if (header->name_length == 0 || at + lfh::kSize + variable > file.size()) return false;
    // Extra field and name straight into the arena, the extra field first:
    // a header whose sizes it refuses costs no read of its name.
    const uint64_t bytes_at = bytes.append(variable);
    const uint64_t name_position = at + lfh::kSize;
    if (!file.read_at(name_position + header->name_length, bytes.at(bytes_at + header->name_length),
                      header->extra_length) ||
        !parse_local_header(*header, bytes.at(bytes_at + header->name_length), at, e) ||
        !file.read_at(name_position, bytes.at(bytes_at), header->name_length)) {
        bytes.truncate(bytes_at);
        return false;
    }
    e.bytes_at = bytes_at;
    return true;
}

// The first local header that passes the check, within the search window.
bool find_first_header(BufferedFile& file, EntryBytes& bytes, uint64_t& found) {
    constexpr uint32_t kChunk = 64 * 1024;
    const uint64_t limit = std::min(file.size(), kFirstHeaderSearch);
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kChunk + 3]);
    if (!chunk) return false;
    Entry e;
    const uint64_t kept = bytes.size();
    // Chunks overlap by three bytes, so a signature across two is seen.
    for (uint64_t base = 0; base + 4 <= limit; base += kChunk) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kChunk + 3, limit - base));
        if (!file.read_at(base, chunk.get(), length)) return false;
        for (uint32_t i = 0; i + 4 <= length;) {
            const void* p = std::memchr(chunk.get() + i, 0x50, length - 3 - i);
            if (p == nullptr) break;
            i = static_cast<uint32_t>(static_cast<const unsigned char*>(p) - chunk.get());
            if (local_signature_at(chunk.get() + i) && read_local_header(file, base + i, bytes, e)) {
                bytes.truncate(kept);  // the walk reads it again
                found = base + i;
                return true;
            }
            ++i;
        }
    }
    return false;
}

// The compressed data of one entry, from its start to the end of the file,
// a block at a time: decoding shows where it ends.
class FileInput final : public CompressedInput {
public:
    FileInput(BufferedFile& file, uint64_t start, unsigned char* block)
        : file_(file), position_(start), block_(block) {}

    bool fill() override {
        if (position_ >= file_.size()) return false;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kEntryBlockSize, file_.size() - position_));
        if (!file_.read_at(position_, block_, n)) {
            read_status = kReaderIoError;
            return false;
        }
        position_ += n;
        next = block_;
        avail = n;
        return true;
    }
    // Where the decoder stopped taking bytes.
    uint64_t consumed_to() const { return position_ - avail; }

private:
    BufferedFile& file_;
    uint64_t position_;
    unsigned char* block_;
};

// True when another stream of the method's data (a Zstandard frame) starts
// where `in` stands (`at` in the file). The bytes are taken from the
// input's block where it holds them.
bool another_stream_follows(BufferedFile& file, const CompressedInput& in, uint64_t at, const MethodRow& method) {
    if (method.another_stream == nullptr) return false;
    unsigned char head[4];
    if (in.avail >= 4) {
        std::memcpy(head, in.next, 4);
    } else if (file.size() < 4 || at > file.size() - 4 || !file.read_at(at, head, 4)) {
        return false;
    }
    return method.another_stream(head);
}

// Deflate data inflated in one call of libdeflate, several times faster
// than streaming it, when the entry's output fits kMaxOutput: the entries
// a walk most often meets with descriptors (pages written to a pipe). The
// buffers grow with the entries met, up to the limits.
class WholeInflater {
public:
    static constexpr uint32_t kMaxOutput = 4u << 20;
    // Room for such an output's data in any form an encoder writes
    // (stored blocks add 5 bytes per 64 KiB, fixed codes an eighth).
    static constexpr uint32_t kMaxInput = kMaxOutput + kMaxOutput / 4;
    static constexpr uint32_t kFirst = 64u << 10;

    ~WholeInflater() {
        if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
    }

    // Inflates the stream at `start`: where it ends, its CRC-32 and output
    // size. False when it does not decode within the limits (streaming then
    // finds out). The first read and output room are four times the last
    // entry's (the pages of one archive are alike); when the stream runs
    // past the read, it grows to kMaxInput, and the room to kMaxOutput when
    // the output does not fit, each once: each byte is read once and
    // decoded at most three times.
    bool inflate(BufferedFile& file, uint64_t start, uint64_t& stop, uint32_t& crc, uint64_t& produced) {
        if (decompressor_ == nullptr && (decompressor_ = libdeflate_alloc_decompressor()) == nullptr) return false;
        // No byte of data left: a Deflate stream has at least one, and the
        // inflater is never handed an empty buffer.
        if (start >= file.size()) return false;
        const uint64_t rest = file.size() - start;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({rest, std::max<uint64_t>(kFirst, 4 * last_input_), kMaxInput}));
        uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(kFirst, 4 * last_output_), kMaxOutput));
        if (!in_.reserve(n, 0) || !file.read_at(start, in_.bytes.get(), n)) return false;
        for (;;) {
            if (!out_.reserve(room, 0)) return false;
            size_t used = 0, made = 0;
            const libdeflate_result r = libdeflate_deflate_decompress_ex(decompressor_, in_.bytes.get(), n,
                                                                         out_.bytes.get(), room, &used, &made);
            if (r == LIBDEFLATE_SUCCESS) {
                stop = start + used;
                crc = crc32_update(0, out_.bytes.get(), static_cast<uint32_t>(made));
                produced = made;
                last_input_ = used;
                last_output_ = made;
                return true;
            }
            if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
                if (room == kMaxOutput) return false;
                room = kMaxOutput;
                continue;
            }
            if (n == rest || n == kMaxInput) return false;
            const uint32_t more = static_cast<uint32_t>(std::min<uint64_t>(rest, kMaxInput));
            if (!in_.reserve(more, n) || !file.read_at(start + n, in_.bytes.get() + n, more - n)) return false;
            n = more;
        }
    }

private:
    struct Buffer {
        std::unique_ptr<unsigned char[]> bytes;
        uint32_t size = 0;
        // Room for `need` bytes, the first `keep` kept; false when memory
        // ran out.
        bool reserve(uint32_t need, uint32_t keep) {
            if (need <= size) return true;
            std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[need]);
            if (!grown) return false;
            if (keep > 0) std::memcpy(grown.get(), bytes.get(), keep);
            bytes = std::move(grown);
            size = need;
            return true;
        }
    };

    libdeflate_decompressor* decompressor_ = nullptr;
    Buffer in_, out_;
    uint64_t last_input_ = 0;
    uint64_t last_output_ = 0;
};

// Stored data read for the descriptor search, a chunk of kStoredScanChunk
// bytes at a time: chunk c covers the file's positions [c·K, (c+1)·K), and
// its window holds besides the longest descriptor's bytes in front (one
// that ends where the chunk starts) and 3 behind (a signature that starts
// in the chunk). The chunk in memory serves the next entry too when its
// data starts there, so no byte is read twice.
class ScanWindow {
public:
    static constexpr uint32_t kBack = kLongestDescriptor;
    static constexpr uint32_t kAhead = 3;

    // Makes chunk `c` the one in memory; false when a read failed or memory
    // ran out.
    bool load(BufferedFile& file, uint64_t c) {
        if (bytes_ && length_ > 0 && chunk_ == c) return true;
        if (!bytes_) {
            bytes_.reset(new (std::nothrow) unsigned char[kBack + kStoredScanChunk + kAhead]);
            if (!bytes_) return false;
        }
        const uint64_t first = c * kStoredScanChunk;
        from_ = first >= kBack ? first - kBack : 0;
        const uint64_t to = std::min(file.size(), first + kStoredScanChunk + kAhead);
        length_ = 0;
        if (to <= from_ || !file.read_at(from_, bytes_.get(), static_cast<uint32_t>(to - from_))) return false;
        length_ = static_cast<uint32_t>(to - from_);
        chunk_ = c;
        return true;
    }
    // The byte at file position `position`, which the window holds.
    const unsigned char* at(uint64_t position) const { return bytes_.get() + (position - from_); }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    uint64_t from_ = 0;
    uint64_t chunk_ = 0;
    uint32_t length_ = 0;
};

// What one walk keeps from entry to entry.
struct Walk {
    BufferedFile& file;
    uint64_t directory_start;
    DecodeBudget budget;
    WholeInflater whole;
    ScanWindow window;
    // The streaming decoders' input block and output block.
    std::unique_ptr<unsigned char[]> blocks;
};

// Where streaming decoders find the end of the entry's data: the position
// the decoder stopped taking bytes, the CRC-32 and size of what it gave.
// For Zstandard, each frame on from where the last stopped while another
// follows, one decoder made ready again for each.
bool stream_to_end(Walk& walk, const Entry& e, uint64_t start, uint64_t& stop, uint32_t& crc,
                   uint64_t& produced) {
    if (!walk.blocks && !(walk.blocks.reset(new (std::nothrow) unsigned char[2 * kEntryBlockSize]), walk.blocks))
        return false;
    unsigned char* const out = walk.blocks.get() + kEntryBlockSize;
    FileInput in(walk.file, start, walk.blocks.get());
    crc = 0;
    produced = 0;
    const MethodRow* method = find_method(e.method);
    std::unique_ptr<Decoder> decoder = make_decoder(e.method, e.flags, BufferedFile::kMaxPosition, true);
    if (method == nullptr || !decoder) return false;
    for (;;) {
        if (decoder->start(in) != DecodeStatus::kOk) return false;
        for (;;) {
            uint32_t got = 0;
            if (decoder->decode(in, out, kEntryBlockSize, got) != DecodeStatus::kOk) return false;
            crc = crc32_update(crc, out, got);
            produced += got;
            if (!walk.budget.spend(got, in.consumed_to())) return false;
            if (got < kEntryBlockSize) break;
        }
        if (!another_stream_follows(walk.file, in, in.consumed_to(), *method)) break;
        if (!decoder->reuse(e.flags, BufferedFile::kMaxPosition)) return false;
    }
    stop = in.consumed_to();
    return true;
}

// Decodes the entry's data to its end and finds the descriptor there. A
// decoder may take a few bytes beyond the end of its data into its bit
// buffer, so the descriptor is looked for a little on either side; its
// compressed size says which place is right.
bool decode_to_end(Walk& walk, Entry& e, bool wide_first, uint64_t& data_end) {
    BufferedFile& file = walk.file;
    const uint64_t start = data_start(e);
    uint64_t stop = 0, produced = 0;
    uint32_t crc = 0;
    if (!walk.budget.may_start(start)) return false;
    const bool decoded = (e.method == kMethodDeflated && walk.whole.inflate(file, start, stop, crc, produced) &&
                          walk.budget.spend(produced, stop)) ||
                         (!walk.budget.spent() && stream_to_end(walk, e, start, stop, crc, produced));
    if (!decoded) return false;
    constexpr uint32_t kSlack = 8;
    const uint64_t from = stop - start > kSlack ? stop - kSlack : start;
    const uint64_t to = std::min(file.size(), stop + kSlack + kLongestDescriptor + kFollowSize);
    unsigned char window[2 * kSlack + kLongestDescriptor + kFollowSize];
    const uint32_t length = static_cast<uint32_t>(to - from);
    if (to <= from || !file.read_at(from, window, length)) return false;
    // A descriptor followed by a header first; failing that, one that only
    // matches (the last entry before a damaged directory that the end
    // record does not place).
    for (const bool must_follow : {true, false}) {
        for (uint32_t i = 0; i < length && from + i <= stop + kSlack; ++i) {
            const uint64_t compressed = from + i - start;
            const uint64_t gap = walk.directory_start >= from + i ? walk.directory_start - (from + i) : kNoDirectory;
            const uint32_t size = matching_descriptor(window + i, file.size() - from - i, crc, compressed, produced,
                                                      wide_first, must_follow, gap);
            if (size == 0) continue;
            e.crc32 = crc;
            e.compressed_size = compressed;
            e.uncompressed_size = produced;
            data_end = from + i + size;
            return true;
        }
    }
    return false;
}

// The first place in bytes [i, n) where "PK" starts, n when there is none;
// bytes[n] must be readable.
size_t find_pk(const unsigned char* bytes, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i p = _mm_set1_epi8('P'), k = _mm_set1_epi8('K');
    for (; i + 16 <= n; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
        const int found = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, p), _mm_cmpeq_epi8(next, k)));
        if (found != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    }
#endif
    for (; i < n; ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K') return i;
    return n;
}

// Stored data with a descriptor. Its end is a place where what may follow
// an entry starts (a local or central header's signature, the end of the
// file, the file cut inside a local header's signature, the directory where
// the end record places it) and a descriptor ending there counts exactly
// the bytes from the data's start to it (both sizes) and gives their CRC-32:
// the first such place. The signatures are searched for, the sizes checked
// there, and the CRC counted as the scan goes (each byte once, by the fast
// CRC), so that the cost is close to reading the data.
bool scan_stored_end(Walk& walk, Entry& e, uint64_t& data_end) {
    BufferedFile& file = walk.file;
    const uint64_t start = data_start(e);
    const uint64_t size = file.size();
    constexpr uint32_t kShortest = 12;
    if (size < start + kShortest) return false;
    // The places other than a signature, in file order: the directory's
    // start, and the last four places of the file where what is left of it
    // is the start of a local header.
    uint64_t others[5];
    uint32_t other_count = 0;
    const uint64_t directory = walk.directory_start;
    bool directory_placed = directory <= start || directory > size;
    unsigned char last[4];  // the file's last 3 bytes
    if (!file.read_at(size - 3, last, 3)) return false;
    for (uint64_t q = size - 3; q <= size; ++q) {
        if (!directory_placed && directory < q) {
            others[other_count++] = directory;
            directory_placed = true;
        }
        const uint32_t left = static_cast<uint32_t>(size - q);
        if (entry_follows(last + (3 - left), left) || (!directory_placed && directory == q)) others[other_count++] = q;
        if (directory == q) directory_placed = true;
    }
    uint32_t next_other = 0;
    uint32_t crc = 0;
    uint64_t counted = start;  // crc covers [start, counted)
    // Whether the entry ends at `q`: the descriptors of every length that
    // would end there, nearest the data's start first.
    const auto ends_at = [&](uint64_t q) {
        const uint64_t near = q >= start + kLongestDescriptor ? q - kLongestDescriptor : start;
        if (near > counted) {
            crc = crc32_update(crc, walk.window.at(counted), static_cast<size_t>(near - counted));
            counted = near;
        }
        for (const uint32_t length : {24u, 20u, 16u, 12u}) {
            if (q < start + length) continue;
            const uint64_t p = q - length;
            const uint32_t c = crc32_update(crc, walk.window.at(counted), static_cast<size_t>(p - counted));
            if (!descriptor_matches(walk.window.at(p), length, c, p - start, p - start)) continue;
            e.crc32 = c;
            e.compressed_size = e.uncompressed_size = p - start;
            data_end = q;
            return true;
        }
        return false;
    };
    for (uint64_t c = start / kStoredScanChunk; c * kStoredScanChunk <= size; ++c) {
        if (!walk.window.load(file, c)) return false;
        const uint64_t first = c * kStoredScanChunk;
        const uint64_t low = std::max(first, start + kShortest);
        const uint64_t high = std::min(first + kStoredScanChunk, size + 1);
        // Signatures lie whole in the file, the first byte in this chunk.
        const uint64_t signatures_end = std::min(high, size - 3);
        for (uint64_t q = low;;) {
            const uint64_t signature =
                q < signatures_end ? first + find_pk(walk.window.at(first), static_cast<size_t>(q - first),
                                                     static_cast<size_t>(signatures_end - first))
                                   : signatures_end;
            const bool found = signature < signatures_end;
            // The other places in front of it (or in the rest of the chunk)
            // come first.
            const uint64_t bound = found ? signature : high - 1;
            while (next_other < other_count && others[next_other] <= bound) {
                const uint64_t o = others[next_other++];
                if (o >= low && ends_at(o)) return true;
            }
            if (!found) break;
            if (header_signature_at(walk.window.at(signature)) && ends_at(signature)) return true;
            q = signature + 1;
        }
        // The next chunk's window starts the longest descriptor in front of it.
        const uint64_t next = first + kStoredScanChunk;
        if (next <= size && next - kLongestDescriptor > counted) {
            crc = crc32_update(crc, walk.window.at(counted), static_cast<size_t>(next - kLongestDescriptor - counted));
            counted = next - kLongestDescriptor;
        }
    }
    return false;
}

// Where the entry's data (and its descriptor) ends; false when that cannot
// be found or lies beyond the end of the file. An entry with a descriptor
// gets its CRC-32 and sizes from there.
bool find_data_end(Walk& walk, Entry& e, uint64_t& data_end) {
    const uint64_t start = data_start(e);
    if ((e.flags & kFlagDataDescriptor) == 0) {
        if (e.compressed_size > walk.file.size() - start) return false;
        data_end = start + e.compressed_size;
        return true;
    }
    // Enciphered data shows neither its end nor its CRC without the
    // password.
    if (e.flags & kFlagEncrypted) return false;
    switch (method_data_end(e.method, e.flags)) {
        case DataEnd::kScanned: return scan_stored_end(walk, e, data_end);
        // The ZIP64 form of the descriptor is tried first for an entry
        // whose local header has a ZIP64 field.
        case DataEnd::kDecoded: return decode_to_end(walk, e, e.zip64_at != Entry::kNoRecord, data_end);
        default: return false;
    }
}

// An entry found from its local header is a folder when its name ends in
// a slash and it holds nothing, as zippers mark one: no attributes tell.
void mark_folder(const EntryBytes& bytes, Entry& e) {
    if (e.uncompressed_size == 0 && bytes.name(e).back() == '/') e.external_attributes = kDosAttributeDirectory;
}

}  // namespace

bool recover_entries(BufferedFile& file, RecoveredEntries& out, uint64_t directory_start,
                     const RecoveryLimits& limits) {
    out = RecoveredEntries{};
    uint64_t at = 0;
    try {
        if (!find_first_header(file, out.bytes, at)) {
            out.unused_tail = file.size();
            return true;
        }
        out.header_found = true;
        uint64_t last_end = at;
        Entry e;
        Walk walk{file, directory_start, DecodeBudget(limits, at), {}, {}, {}};
        // Each entry ends after its header, so the walk only goes forwards.
        while (out.entries.size() < kMaxRecoveredEntries && read_local_header(file, at, out.bytes, e)) {
            uint64_t data_end = 0;
            if (!find_data_end(walk, e, data_end)) {
                out.bytes.truncate(e.bytes_at);
                break;
            }
            mark_folder(out.bytes, e);
            out.entries.push_back(e);
            at = last_end = data_end;
        }
        out.budget_spent = walk.budget.spent();
        out.unused_tail = file.size() - last_end;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::shared_ptr<const ArchiveModel> recover_model(BufferedFile& file, const ArchiveModel* damaged,
                                                  const RecoveryLimits& limits) {
    try {
        RecoveredEntries found;
        const uint64_t directory = damaged != nullptr ? damaged->end.directory_start() : kNoDirectory;
        if (!recover_entries(file, found, directory, limits)) return nullptr;
        const bool directory_gives = damaged != nullptr && !damaged->entries.empty();
        if (!directory_gives && !found.header_found) return nullptr;
        auto model = std::make_shared<ArchiveModel>();
        model->recovered = true;
        model->unused_tail = found.unused_tail;
        // Without a readable directory entry nothing of the end records
        // counts, and positions are the file's own.
        if (directory_gives) {
            model->end = damaged->end;
            model->end.cd_size = damaged->headers_end - damaged->end.cd_offset;
            model->entries = damaged->entries;
            model->bytes = damaged->bytes;
        }
        const uint64_t leading = model->end.leading_size;
        if (!directory_gives && leading == 0) {
            // The walk's entries are the model's as they stand.
            model->entries = std::move(found.entries);
            model->bytes = std::move(found.bytes);
        } else {
            // The walk's entries at the directory entries' local headers
            // are those entries already; the others follow them, their
            // positions relative to the archive proper.
            std::vector<uint64_t> known;
            known.reserve(model->entries.size());
            for (const Entry& e : model->entries) known.push_back(e.local_header_offset);
            std::sort(known.begin(), known.end());
            for (Entry e : found.entries) {
                if (e.local_header_offset < leading ||
                    std::binary_search(known.begin(), known.end(), e.local_header_offset - leading))
                    continue;
                e.local_header_offset -= leading;
                e.central_offset = e.local_header_offset;
                const uint64_t from = e.bytes_at;
                e.bytes_at = model->bytes.append(static_cast<size_t>(e.name_length) + e.extra_length);
                std::memcpy(model->bytes.at(e.bytes_at), found.bytes.at(from),
                            static_cast<size_t>(e.name_length) + e.extra_length);
                model->entries.push_back(e);
            }
        }
        model->entry_count = model->entries.size();
        model->headers_end = model->end.cd_offset + model->end.cd_size;
        if (!model->extents.build(model->entries, model->end)) return nullptr;
        return model;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace oxv::zip
