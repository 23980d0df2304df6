#include "zipread/entry_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "zipread/crc32.h"
#include "zipread/format.h"
#include "zipread/implode.h"

namespace oxv::zip {

// State of one open entry. Compressed data passes through `block`, read
// kEntryBlockSize bytes at a time and deciphered in place.
class EntryStream final : public ByteSource {
public:
    BufferedFile* file = nullptr;
    std::unique_ptr<unsigned char[]> block;
    const unsigned char* input = nullptr;  // next unread byte in block
    uint32_t input_left = 0;
    z_stream inflater{};
    bool inflater_ready = false;
    uint64_t data_position = 0;  // relative offset of the next compressed byte
    uint64_t leading_size = 0;
    uint32_t running_crc = 0;
    uint32_t expected_crc = 0;
    uint32_t compressed_left = 0;
    uint32_t uncompressed_left = 0;
    uint32_t method = 0;
    uint32_t flags = 0;
    // Implode: the decoder, started once the trees can be read (for an
    // encrypted entry only after the password check).
    std::unique_ptr<ImplodeDecoder> implode;
    bool implode_started = false;
    DecryptionContext* context = nullptr;  // deciphers what next_byte reads
    // Bytes placed by inflate_whole_entry or read_ahead and not yet
    // delivered; they are counted in uncompressed_left until they are.
    const unsigned char* placed = nullptr;
    uint32_t placed_left = 0;

    ~EntryStream() {
        if (inflater_ready) inflateEnd(&inflater);
    }

    // Reads the next block of compressed data. -1 when it cannot be read.
    int32_t refill(DecryptionContext* with) {
        const uint32_t n = compressed_left < kEntryBlockSize ? compressed_left : kEntryBlockSize;
        if (!file->seek_to(leading_size + data_position) ||
            !file->read(block.get(), n))
            return kReaderIoError;
        if (with != nullptr) with->keys.decrypt(block.get(), n);
        data_position += n;
        compressed_left -= n;
        input = block.get();
        input_left = n;
        return 0;
    }

    // The Implode decoder's input: the entry's compressed bytes, deciphered.
    // Past the end of the entry's data nothing more is read.
    int next_byte() override {
        if (input_left == 0) {
            if (compressed_left == 0 || refill(context) != 0) return -1;
        }
        --input_left;
        return *input++;
    }

