#include "zipwrite/entry_writer.h"

#include <zlib.h>

#include <memory>

#include "zipread/crc32.h"
#include "zipwrite/chunk_deflate.h"
#include "zipwrite/deflate_ahead.h"
#include "zipwrite/deflater.h"

namespace oxv::zipwrite {

namespace {

constexpr uint32_t kBlockSize = 64 * 1024;

// Opens the source into the context's source slot; on failure sends the
// "cannot open file" line and raises the severity to 1.
bool open_source(UpdateContext& context, const char* source_path, bool allow_writers) {
    context.source = platform::File::open_read(source_path, allow_writers);
    if (context.source.valid()) return true;
    context.send_message(load_ring_string(StringId::kCannotOpenSource), source_path);
    context.raise_severity(kSeveritySourceNotOpened);
    return false;
}

// A stop by the host: the entry is cut off the output where its local
// header starts, and the entry keeps no CRC or sizes.
void cut_off_entry(UpdateContext& context, zip::Entry& entry) {
    if (!context.output.seek_to(context.entry_start_offset) ||
        !context.output.truncate_here())
        context.raise_severity(kSeverityWriteFailed);
    entry.crc32 = 0;
    entry.compressed_size = 0;
    entry.uncompressed_size = 0;
}

// Reads the next block of the source. False on a failed read (severity 2);
// `got` is 0 at the end of the file.
bool read_block(UpdateContext& context, unsigned char* block, uint32_t& got, uint64_t& position) {
    if (!context.source.read_part(block, kBlockSize, got)) {
        context.raise_severity(kSeverityWriteFailed);
        return false;
    }
    position += got;
    // Beyond what the local header can say, the entry cannot be written
    // (a source that grew past 4 GiB while it was read, say).
    if (position > context.entry_size_limit) {
        context.raise_severity(kSeverityWriteFailed);
        return false;
    }
    return true;
}

// The progress report before each block: the done count moves with the
// source position, in 64 KiB units.
void report_position(UpdateContext& context, uint32_t base, uint64_t position) {
    context.done_count = base + static_cast<uint32_t>(position / kProgressUnit);
    context.send_progress();
}

// Writes entry data, enciphered in place first when encrypting. False on a
// short write (severity 2).
bool put_data(UpdateContext& context, unsigned char* bytes, uint32_t count) {
    if (context.encrypting_aes()) {
        if (!context.aes_writer.encrypt({bytes, count})) {
            context.raise_severity(kSeverityWriteFailed);
            return false;
        }
    } else if (context.encrypting()) {
        context.writer_keys.encrypt(bytes, count);
    }
    if (context.output.write(bytes, count) == count) return true;
    context.raise_severity(kSeverityWriteFailed);
    return false;
}

// Where the entry's data starts in the output (behind the encryption
// header when there is one), checked to leave room for that header. False
// (severity 2) when the position cannot be had or the header would not fit.
bool data_start(UpdateContext& context, uint64_t& start) {
    if (!context.output.position(start)) {
        context.raise_severity(kSeverityWriteFailed);
        return false;
    }
    start += context.encryption_header_size();
    return context.output_fits(start);
}

// The AES authentication code after an entry's data, which ends at `end`.
// Nothing for other entries. False (severity 2) when it does not fit, the
// code cannot be had or the write comes up short.
bool finish_encryption(UpdateContext& context, uint64_t end) {
    if (!context.encrypting_aes()) return true;
    unsigned char code[zip::kAesCodeSize];
    if (!context.output_fits(end + sizeof code)) return false;
    if (context.aes_writer.finish(code) && context.output.write(code, sizeof code) == sizeof code) return true;
    context.raise_severity(kSeverityWriteFailed);
    return false;
}

// The common end of both writers: final progress, source closed.
void finish_entry(UpdateContext& context, uint32_t base, uint64_t position) {
    context.done_count = base + static_cast<uint32_t>(position / kProgressUnit) + 1;
    context.send_progress();
    context.source.close();
}

}  // namespace

zip::Entry new_entry(const UpdateContext& context, uint32_t name_length, bool directory,
                     const platform::LocalFileTime& time) {
    zip::Entry h{};
    h.zip64_at = h.unicode_path_at = h.aes_at = zip::Entry::kNoRecord;
    h.version_needed = kVersion20;
    h.flags = context.encrypting() && !directory ? zip::kFlagEncrypted : 0;
    h.method = written_method(context.level);
    if (context.encrypting_aes() && !directory) {
        // The real method goes into the AES field behind the name.
        h.version_needed = kVersionAes;
        h.method = zip::kMethodAes;
        h.extra_length = zip::kAesExtraRecordSize;
        h.aes_at = 0;
    }
    h.dos_time = static_cast<uint32_t>(time.dos_time) | (static_cast<uint32_t>(time.dos_date) << 16);
    h.name_length = static_cast<uint16_t>(name_length);
    return h;
}

uint32_t file_crc(UpdateContext& context, const char* source_path) {
    context.source = platform::File::open_read(source_path, true);
    if (!context.source.valid()) return 0;
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockSize]);
    uint32_t crc = 0;
    uint64_t position = 0;
    for (uint32_t got = 0; read_block(context, block.get(), got, position) && got > 0;)
        crc = zip::crc32_update(crc, block.get(), got);
    context.source.close();
    return static_cast<uint32_t>(crc);
}

