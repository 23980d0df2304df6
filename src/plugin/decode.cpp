// Extraction: OXV_FileDecodeStart, OXV_FileDecodeStep, OXV_FileDecodeStop and
// OXV_FileDecode, into a file or into the host's memory buffer.
#include <cstring>
#include <memory>
#include <new>

#include "platform/crypto.h"
#include "platform/platform.h"
#include "plugin/archive_handle.h"
#include "plugin/entry_record.h"
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "plugin/password_cache.h"
#include "plugin/password_prompt.h"
#include "zipread/entry_stream.h"

namespace oxv {

struct DecodeHandle {
    ArchiveHandle* archive = nullptr;  // not owned
    EntryRecord entry{};
    DecodeRequest request{};
    uint64_t delivered = 0;
    // Into a file, the entry goes to the size in its record, or, when the
    // record holds the mark of a clamped size, to its own size, which may
    // pass 4 GiB; into memory never past the record's size.
    uint64_t size = 0;
    // Progress counts in units of 2^shift bytes: 0 for an entry below
    // 4 GiB, and for a larger one the least shift that brings its size
    // within 32 bits.
    unsigned shift = 0;
    uint32_t progress_done() const { return static_cast<uint32_t>(delivered >> shift); }
    uint32_t progress_total() const { return static_cast<uint32_t>(size >> shift); }
    // Declared before the reader, so the reader (and its stream, which
    // gives its decoder back to the cache) goes first.
    std::shared_ptr<zip::DecoderCache> decoders;
    platform::File output;
    std::unique_ptr<zip::ArchiveReader> reader;
    zip::DecryptionContext context;
    GivenPasswordPrompt prompt;  // the context's
    bool encrypted() const { return (entry.flags & kEntryFlagEncrypted) != 0; }
};

namespace {

bool one_output(const DecodeRequest* request) {
    return (request->output_path == nullptr) != (request->output_buffer == nullptr);
}

Status start_decode(ArchiveHandle* archive, DecodeHandle** out, EntryRecord* entry, const DecodeRequest* request) {
    if (request == nullptr || entry == nullptr || archive == nullptr || out == nullptr) return Status::kBadArgument;
    *out = nullptr;
    if (!one_output(request)) return Status::kBadArgument;

    const Status mode = set_handle_mode(archive, HandleMode::Read);
    if (mode != Status::kOk) return mode;

    const char* archive_path = archive->path.c_str();
    const bool encrypted = (entry->flags & kEntryFlagEncrypted) != 0;
    // What the host gave for this entry, tried first as given. The password
    // field may be full without a terminator: read it bounded.
    char given[sizeof entry->password + 1] = {};
    const struct WipeOnReturn {
        char* bytes;
        ~WipeOnReturn() { platform::crypto::wipe_secret(bytes, sizeof given); }
    } wipe_given{given};
    auto remember = [&] {
        std::memcpy(given, entry->password, sizeof entry->password);
        remember_password(given, entry->name, archive_path);
    };
    if (entry->password[0] != '\0') remember();
    if (encrypted && archive->callback != nullptr) {
        const int32_t answer = archive->callback(archive->callback_user, kRequestEntryPassword, entry->name,
                                                 sizeof entry->password, entry->password);
        if (answer == 0) {
            remember();
        } else if (answer == kCancelled) {
            return Status::kCancelled;
        }
    }
    // Without a host to ask, the entry that just failed fails again at once
    // rather than prompting in a loop.
    if (archive->callback == nullptr &&
        std::strncmp(entry->name, archive->last_failed_name, sizeof archive->last_failed_name) == 0 &&
        archive->last_failed_name[0] != '\0')
        return Status::kWrongPassword;
    archive->last_failed_name[0] = '\0';

    std::unique_ptr<DecodeHandle> handle(new (std::nothrow) DecodeHandle());
    if (!handle) return Status::kOutOfMemory;
    if (encrypted) handle->prompt.give(given, sizeof given);
    handle->archive = archive;
    handle->entry = *entry;
    handle->request = *request;
    if (!archive->reader) return Status::kArchiveUnreadable;
    // The archive handle's reader keeps writers out of the file, so its end
    // record and the listing's header positions still hold: the decode
    // handle reads through a duplicate of its file handle and goes straight
    // to the entry. An entry not in the listing is walked to from the start.
    handle->reader = zip::ArchiveReader::open_like(*archive->reader);
    if (!handle->reader) return Status::kArchiveUnreadable;
    int32_t status = zip::kReaderOk;
    if (entry->index < archive->listed_count) {
        status = handle->reader->go_to_entry(entry->index,
                                             archive->listed_model->entries[entry->index].central_offset);
    } else {
        // The walk ends at the first step that fails: a hostile index
        // cannot make it run on through 2^32 steps.
        status = handle->reader->go_to_first_entry();
        for (uint32_t i = 0; i < entry->index && status == zip::kReaderOk; ++i)
            status = handle->reader->go_to_next_entry();
    }
    if (status != zip::kReaderOk) return reader_status(status);
    // The places no entry's data may reach into, found once per archive
    // handle (its reader lives as long as the file stays unchanged).
    const zip::EntryExtents* extents = archive->reader->entry_extents();
    if (extents == nullptr) return Status::kOutOfMemory;

    if (encrypted) {
        // The name of the host's record, which stays valid until the stop.
        handle->context.entry_name = entry->name;
        handle->context.archive_path = archive_path;
        handle->context.prompt = &handle->prompt;
    }
    if (!archive->decoders) {
        try {
            archive->decoders = std::make_shared<zip::DecoderCache>();
        } catch (const std::bad_alloc&) {
            // Without one, every entry makes its own decoder.
        }
    }
    handle->decoders = archive->decoders;
    status = zip::open_entry(handle->reader.get(), extents, handle->decoders.get());
    // The entry's own header unread: the host is told the archive could not
    // be accessed there, as for a header that is damaged.
    if (status == zip::kReaderIoError) return Status::kEntryHeaderUnread;
    if (status != zip::kReaderOk) return reader_status(status);
    handle->size = entry->uncompressed_size;
    if (request->output_path != nullptr && entry->uncompressed_size == kClampedSize)
        handle->size = handle->reader->current_entry().uncompressed_size;
    while ((handle->size >> handle->shift) > 0xFFFFFFFFu) ++handle->shift;

    if (request->output_path != nullptr) {
        handle->output = platform::File::create_always(request->output_path);
        if (!handle->output.valid()) return Status::kOutputFailed;
    }
    if (encrypted) {
        const bool retry_allowed = archive->callback == nullptr;
        const Status checked =
            reader_status(zip::check_encryption_header(handle->reader.get(), handle->context, retry_allowed));
        // The password was right but the data behind it is damaged: the
        // entry is not recorded as failed, and the next try asks again.
        if (checked == Status::kDamagedArchive || checked == Status::kReaderOutOfMemory) return checked;
        if (checked != Status::kOk) {
            // The output file just created stays, empty.
            const size_t n = strnlen(entry->name, sizeof archive->last_failed_name - 1);
            std::memcpy(archive->last_failed_name, entry->name, n);
            archive->last_failed_name[n] = '\0';
            return Status::kWrongPassword;
        }
    }
    *out = handle.release();
    return Status::kOk;
}

Status step_decode(DecodeHandle* handle, DecodeProgress* progress) {
    if (handle == nullptr || progress == nullptr || !handle->reader) return Status::kBadArgument;
    const bool to_memory = handle->request.output_buffer != nullptr;
    if (to_memory == handle->output.valid()) return Status::kBadArgument;
    zip::DecryptionContext* context = handle->encrypted() ? &handle->context : nullptr;

    // Both modes end alike: once the entry is whole a step delivers nothing
    // and answers success with the count unchanged, however often it is
    // repeated, so a host may step until the count stops moving or until it
    // reaches the size. Data that ends before its size is a failure at the
    // step that finds it, never a step that quietly delivers nothing.
    if (!to_memory) {
        unsigned char chunk[zip::kEntryBlockSize];
        const int32_t n = zip::read_entry(handle->reader.get(), chunk, sizeof chunk, context);
        if (n < 0) return reader_status(n);
        if (n == 0 && handle->delivered < handle->size) return Status::kTruncatedData;
        handle->delivered += static_cast<uint32_t>(n);
        if (n > 0 && handle->output.write(chunk, static_cast<uint32_t>(n)) != static_cast<uint32_t>(n))
            return Status::kOutputFailed;
    } else {
        // Never past the size the host was given, whatever the archive says now.
        const uint32_t size = handle->entry.uncompressed_size;
        const uint32_t left = handle->delivered < size ? size - static_cast<uint32_t>(handle->delivered) : 0;
        const uint32_t want = left < zip::kEntryBlockSize ? left : zip::kEntryBlockSize;
        const int32_t n = want == 0 ? 0
                                    : zip::read_entry(handle->reader.get(),
                                                      handle->request.output_buffer + handle->delivered, want,
                                                      context);
        if (n < 0) return reader_status(n);
        if (n == 0 && want > 0) return Status::kDamagedArchive;
        handle->delivered += static_cast<uint32_t>(n);
    }
    progress->delivered = handle->progress_done();
    if (handle->request.progress != nullptr &&
        handle->request.progress(handle->request.user, handle->progress_done(), handle->progress_total()) == 0)
        return Status::kCancelled;
    return Status::kOk;
}

Status stop_decode(DecodeHandle* handle) {
    if (handle == nullptr) return Status::kBadArgument;
    handle->output.close();
    // The verdict exists only for an entry delivered to its last byte.
    const int32_t verdict = handle->reader && handle->reader->stream ? zip::close_entry(handle->reader.get())
                                                                     : zip::kReaderOk;
    delete handle;
    return verdict == zip::kReaderCrcMismatch ? Status::kCrcMismatch : Status::kOk;
}

// File mode of OXV_FileDecode: the same 16384-byte steps, the same progress
// reports and results as stepping, but the output is gathered and written in
// large pieces, which costs far fewer system calls than one write per step.
// Two fast paths change none of that: a Deflate entry of at most
// kWholeFileEntryLimit bytes is decoded in one call (into the gathering
// buffer when it fits, else into a buffer of its size), and stored data is
// read a gathering buffer at a time; the steps then deliver from there
// without a copy. Larger Deflate entries stream, so that memory stays
// bounded whatever the entry's size.
constexpr uint32_t kGather = 16 * zip::kEntryBlockSize;
constexpr uint32_t kWholeFileEntryLimit = 16u << 20;

// A whole entry's buffer up to this size is kept for the archive's next
// entry; a larger one is released after its entry.
constexpr uint32_t kKeptWholeLimit = 4u << 20;

Status decode_to_file_with(DecodeHandle* handle, ExtractionBuffers& buffers) {
    if (!buffers.gather) buffers.gather.reset(new (std::nothrow) unsigned char[kGather]);
    if (!buffers.gather) return Status::kOutOfMemory;
    unsigned char* const gathered = buffers.gather.get();
    zip::DecryptionContext* context = handle->encrypted() ? &handle->context : nullptr;
    zip::ArchiveReader* reader = handle->reader.get();

    // The output leaves from `window`: the gathering buffer, reused from its
    // start after each write, or the whole entry's buffer, written in
    // kGather pieces as the steps pass them.
    unsigned char* window = gathered;
    uint32_t window_size = kGather;
    const uint64_t declared = context == nullptr ? zip::whole_inflate_size(reader) : 0;
    if (declared > kGather && declared <= kWholeFileEntryLimit) {
        const uint32_t whole_size = static_cast<uint32_t>(declared);
        if (buffers.whole_size < whole_size) {
            buffers.whole.reset(new (std::nothrow) unsigned char[whole_size]);
            buffers.whole_size = buffers.whole ? whole_size : 0;
        }
        if (buffers.whole && zip::inflate_whole_entry(reader, buffers.whole.get(), whole_size)) {
            window = buffers.whole.get();
            window_size = whole_size;
        }
    } else if (context == nullptr) {
        zip::inflate_whole_entry(reader, gathered, kGather);
    }

    uint32_t filled = 0;   // delivered into the window
    uint32_t written = 0;  // of those, written out
    auto flush = [&] {
        const bool ok = filled == written || handle->output.write(window + written, filled - written) == filled - written;
        written = filled;
        if (window == gathered) filled = written = 0;
        return ok;
    };
    Status result = Status::kOk;
    while (handle->delivered < handle->size) {
        // Whole steps' worth, so the steps deliver what they always have.
        if (filled == 0 && window == gathered) zip::read_ahead(reader, window, kGather, context);
        const uint32_t room = window_size - filled;
        const int32_t n = zip::read_entry(reader, window + filled,
                                          room < zip::kEntryBlockSize ? room : zip::kEntryBlockSize, context);
        if (n < 0) {
            result = reader_status(n);
            break;
        }
        // Data that ends before its size leaves a step with nothing to write.
        if (n == 0) {
            result = Status::kTruncatedData;
            break;
        }
        handle->delivered += static_cast<uint32_t>(n);
        filled += static_cast<uint32_t>(n);
        const bool full = window == gathered ? kGather - filled < zip::kEntryBlockSize
                                                   : filled - written >= kGather || filled == window_size;
        if (full && !flush()) return Status::kOutputFailed;
        if (handle->request.progress != nullptr &&
            handle->request.progress(handle->request.user, handle->progress_done(), handle->progress_total()) == 0) {
            result = Status::kCancelled;
            break;
        }
    }
    // What was delivered is written, as the steps would have left it.
    if (!flush()) return Status::kOutputFailed;
    return result;
}

// The buffers are the archive handle's, taken while the entry is written:
// under Windows each allocation of their size maps and unmaps memory, which
// for small entries costs more than writing them.
Status decode_to_file(DecodeHandle* handle) {
    ExtractionBuffers buffers = std::move(handle->archive->extraction_buffers);
    const Status result = decode_to_file_with(handle, buffers);
    if (buffers.whole_size > kKeptWholeLimit) buffers = ExtractionBuffers{std::move(buffers.gather)};
    handle->archive->extraction_buffers = std::move(buffers);
    return result;
}

// Memory mode of OXV_FileDecode, where the host's buffer holds the whole
// entry for the whole call: a Deflate entry decoded into it in one call,
// stored data read into it this much at a time, and the steps then only
// count the CRC of what is already in place. (Stepping on its own writes
// only each step's bytes: a host may give memory to its buffer just ahead of
// the steps.)
constexpr uint32_t kMemoryReadAhead = 16 * zip::kEntryBlockSize;

Status decode(ArchiveHandle* archive, EntryRecord* entry, const DecodeRequest* request) {
    if (request == nullptr || entry == nullptr || !one_output(request)) return Status::kBadArgument;
    DecodeHandle* handle = nullptr;
    Status result = start_decode(archive, &handle, entry, request);
    if (result != Status::kOk) return result;
    if (handle->output.valid()) {
        result = decode_to_file(handle);
        if (result != Status::kOk) {
            stop_decode(handle);
            return result;
        }
        return stop_decode(handle);
    }
    zip::ArchiveReader* reader = handle->reader.get();
    const uint32_t size = handle->entry.uncompressed_size;  // what the steps fill at most
    if (!handle->encrypted()) zip::inflate_whole_entry(reader, request->output_buffer, size);
    DecodeProgress progress{};
    while (handle->delivered < entry->uncompressed_size) {
        const uint64_t before = handle->delivered;
        const uint32_t left = before < size ? size - static_cast<uint32_t>(before) : 0;
        zip::read_ahead(reader, request->output_buffer + before, left < kMemoryReadAhead ? left : kMemoryReadAhead,
                        handle->encrypted() ? &handle->context : nullptr);
        // Data that ends before its stated size fails the step.
        result = step_decode(handle, &progress);
        if (result != Status::kOk) {
            stop_decode(handle);
            return result;
        }
    }
    return stop_decode(handle);
}

}  // namespace
}  // namespace oxv

using namespace oxv;

OXV_EXPORT int32_t OXV_FileDecodeStart(ArchiveHandle* archive, DecodeHandle** out, EntryRecord* entry,
                                       const DecodeRequest* request) {
    return after_init([&] { return start_decode(archive, out, entry, request); });
}

OXV_EXPORT int32_t OXV_FileDecodeStep(DecodeHandle* handle, DecodeProgress* progress) {
    return after_init([&] { return step_decode(handle, progress); });
}

OXV_EXPORT int32_t OXV_FileDecodeStop(DecodeHandle* handle) {
    return after_init([&] { return stop_decode(handle); });
}

OXV_EXPORT int32_t OXV_FileDecode(ArchiveHandle* archive, EntryRecord* entry, const DecodeRequest* request) {
    return after_init([&] { return decode(archive, entry, request); });
}