    int32_t start_implode() {
        implode_started = implode->start(*this, flags, uncompressed_left) == 0;
        return implode_started ? kReaderOk : kReaderBadArchive;
    }
};

void EntryStreamDeleter::operator()(EntryStream* stream) const { delete stream; }

int32_t open_entry(ArchiveReader* reader, const EntryExtents* extents) {
    if (reader == nullptr || !reader->current_valid()) return kReaderBadArgument;
    if (reader->stream) close_entry(reader);

    LocalHeaderLayout layout;
    if (reader->check_local_header(layout) != kReaderOk) return kReaderBadArchive;

    std::unique_ptr<EntryStream> s(new (std::nothrow) EntryStream());
    if (!s) return kReaderNoMemory;
    s->block.reset(new (std::nothrow) unsigned char[kEntryBlockSize]);
    if (!s->block) return kReaderNoMemory;

    const EntryInfo& info = reader->current_info();
    s->file = &reader->file();
    s->expected_crc = info.crc32;
    s->method = info.method;
    s->flags = info.flags;
    s->leading_size = reader->leading_data_size();
    s->compressed_left = info.compressed_size;
    s->uncompressed_left = info.uncompressed_size;
    s->data_position = static_cast<uint64_t>(reader->current_local_header_offset()) + lfh::kSize +
                       layout.variable_size;
    if (extents != nullptr &&
        extents->overlaps(reader->current_local_header_offset(), s->data_position + info.compressed_size))
        return kReaderBadArchive;

    if (s->method == kMethodDeflated) {
        // A failure here surfaces as zlib's stream error on the first read.
        s->inflater_ready = inflateInit2(&s->inflater, -15) == Z_OK;
    }
    if (s->method == kMethodImploded) {
        s->implode.reset(new (std::nothrow) ImplodeDecoder());
        if (!s->implode) return kReaderNoMemory;
        // The trees of an encrypted entry are enciphered too: they are read
        // after the password check.
        if ((s->flags & kFlagEncrypted) == 0 && s->start_implode() != kReaderOk) return kReaderBadArchive;
    }
    reader->stream.reset(s.release());
    return kReaderOk;
}

int32_t read_entry(ArchiveReader* reader, unsigned char* buffer, uint32_t count,
                   DecryptionContext* context) {
    if (reader == nullptr || !reader->stream) return kReaderBadArgument;
    EntryStream& s = *reader->stream;
    if (!s.block) return kReaderEndOfList;
    if (count == 0) return 0;
    if (count > kEntryBlockSize) count = kEntryBlockSize;

    if (s.method == kMethodImploded) {
        if (!s.implode_started) return kReaderBadArgument;  // encrypted, header never checked
        s.context = context;
        const uint32_t n = count < s.uncompressed_left ? count : s.uncompressed_left;
        const uint32_t got = s.implode->read(s, buffer, n, s.flags);
        s.uncompressed_left -= got;
        if (s.uncompressed_left == 0) s.running_crc = s.implode->crc();
        return static_cast<int32_t>(got);
    }

    unsigned char* out = buffer;
    uint32_t room = count < s.uncompressed_left ? count : s.uncompressed_left;
    uint32_t delivered = 0;
    if (s.placed_left > 0) {
        // Placed bytes first; a read never spans them and the stream.
        const uint32_t n = room < s.placed_left ? room : s.placed_left;
        if (out != s.placed) std::memmove(out, s.placed, n);
        s.running_crc = crc32_update(s.running_crc, out, n);
        s.placed += n;
        s.placed_left -= n;
        s.uncompressed_left -= n;
        return static_cast<int32_t>(n);
    }
    while (room > 0) {
        if (s.method == kMethodStored && s.input_left == 0 && s.compressed_left > 0) {
            // Stored data goes from the file straight into the caller's
            // buffer, deciphered there.
            const uint32_t n = room < s.compressed_left ? room : s.compressed_left;
            if (!s.file->seek_to(s.leading_size + s.data_position) || !s.file->read(out, n))
                return kReaderIoError;
            if (context != nullptr) context->keys.decrypt(out, n);
            s.data_position += n;
            s.compressed_left -= n;
            s.running_crc = crc32_update(s.running_crc, out, n);
            s.uncompressed_left -= n;
            room -= n;
            out += n;
            delivered += n;
            continue;
        }
        if (s.input_left == 0 && s.compressed_left > 0) {
            int32_t status = s.refill(context);
            if (status != 0) return status;
        }
        if (s.method == kMethodStored) {
            // Stored data that ends before its stated size ends the read.
            if (s.input_left == 0) break;
            const uint32_t k = room < s.input_left ? room : s.input_left;
            std::memcpy(out, s.input, k);
            s.running_crc = crc32_update(s.running_crc, out, k);
            s.input += k;
            s.input_left -= k;
            s.uncompressed_left -= k;
            room -= k;
            out += k;
            delivered += k;
            continue;
        }
        // Deflate.
        s.inflater.next_in = const_cast<unsigned char*>(s.input);
        s.inflater.avail_in = s.input_left;
        s.inflater.next_out = out;
        s.inflater.avail_out = room;
        const uLong before = s.inflater.total_out;
        const int r = s.inflater_ready ? inflate(&s.inflater, Z_SYNC_FLUSH) : Z_STREAM_ERROR;
        const uint32_t produced = static_cast<uint32_t>(s.inflater.total_out - before);
        s.input = s.inflater.next_in;
        s.input_left = s.inflater.avail_in;
        s.running_crc = crc32_update(s.running_crc, out, produced);
        s.uncompressed_left -= produced;
        room -= produced;
        out += produced;
        delivered += produced;
        if (r == Z_STREAM_END) break;
        if (r != Z_OK) return r;
    }
    return static_cast<int32_t>(delivered);
}

namespace {

// The stream as open_entry left it: nothing read, nothing placed.
bool untouched(const EntryStream& s, const EntryInfo& info) {
    return s.placed_left == 0 && s.input_left == 0 && s.uncompressed_left == info.uncompressed_size &&
           s.compressed_left == info.compressed_size && (s.flags & kFlagEncrypted) == 0;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool inflate_whole_entry(ArchiveReader* reader, unsigned char* out, uint32_t capacity) {
    if (reader == nullptr || !reader->stream || out == nullptr) return false;
    EntryStream& s = *reader->stream;
    if (!s.block || s.method != kMethodDeflated || !untouched(s, reader->current_info())) return false;
    const uint32_t declared = s.uncompressed_left;
    if (declared == 0 || declared > capacity || s.compressed_left > kWholeInputLimit) return false;

    // The compressed data is read with the stream's positions left alone,
    // so that a refusal leaves streaming exactly where it was.
    std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[s.compressed_left + 1]);
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!input || !decompressor) return false;
    if (!s.file->seek_to(s.leading_size + s.data_position) || !s.file->read(input.get(), s.compressed_left))
        return false;
    // Any stream that does not come out at exactly the declared size (it
    // ends early, runs on, or is damaged anywhere, even past the declared
    // size where streaming stops reading) goes back to streaming.
    size_t produced = 0;
    const libdeflate_result r =
        libdeflate_deflate_decompress(decompressor.get(), input.get(), s.compressed_left, out, declared, &produced);
    if (r != LIBDEFLATE_SUCCESS || produced != declared) return false;