unsigned char encrypt_byte(UpdateContext& context, unsigned char plain) {
    const unsigned char t = context.writer_keys.stream_byte();
    context.writer_keys.update(plain);
    return plain ^ t;
}

bool write_encryption_header(UpdateContext& context, const zip::Entry& entry, platform::File& out) {
    if (context.encrypting_aes()) {
        // A fresh salt and the keys for this entry; salt and verification
        // value go in front of the data.
        if (context.aes_writer.start(context.password) &&
            out.write(context.aes_writer.header().data(), AesEncryptor::kHeaderSize) == AesEncryptor::kHeaderSize)
            return true;
        context.raise_severity(kSeverityWriteFailed);
        return false;
    }
    context.writer_keys.init(context.password);
    unsigned char bytes[zip::kEncryptionHeaderSize];
    // Unpredictable filler: known header bytes would hand an attacker the
    // plaintext that attacks on this cipher start from.
    if (!platform::random_bytes(bytes, 10)) {
        context.raise_severity(kSeverityWriteFailed);
        return false;
    }
    // The last two bytes let a reader check the password against the CRC.
    bytes[10] = static_cast<unsigned char>(entry.crc32 >> 16);
    bytes[11] = static_cast<unsigned char>(entry.crc32 >> 24);
    for (unsigned char& b : bytes) b = encrypt_byte(context, b);
    if (out.write(bytes, sizeof bytes) == sizeof bytes) return true;
    context.raise_severity(kSeverityWriteFailed);
    return false;
}

void deflate_entry_data(UpdateContext& context, zip::Entry& entry, const char* source_path) {
    if (!open_source(context, source_path, true)) return;
    RawDeflater deflater;
    // A level zlib refuses would leave nothing to write: a failed write.
    if (!deflater.start(context.level)) {
        context.raise_severity(kSeverityWriteFailed);
        return;
    }
    uint64_t start = 0;
    if (!data_start(context, start)) return;
    if (context.encrypting() && !write_encryption_header(context, entry, context.output)) return;

    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockSize]);
    uint32_t crc = 0;
    uint64_t position = 0, written = 0;
    // Compressed sizes are not known beforehand: each piece is checked
    // against the limit before it is written.
    const uint64_t header_size = context.encryption_overhead();
    auto sink = [&](unsigned char* bytes, uint32_t count) {
        written += count;
        if (written + header_size > context.entry_size_limit) {
            context.raise_severity(kSeverityWriteFailed);
            return false;
        }
        return context.output_fits(start + written) && put_data(context, bytes, count);
    };
    const uint32_t base = context.done_count;
    for (;;) {
        if (context.aborted) return cut_off_entry(context, entry);
        report_position(context, base, position);
        if (context.aborted) return cut_off_entry(context, entry);
        uint32_t got = 0;
        if (!read_block(context, block.get(), got, position)) return;
        if (got == 0) break;
        crc = zip::crc32_update(crc, block.get(), got);
        if (!deflater.compress(block.get(), got, sink)) return context.raise_severity(kSeverityWriteFailed);
    }
    // A stop at the last report still takes the entry off again.
    if (context.aborted) return cut_off_entry(context, entry);
    if (!deflater.finish(sink)) return context.raise_severity(kSeverityWriteFailed);
    if (!finish_encryption(context, start + written)) return;
    entry.compressed_size = written;
    entry.uncompressed_size = position;
    entry.crc32 = static_cast<uint32_t>(crc);
    finish_entry(context, base, position);
}

