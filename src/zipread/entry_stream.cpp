#include "zipread/entry_stream.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

#include "zipread/aes_cipher.h"
#include "zipread/crc32.h"
#include "zipread/decoders.h"
#include "zipread/format.h"

namespace oxv::zip {

// State of one open entry. Compressed data passes through `block`, read
// kEntryBlockSize bytes at a time and deciphered in place; `next` and
// `avail` are what of it the decoder has not taken yet.
class EntryStream final : public CompressedInput {
public:
    ~EntryStream() {
        if (decoders != nullptr) decoders->give_back(method, std::move(decoder));
    }

    BufferedFile* file = nullptr;
    std::unique_ptr<unsigned char[]> block;
    uint64_t data_position = 0;  // relative offset of the next compressed byte
    uint64_t leading_size = 0;
    uint32_t running_crc = 0;
    uint32_t expected_crc = 0;
    uint64_t compressed_left = 0;  // 64 bits: entries may pass 4 GiB
    uint64_t uncompressed_left = 0;
    uint32_t method = 0;
    uint32_t flags = 0;
    // The method's decoder (none for stored data), started once what
    // precedes its data can be read: for an encrypted entry only after the
    // password check.
    std::unique_ptr<Decoder> decoder;
    bool decoder_started = false;
    DecoderCache* decoders = nullptr;  // where the decoder came from and goes back
    DecryptionContext* context = nullptr;  // deciphers what fill reads
    // An AES entry (method 99, `method` then holds the method inside): its
    // cipher, keyed once the password check has passed.
    AesField aes_field;
    std::unique_ptr<AesEntryCipher> aes;
    bool aes_keyed = false;

    // Deciphers compressed bytes in place, in order: with the AES cipher
    // for an AES entry, else with the traditional keys when there are any.
    bool decipher(DecryptionContext* with, unsigned char* bytes, uint32_t n) {
        if (aes) return aes_keyed && aes->decrypt(bytes, n);
        if (with != nullptr) with->keys.decrypt(bytes, n);
        return true;
    }

    // Bytes placed by inflate_whole_entry or read_ahead and not yet
    // delivered; they are counted in uncompressed_left until they are.
    const unsigned char* placed = nullptr;
    uint32_t placed_left = 0;

    // `n` bytes from the next compressed byte on, the position left alone.
    bool read_data(void* out, uint32_t n) { return file->read_at(leading_size + data_position, out, n); }

    // Reads the next block of compressed data. -1 when it cannot be read.
    int32_t refill(DecryptionContext* with) {
        const uint32_t n = compressed_left < kEntryBlockSize ? static_cast<uint32_t>(compressed_left) : kEntryBlockSize;
        if (!read_data(block.get(), n)) return kReaderIoError;
        if (!decipher(with, block.get(), n)) return kReaderIoError;
        data_position += n;
        compressed_left -= n;
        next = block.get();
        avail = n;
        return 0;
    }

    // The decoder's input: the entry's compressed bytes, deciphered. Past
    // the end of the entry's data nothing more is read.
    bool fill() override {
        if (compressed_left == 0) return false;
        const int32_t status = refill(context);
        if (status != 0) {
            read_status = status;
            return false;
        }
        return avail > 0;
    }

    // What precedes the data is invalid: the entry is a damaged archive.
    int32_t start_decoder() {
        const DecodeStatus status = decoder->start(*this);
        decoder_started = status == DecodeStatus::kOk;
        return status == DecodeStatus::kDamaged ? kReaderBadArchive : reader_status(status);
    }