    s.data_position += s.compressed_left;
    s.compressed_left = 0;
    s.placed = out;
    s.placed_left = declared;
    return true;
}

uint32_t read_ahead(ArchiveReader* reader, unsigned char* out, uint32_t count) {
    if (reader == nullptr || !reader->stream || out == nullptr) return 0;
    EntryStream& s = *reader->stream;
    if (!s.block || s.method != kMethodStored || (s.flags & kFlagEncrypted) != 0 || s.placed_left > 0 ||
        s.input_left > 0)
        return 0;
    uint32_t n = count < s.compressed_left ? count : s.compressed_left;
    if (n > s.uncompressed_left) n = s.uncompressed_left;
    if (n == 0) return 0;
    if (!s.file->seek_to(s.leading_size + s.data_position) || !s.file->read(out, n)) return 0;
    s.data_position += n;
    s.compressed_left -= n;
    s.placed = out;
    s.placed_left = n;
    return n;
}

int32_t close_entry(ArchiveReader* reader) {
    if (reader == nullptr || !reader->stream) return kReaderBadArgument;
    const EntryStream& s = *reader->stream;
    // An entry closed before its last byte has no verdict.
    const int32_t verdict =
        s.uncompressed_left == 0 && s.running_crc != s.expected_crc ? kReaderCrcMismatch : kReaderOk;
    reader->stream.reset();
    return verdict;
}

int32_t check_encryption_header(ArchiveReader* reader, DecryptionContext& context, bool retry_allowed) {
    if (reader == nullptr || !reader->stream) return kReaderBadArgument;
    EntryStream& s = *reader->stream;
    if (!s.block) return kReaderEndOfList;
    if (s.input_left > 0 || s.compressed_left == 0) return kReaderOk;

    unsigned char header[kEncryptionHeaderSize];
    if (!s.file->seek_to(s.leading_size + s.data_position) || !s.file->read(header, kEncryptionHeaderSize))
        return kReaderIoError;
    const EntryInfo& info = reader->current_info();
    context.time_check = (info.dos_time >> 8) & 0xFF;
    context.crc_check = info.crc32 >> 24;
    const bool accepted = password_loop(context, header, retry_allowed);
    // The header is part of the compressed size: the data proper is 12
    // bytes shorter.
    s.data_position += kEncryptionHeaderSize;
    s.compressed_left = s.compressed_left > kEncryptionHeaderSize ? s.compressed_left - kEncryptionHeaderSize : 0;
    if (!accepted) return kReaderIoError;

    if (s.method == kMethodImploded && !s.implode_started) {
        s.context = &context;
        if (s.start_implode() != kReaderOk) return kReaderBadArchive;
    }
    return kReaderOk;
}

}  // namespace oxv::zip