void deflate_read_ahead(UpdateContext& context, zip::Entry& entry, DeflateAhead& ahead, size_t index,
                        const char* source_path) {
    const DeflateAhead::Source& source = ahead.source(index);
    ChunkJob* chunk = ahead.next_chunk(index);
    // A source a worker reads is known to open once its job is done.
    if (source.read_by_worker && chunk != nullptr) ahead.wait(chunk);
    if (!source.opened || (source.read_by_worker && (chunk == nullptr || !chunk->opened))) {
        context.send_message(load_ring_string(StringId::kCannotOpenSource), source_path);
        return context.raise_severity(kSeveritySourceNotOpened);
    }
    if (!deflate_level_valid(context.level)) return context.raise_severity(kSeverityWriteFailed);
    uint64_t start = 0;
    if (!data_start(context, start)) return;
    if (context.encrypting() && !write_encryption_header(context, entry, context.output)) return;

    uint32_t crc = 0;
    uint64_t position = 0, written = 0;
    const uint32_t base = context.done_count;
    // The reports come as the single-stream writer sends them, one before
    // each 64 KiB block of the source and one at its end, each a chance for
    // the host to stop; here a chunk's reports come before it is waited for.
    auto report = [&](uint64_t at) {
        if (context.aborted) return false;
        report_position(context, base, at);
        return !context.aborted;
    };
    bool read_failed = source.read_failed;
    uint64_t read_size = source.size;
    for (; chunk != nullptr; chunk = ahead.next_chunk(index)) {
        if (chunk->read_failed) {
            // Only a source a worker read: what it read before the failure.
            read_failed = true;
            read_size = chunk->data_size;
            break;
        }
        const uint64_t size = chunk->data_size;
        for (uint64_t at = position; at < position + size; at += kBlockSize)
            if (!report(at)) return cut_off_entry(context, entry);
        ahead.wait(chunk);
        if (chunk->failed) return context.raise_severity(kSeverityWriteFailed);
        crc = position == 0 ? chunk->crc32 : chunk_crc32_combine(crc, chunk->crc32, size);
        position += size;
        // Beyond what the local header can say (a source that grew while
        // it was read), the entry cannot be written.
        if (position > context.entry_size_limit) return context.raise_severity(kSeverityWriteFailed);
        const auto count = static_cast<uint32_t>(chunk->output.size());
        written += count;
        // Compressed sizes are not known beforehand: each piece is checked
        // against the limits before it is written.
        if (written + context.encryption_overhead() > context.entry_size_limit)
            return context.raise_severity(kSeverityWriteFailed);
        if (!context.output_fits(start + written) || !put_data(context, chunk->output.data(), count)) return;
    }
    // After a failed read, the reports of the blocks read before it (their
    // chunk was not finished), then the one before the read that failed or
    // before the one that found the end.
    const uint64_t end = read_failed ? read_size : position;
    for (uint64_t at = position; at < end; at += kBlockSize)
        if (!report(at)) return cut_off_entry(context, entry);
    if (!report(end)) return cut_off_entry(context, entry);
    if (read_failed) return context.raise_severity(kSeverityWriteFailed);
    if (!finish_encryption(context, start + written)) return;
    entry.compressed_size = written;
    entry.uncompressed_size = position;
    entry.crc32 = crc;
    finish_entry(context, base, position);
}

void store_entry_data(UpdateContext& context, zip::Entry& entry, const char* source_path) {
    if (!open_source(context, source_path, false)) return;
    uint64_t start = 0;
    if (!data_start(context, start)) return;
    if (context.encrypting() && !write_encryption_header(context, entry, context.output)) return;

    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockSize]);
    uint32_t crc = 0;
    uint64_t position = 0;
    const uint32_t base = context.done_count;
    uint32_t got = 0;
    if (!read_block(context, block.get(), got, position)) return;
    for (;;) {
        if (context.aborted) {
            cut_off_entry(context, entry);
            return context.raise_severity(kSeverityStopped);
        }
        if (got == 0) break;
        // Reported before the block is counted: position minus this block.
        report_position(context, base, position - got);
        crc = zip::crc32_update(crc, block.get(), got);
        const uint64_t header_size = context.encryption_overhead();
        if (entry.compressed_size + got + header_size > context.entry_size_limit) return context.raise_severity(kSeverityWriteFailed);
        if (!context.output_fits(start + entry.compressed_size + got) || !put_data(context, block.get(), got))
            return;
        entry.compressed_size += got;
        entry.uncompressed_size += got;
        if (!read_block(context, block.get(), got, position)) return;
    }
    if (!finish_encryption(context, start + entry.compressed_size)) return;
    entry.crc32 = static_cast<uint32_t>(crc);
    finish_entry(context, base, position);
}

}  // namespace oxv::zipwrite