    int32_t reader_status(DecodeStatus status) const {
        switch (status) {
            case DecodeStatus::kOk: return kReaderOk;
            case DecodeStatus::kDamaged: return kReaderDamagedData;
            case DecodeStatus::kReadFailed: return read_status != 0 ? read_status : kReaderIoError;
            case DecodeStatus::kNoMemory: return kReaderNoMemory;
        }
        return kReaderDamagedData;
    }
};

namespace {

// The CRC-32 of the whole entry against the directory's. Data decoded past
// the declared size belongs to the entry's CRC though it is never
// delivered: such an entry fails the check.
bool crc_matches(const EntryStream& s) {
    return s.running_crc == s.expected_crc && !(s.decoder && s.decoder->overran());
}

// An AES entry: the local header's AES field says what is inside (aes_cipher
// checks it); the stream then reads the method inside, deciphered by its
// own cipher.
int32_t open_aes_entry(BufferedFile& file, const LocalHeaderLayout& layout, EntryStream& s) {
    const int32_t status = read_aes_entry_field(file, s.leading_size + layout.extra_offset, layout.extra_size,
                                                s.flags, s.compressed_left, s.aes_field);
    if (status != kReaderOk) return status;
    s.aes.reset(new (std::nothrow) AesEntryCipher());
    if (!s.aes) return kReaderNoMemory;
    s.method = s.aes_field.method;
    return kReaderOk;
}

// The verdict on a whole AES entry: its authentication code, over what the
// stream has not read of the data too. AE-1 entries also carry the CRC;
// AE-2 entries have none.
int32_t aes_verdict(EntryStream& s) {
    if (!s.aes_keyed) return kReaderCrcMismatch;
    const int32_t status = aes_code_verdict(*s.file, s.leading_size + s.data_position, s.compressed_left, *s.aes,
                                            s.block.get(), kEntryBlockSize);
    if (status != kReaderOk) return status;
    if (s.aes_field.version == kAesVersion1 && !crc_matches(s)) return kReaderCrcMismatch;
    return kReaderOk;
}

// The password check of an AES entry; on success the cipher is keyed and
// the stream stands at the first enciphered byte, the code kept out of what
// it reads.
int32_t check_aes_header(EntryStream& s, DecryptionContext& context, bool retry_allowed) {
    const int32_t status =
        check_aes_verifier(*s.file, s.leading_size + s.data_position, s.aes_field, *s.aes, context, retry_allowed);
    if (status != kReaderOk) return status;
    s.aes_keyed = true;
    s.data_position += aes_salt_size(s.aes_field.strength) + kAesVerifierSize;
    s.compressed_left -= aes_overhead(s.aes_field.strength);
    return kReaderOk;
}

}  // namespace

void EntryStreamDeleter::operator()(EntryStream* stream) const { delete stream; }

int32_t open_entry(ArchiveReader* reader, const EntryExtents* extents, DecoderCache* decoders) {
    if (reader == nullptr || !reader->current_valid()) return kReaderBadArgument;
    if (reader->stream) close_entry(reader);

    // A local header that disagrees with the directory is a damaged
    // archive; one that cannot be read is a failed read, and stays one.
    LocalHeaderLayout layout;
    if (const int32_t checked = reader->check_local_header(layout); checked != kReaderOk) return checked;

    std::unique_ptr<EntryStream> s(new (std::nothrow) EntryStream());
    if (!s) return kReaderNoMemory;
    s->block.reset(new (std::nothrow) unsigned char[kEntryBlockSize]);
    if (!s->block) return kReaderNoMemory;

    const Entry& entry = reader->current_entry();
    s->file = &reader->file();
    s->expected_crc = entry.crc32;
    s->method = entry.method;
    s->flags = entry.flags;
    s->leading_size = reader->leading_data_size();
    s->compressed_left = entry.compressed_size;
    s->uncompressed_left = entry.uncompressed_size;
    s->data_position = static_cast<uint64_t>(reader->current_local_header_offset()) + lfh::kSize +
                       layout.variable_size;
    if (extents != nullptr &&
        extents->overlaps(reader->current_local_header_offset(), s->data_position + entry.compressed_size))
        return kReaderBadArchive;

    if (s->method == kMethodAes) {
        const int32_t status = open_aes_entry(reader->file(), layout, *s);
        if (status != kReaderOk) return status;
    }
    if (s->method != kMethodStored) {
        s->decoder = decoders != nullptr ? decoders->take(s->method, s->flags, s->uncompressed_left)
                                         : make_decoder(s->method, s->flags, s->uncompressed_left);
        if (!s->decoder) return kReaderNoMemory;
        s->decoders = decoders;
        // What precedes the data of an encrypted entry (Implode's trees,
        // LZMA's properties) is enciphered too: it is read after the
        // password check.
        if ((s->flags & kFlagEncrypted) == 0) {
            const int32_t status = s->start_decoder();
            if (status != kReaderOk) return status;
        }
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
    // The count of bytes placed must fit the result.
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;

    if (s.decoder && !s.decoder_started) return kReaderBadArgument;  // encrypted, header never checked

    unsigned char* out = buffer;
    uint32_t room = count < s.uncompressed_left ? count : static_cast<uint32_t>(s.uncompressed_left);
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
    if (s.decoder) {
        s.context = context;
        if (room == 0) return 0;
        const DecodeStatus status = s.decoder->decode(s, out, room, delivered);
        if (status != DecodeStatus::kOk) return s.reader_status(status);
        s.uncompressed_left -= delivered;
        s.running_crc = crc32_update(s.running_crc, out, delivered);
        return static_cast<int32_t>(delivered);
    }
    while (room > 0) {
        if (s.method == kMethodStored && s.avail == 0 && s.compressed_left > 0) {
            // Stored data goes from the file straight into the caller's
            // buffer, deciphered there.
            const uint32_t n = room < s.compressed_left ? room : static_cast<uint32_t>(s.compressed_left);
            if (!s.read_data(out, n)) return kReaderIoError;
            if (!s.decipher(context, out, n)) return kReaderIoError;
            s.data_position += n;
            s.compressed_left -= n;
            s.running_crc = crc32_update(s.running_crc, out, n);
            s.uncompressed_left -= n;
            room -= n;
            out += n;
            delivered += n;
            continue;
        }
        if (s.avail == 0 && s.compressed_left > 0) {
            int32_t status = s.refill(context);
            if (status != 0) return status;
        }
        if (s.avail > 0) {
            const uint32_t k = room < s.avail ? room : s.avail;
            std::memcpy(out, s.next, k);
            s.running_crc = crc32_update(s.running_crc, out, k);
            s.next += k;
            s.avail -= k;
            s.uncompressed_left -= k;
            room -= k;
            out += k;
            delivered += k;
            continue;
        }
        // Stored data that ends before its stated size ends the read.
        break;
    }
    return static_cast<int32_t>(delivered);
}

namespace {

// The stream as open_entry left it: nothing read, nothing placed.
bool untouched(const EntryStream& s, const Entry& entry) {
    return s.placed_left == 0 && s.avail == 0 && s.uncompressed_left == entry.uncompressed_size &&
           s.compressed_left == entry.compressed_size && (s.flags & kFlagEncrypted) == 0;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

uint64_t whole_inflate_size(ArchiveReader* reader) {
    if (reader == nullptr || !reader->stream) return 0;
    const EntryStream& s = *reader->stream;
    if (!s.block || s.method != kMethodDeflated || !untouched(s, reader->current_entry())) return 0;
    return s.compressed_left <= kWholeInputLimit ? s.uncompressed_left : 0;
}

bool inflate_whole_entry(ArchiveReader* reader, unsigned char* out, uint32_t capacity) {
    if (out == nullptr) return false;
    const uint64_t size = whole_inflate_size(reader);
    if (size == 0 || size > capacity) return false;
    EntryStream& s = *reader->stream;
    const uint32_t declared = static_cast<uint32_t>(s.uncompressed_left);

    // The compressed data is read with the stream's positions left alone,
    // so that a refusal leaves streaming exactly where it was.
    std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[s.compressed_left + 1]);
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!input || !decompressor) return false;
    if (!s.read_data(input.get(), static_cast<uint32_t>(s.compressed_left))) return false;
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

uint32_t read_ahead(ArchiveReader* reader, unsigned char* out, uint32_t count, DecryptionContext* context) {
    if (reader == nullptr || !reader->stream || out == nullptr) return 0;
    EntryStream& s = *reader->stream;
    if (!s.block || s.method != kMethodStored || s.placed_left > 0 || s.avail > 0) return 0;
    // Encrypted data is deciphered in place, as the steps would: AES with its
    // keys, the traditional cipher with the context's; without them, none.
    const bool encrypted = (s.flags & kFlagEncrypted) != 0;
    if (encrypted && (s.aes ? !s.aes_keyed : context == nullptr)) return 0;
    uint32_t n = count < s.compressed_left ? count : static_cast<uint32_t>(s.compressed_left);
    if (n > s.uncompressed_left) n = static_cast<uint32_t>(s.uncompressed_left);
    if (n == 0) return 0;
    if (!s.read_data(out, n)) return 0;
    if (encrypted && !s.decipher(context, out, n)) return 0;
    s.data_position += n;
    s.compressed_left -= n;
    s.placed = out;
    s.placed_left = n;
    return n;
}

int32_t close_entry(ArchiveReader* reader) {
    if (reader == nullptr || !reader->stream) return kReaderBadArgument;
    EntryStream& s = *reader->stream;
    // An entry closed before its last byte has no verdict.
    int32_t verdict = kReaderOk;
    if (s.uncompressed_left == 0) verdict = s.aes ? aes_verdict(s) : crc_matches(s) ? kReaderOk : kReaderCrcMismatch;
    reader->stream.reset();
    return verdict;
}

int32_t check_encryption_header(ArchiveReader* reader, DecryptionContext& context, bool retry_allowed) {
    if (reader == nullptr || !reader->stream) return kReaderBadArgument;
    EntryStream& s = *reader->stream;
    if (!s.block) return kReaderEndOfList;
    if (s.aes) {
        if (s.aes_keyed) return kReaderOk;
        const int32_t status = check_aes_header(s, context, retry_allowed);
        if (status != kReaderOk) return status;
    } else {
        if (s.avail > 0 || s.compressed_left == 0) return kReaderOk;
        unsigned char header[kEncryptionHeaderSize];
        if (!s.read_data(header, kEncryptionHeaderSize)) return kReaderIoError;
        const Entry& entry = reader->current_entry();
        context.time_check = (entry.dos_time >> 8) & 0xFF;
        context.crc_check = entry.crc32 >> 24;
        const bool accepted = password_loop(context, header, retry_allowed);
        // The header is part of the compressed size: the data proper is 12
        // bytes shorter.
        s.data_position += kEncryptionHeaderSize;
        s.compressed_left =
            s.compressed_left > kEncryptionHeaderSize ? s.compressed_left - kEncryptionHeaderSize : 0;
        if (!accepted) return kReaderIoError;
    }

    if (s.decoder && !s.decoder_started) {
        s.context = &context;
        const int32_t status = s.start_decoder();
        // A read that fails here is damaged data behind a right password.
        if (status != kReaderOk) return status == kReaderNoMemory ? status : kReaderBadArchive;
    }
    return kReaderOk;
}

}  // namespace oxv::zip
