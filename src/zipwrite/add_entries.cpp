#include "zipwrite/add_entries.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "zipwrite/central_directory.h"
#include "zipwrite/compress_pool.h"
#include "zipwrite/deflate_ahead.h"
#include "zipwrite/delete_rename.h"
#include "zipwrite/entry_writer.h"
#include "zipwrite/name_fields.h"
#include "zipwrite/zip64_records.h"

namespace oxv::zipwrite {

namespace {

constexpr uint32_t kBlockSize = 64 * 1024;
// While the old archive is copied whole, every 20th block is reported.
constexpr uint32_t kCopyReportEvery = 20;

size_t pair_count(const char* const* paths, const char* const* names) {
    size_t n = 0;
    while (paths[n] != nullptr && names[n] != nullptr) ++n;
    return n;
}

// What the format cannot describe, found before a byte is written: too many
// entries, a name too long for the records, a source or a result of 4 GiB
// or more. The result's size is a lower bound (compressed sizes are not
// known yet): headers, names and central headers of the new entries, stored
// data at level 0, encryption headers, and the old archive when it is
// copied whole. Replaced entries are left out of the bound, which then
// counts none of the old archive.
bool request_fits(UpdateContext& context, size_t sources) {
    const char* const* names = context.entry_names;
    if (!entry_names_fit(names)) return false;
    const bool replacing = context.existing_names && count_matches(names, context.existing_names->get()) != 0;

    size_t kept = 0;
    if (context.existing_names) {
        const NameList& old_names = *context.existing_names;
        for (size_t i = 0; i < old_names.size(); ++i) {
            const std::string& name = old_names[i];
            kept += name_in_list(names, name.data(), static_cast<uint32_t>(name.size())) ? 0 : 1;
        }
    }
    if (kept + sources > kMaxEntries) return false;

    uint64_t bound = 0;
    if (!replacing && !context.old_archive.size(bound)) bound = 0;
    if (!context.existing_names && bound < zip::eocd::kSize) bound = zip::eocd::kSize;
    for (size_t i = 0; i < sources; ++i) {
        const char* path = context.source_paths[i];
        const bool directory = platform::is_directory(path);
        const uint64_t name_length = std::strlen(names[i]) + (directory ? 1 : 0);
        bound += zip::lfh::kSize + zip::cdh::kSize + 2 * name_length;
        if (directory) continue;
        uint64_t size = 0;
        if (!platform::path_size(path, size)) continue;  // reported as not opened later
        if (size > kMaxArchiveSize) return false;
        bound += context.encryption_overhead();
        if (context.encrypting_aes()) bound += 2 * zip::kAesExtraRecordSize;
        if (context.level == 0) bound += size;
    }
    return bound <= context.size_limit;
}

// The old archive, byte for byte, into the empty output.
int32_t copy_archive(UpdateContext& context) {
    context.send_message(kFormatTextLine, load_ring_string(StringId::kCreatingTemporary));
    platform::File& in = context.old_archive;
    platform::File& out = context.output;
    uint64_t old_size = 0;
    if (!in.size(old_size) || !in.seek_to(0) || !out.seek_to(0)) return kSeverityWriteFailed;
    // An old archive too large to be carried over is not copied at all.
    if (!context.output_fits(old_size)) return kSeverityWriteFailed;
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockSize]);
    uint64_t copied = 0;
    for (uint32_t number = 0; !context.aborted; ++number) {
        uint32_t got = 0;
        if (!in.read_part(block.get(), kBlockSize, got)) return kSeverityWriteFailed;
        if (got == 0) break;
        // The old archive may have grown since its size was taken.
        if (!context.output_fits(copied + got) || out.write(block.get(), got) != got) return kSeverityWriteFailed;
        copied += got;
        // Reported straight to the host, in the copy's own units; the answer
        // does not stop the copy.
        if (number % kCopyReportEvery == 0 && context.callback != nullptr)
            context.callback(context.user_value, static_cast<uint32_t>(copied / kProgressUnit),
                             static_cast<uint32_t>(old_size / kProgressUnit), kProgressKind, nullptr);
    }
    if (!in.seek_to(0) || !out.seek_to(0)) return kSeverityWriteFailed;
    return context.severity;
}

// The old archive as it now stands in the output: where its central
// directory is, a copy of it, the number of headers in it, and its comment.
struct OldDirectory {
    uint64_t position = 0;      // where the first new entry goes
    uint64_t leading_size = 0;  // bytes in front that the archive's offsets do not count
    uint32_t entries = 0;       // central headers in `headers`
    std::vector<unsigned char> headers;
    std::vector<unsigned char> comment;
};

// The number of central headers that lie one after another in `directory`
// and fill it exactly; none when anything else is in it. The end record's
// own count is not taken: it may say anything (65535 for a directory of one
// header, say), and the new count is written after the headers that are
// really there. None too when a header points at a local header that
// does not lie before the directory (at `directory_offset`): the new
// entries are written over everything from the directory on.
std::optional<uint32_t> count_central_headers(std::span<const unsigned char> directory, uint64_t directory_offset) {
    uint32_t count = 0;
    size_t position = 0;
    while (position < directory.size()) {
        const unsigned char* header = directory.data() + position;
        if (directory.size() - position < zip::cdh::kSize || zip::load_u32(header) != zip::cdh::kSignature ||
            count == kMaxEntries)
            return std::nullopt;
        const uint32_t available = static_cast<uint32_t>(std::min<size_t>(directory.size() - position, 0x30000 + zip::cdh::kSize));
        // A header the reader refuses ends its walk: new headers behind it
        // would never be reached.
        const std::optional<zip::Zip64Values> values = central_values(header, available);
        if (!values || values->local_header_offset + zip::lfh::kSize > directory_offset) return std::nullopt;
        position += zip::cdh::kSize + static_cast<size_t>(zip::load_u16(header + zip::cdh::kNameLength)) +
                    zip::load_u16(header + zip::cdh::kExtraLength) + zip::load_u16(header + zip::cdh::kCommentLength);
        ++count;
    }
    if (position != directory.size()) return std::nullopt;
    return count;
}

bool read_exactly(platform::File& file, uint64_t position, unsigned char* out, uint32_t size) {
    uint32_t got = 0;
    return file.seek_to(position) && file.read_part(out, size, got) && got == size;
}

// Where the old archive's directory is, as the reader finds it, and its
// classic end record. An end record at the very start is an archive
// without entries with nothing in front of it (the reader knows such a
// file by its size alone). False when the file is no archive the reader
// would open by that end record, or its records disagree.
bool locate_old_directory(platform::File& out, zip::DirectoryLocation& where, unsigned char record[zip::eocd::kSize]) {
    constexpr uint32_t kBlock = 4096;
    zip::BufferedFile file;
    if (!file.attach(out.duplicate(), kBlock)) return false;
    if (zip::locate_directory(file, where))
        return read_exactly(out, where.end_position, record, zip::eocd::kSize) && classic_record_agrees(record, where);
    const std::optional<uint32_t> end = find_end_record(out);
    if (!end || *end != 0 || !read_exactly(out, 0, record, zip::eocd::kSize)) return false;
    where = zip::DirectoryLocation{};
    where.comment_length = zip::load_u16(record + zip::eocd::kCommentLength);
    const EndRecord classic = EndRecord::decode(record);
    return classic.disk_number == 0 && classic.central_dir_disk == 0 && classic.central_dir_offset == 0 &&
           classic.central_dir_size == 0;
}

// Behind leading data that its offsets do not count, the old directory is
// found right before the end record, and new entries go there, after the
// old ones rather than over them. False when the records cannot be read,
// or when the directory holds anything but whole central headers: the new
// headers could not be found behind it.
bool read_old_directory(UpdateContext& context, OldDirectory& old) {
    platform::File& out = context.output;
    // Only an empty file has no end record and still takes entries: new
    // ones written over anything else would make an archive of that file
    // and lose what it held.
    uint64_t size = 0;
    if (!out.size(size)) return false;
    if (size == 0) return true;
    zip::DirectoryLocation where;
    unsigned char record[zip::eocd::kSize];
    if (!locate_old_directory(out, where, record)) return false;
    context.end_record = EndRecord::decode(record);
    // One disk, as the reader found: disk numbers left to a ZIP64 record
    // (0xFFFF) must not stay in an end record that may have none.
    context.end_record.disk_number = context.end_record.central_dir_disk = 0;
    // The directory is read whole into memory.
    if (where.cd_size > 0x7FFFFFFFu) return false;
    old.leading_size = where.leading_size;
    old.position = where.directory_start();
    old.headers.resize(static_cast<size_t>(where.cd_size));
    if (!old.headers.empty() &&
        !read_exactly(out, old.position, old.headers.data(), static_cast<uint32_t>(where.cd_size)))
        return false;
    const std::optional<uint32_t> entries = count_central_headers(old.headers, where.cd_offset);
    if (!entries) return false;
    old.entries = *entries;

    // A comment cut short by the end of the file is kept as far as it goes.
    old.comment.resize(where.comment_length);
    uint32_t got = 0;
    if (!out.seek_to(where.end_position + zip::eocd::kSize) ||
        !out.read_part(old.comment.data(), where.comment_length, got))
        return false;
    old.comment.resize(got);
    return true;
}

// Takes the entry that starts at the context's entry start offset off the
// output again.
void cut_back(UpdateContext& context) {
    if (!context.output.seek_to(context.entry_start_offset) || !context.output.truncate_here())
        context.raise_severity(kSeverityWriteFailed);
}

// Writes one new entry at the output's position. Returns false when the
// add must end at once (severity 2).
// At a Deflate level the sources come read ahead and compressed from
// `ahead`.
bool add_one(UpdateContext& context, size_t index, uint64_t leading_size, DeflateAhead* ahead) {
    const char* path = context.source_paths[index];
    const char* name = context.entry_names[index];
    platform::File& out = context.output;
    if (!out.position(context.entry_start_offset)) {
        context.raise_severity(kSeverityWriteFailed);
        return false;
    }
    LocalHeaderRecord& local = context.local_header(context.entry_count);
    CentralHeaderRecord& central = context.central_header(context.entry_count);
    AddedEntryRecord& added = context.added_entry(static_cast<uint32_t>(context.added_count));
    central = {};
    added = {};

    // A source whose time cannot be had stores zero.
    platform::LocalFileTime time;
    platform::last_write_time(path, time);
    // A path whose attributes cannot be read is taken for a file, which then
    // cannot be opened.
    const bool directory = ahead != nullptr ? ahead->source(index).directory : platform::is_directory(path);
    const uint32_t name_length = static_cast<uint32_t>(std::strlen(name));
    local = new_local_header(context, name_length, directory, time);
    std::string stored(name, name_length);
    rewrite_entry_name(stored.data(), name_length);
    if (directory) stored += '/';
    std::string extra = new_entry_extra(stored);
    // The source's size as it stands before reading, asked once.
    uint64_t source_size = 0;
    const bool sized = !directory && platform::path_size(path, source_size);
    // An AES entry's field follows the Unicode Path field: the method inside,
    // and AE-2 for a short file (by its size now; the field stays as it is
    // written).
    std::optional<zip::AesField> aes;
    if (local.method == zip::kMethodAes) {
        aes = AesEncryptor::field_for(sized ? source_size : kAesCrcFreeBelow,
                                      context.level != 0 ? zip::kMethodDeflated : zip::kMethodStored);
        unsigned char field[zip::kAesExtraRecordSize];
        zip::store_aes_extra(*aes, field);
        extra.append(reinterpret_cast<const char*>(field), sizeof field);
    }
    // A source that could reach 4 GiB gets a ZIP64 field in its local
    // header, before its data and ahead of the other fields, where its sizes
    // are filled in; any other is held below that.
    local.zip64 = sized && local_zip64_needed(source_size, context.level != 0, context.encryption_overhead());
    if (local.zip64 && local.version_needed < kVersion45) local.version_needed = kVersion45;
    local.extra_length = static_cast<uint16_t>((local.zip64 ? kLocalZip64Length : 0) + extra.size());
    context.entry_size_limit = local.zip64 ? kMaxArchiveSize : classic_entry_size_limit();
    // The local header, its name and extra field must fit before its offset is taken.
    if (!context.output_fits(context.entry_start_offset + zip::lfh::kSize + local.name_length + local.extra_length))
        return false;
    central.local_header_offset = context.entry_start_offset - leading_size;

    const bool known = context.existing_names && name_in_list(context.existing_names->get(), name, name_length);
    context.send_message(kFormatEntryLine, load_ring_string(known ? StringId::kVerbUpdate : StringId::kVerbAdd), name);

    unsigned char header[zip::lfh::kSize];
    local.encode(header);
    // The name as given; a directory's slash follows it.
    if (out.write(header, sizeof header) != sizeof header || write_entry_name(name, name_length, out) != name_length)
        context.raise_severity(kSeverityWriteFailed);
    if (directory && context.severity != kSeverityWriteFailed && out.write("/", 1) != 1)
        context.raise_severity(kSeverityWriteFailed);
    if (local.zip64) {
        // Filled in with the sizes once they are known.
        unsigned char zip64[kLocalZip64Length];
        encode_local_zip64(zip64, 0, 0);
        if (context.severity != kSeverityWriteFailed && out.write(zip64, sizeof zip64) != sizeof zip64)
            context.raise_severity(kSeverityWriteFailed);
    }
    if (!extra.empty() && context.severity != kSeverityWriteFailed &&
        out.write(extra.data(), static_cast<uint32_t>(extra.size())) != extra.size())
        context.raise_severity(kSeverityWriteFailed);
    if (directory) {
        ++context.done_count;
        local.method = zip::kMethodStored;
        central.internal_attributes = 1;
        central.external_attributes = zip::kDosAttributeDirectory;
    } else if (context.severity != kSeverityWriteFailed) {
        // The traditional header carries the CRC, known before the data.
        if (context.encrypting() && !aes) local.crc32 = file_crc(context, path);
        if (context.severity != kSeverityWriteFailed) {
            if (ahead != nullptr)
                deflate_read_ahead(context, local, *ahead, index, path);
            else
                store_entry_data(context, local, path);
        }
        if (context.severity == kSeveritySourceNotOpened) {
            // Skipped: nothing of it stays, and it gets no index and no record.
            cut_back(context);
            if (context.severity == kSeveritySourceNotOpened) context.severity = kSeverityNone;
            return context.severity != kSeverityWriteFailed;
        }
        // Every encrypted file carries the 12-byte encryption header, an
        // empty one too, and readers skip it whatever the sizes say; an AES
        // entry its salt, verification value and code.
        local.compressed_size += context.encryption_overhead();
        if (aes && aes->version == zip::kAesVersion2) local.crc32 = 0;
    }
    if (context.severity == kSeverityWriteFailed) {
        context.send_message(kFormatEndLine);
        return false;
    }

    if (local.uncompressed_size != 0)
        context.send_message(kFormatSaved, static_cast<int>(100.0 - static_cast<double>(local.compressed_size) /
                                                                    local.uncompressed_size * 100.0));
    else
        context.send_message(kFormatEndLine);
    // The records hold 32 bits: larger sizes are clamped, as listed.
    added.compressed_size = CentralHeaderRecord::field32(local.compressed_size);
    added.uncompressed_size = CentralHeaderRecord::field32(local.uncompressed_size);
    added.crc32 = local.crc32;
    std::memcpy(added.name, name, name_length);  // fits: names were checked
    added.last_write_time = time.filetime;
    if (context.aborted) {
        // Not counted; whatever of it is still in the output goes too.
        context.send_message(kFormatEndLine);
        cut_back(context);
        return true;
    }
    ++context.entry_count;
    ++context.added_count;
    return true;
}

// The new entries after the old archive's last entry, then the directory.
void append_new_entries(UpdateContext& context, size_t sources) {
    OldDirectory old;
    if (!read_old_directory(context, old) || !context.output.seek_to(old.position)) {
        context.raise_severity(kSeverityWriteFailed);
        return;
    }
    // The end record counts what the directory really holds.
    if (old.entries + sources > kMaxEntries) {
        context.raise_severity(kSeverityWriteFailed);
        return;
    }
    context.entry_count = old.entries;
    const uint32_t old_count = context.entry_count;
    // Compression runs on the pool, everything else here.
    std::optional<DeflateAhead> ahead;
    if (context.level != 0) {
        // No more threads than there are pieces of work: files, and a piece
        // per 1 MiB (sixteen progress units) of them. One small file is
        // compressed here, without starting any.
        const uint64_t pieces = sources + context.total_count / 16;
        const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(compress_thread_count(), pieces));
        ahead.emplace(context.source_paths, sources, context.level, threads);
    }
    DeflateAhead* const reader = ahead ? &*ahead : nullptr;
    for (size_t i = 0; i < sources && !context.aborted; ++i)
        if (!add_one(context, i, old.leading_size, reader)) return;
    // A stop leaves nothing for the workers to do.
    ahead.reset();
    write_central_directory(context, old.headers, old_count, old.comment, old.leading_size);
}

int32_t run_add(UpdateContext& context, size_t sources) {
    context.existing_names = read_existing_names(context.old_archive);
    if (!request_fits(context, sources)) return kSeverityWriteFailed;

    const char* const* names = context.entry_names;
    int32_t result;
    if (context.existing_names && count_matches(names, context.existing_names->get()) != 0) {
        if (context.callback != nullptr)
            context.callback(context.user_value, 0, 0, kProgressKind, load_ring_string(StringId::kUpdatingArchive));
        result = delete_entries(context.old_archive, context.output, names, context.callback, context.user_value);
    } else {
        result = copy_archive(context);
    }
    if (result != kSeverityNone) context.raise_severity(result);
    if (context.severity == kSeverityNone) append_new_entries(context, sources);
    return context.severity;
}

}  // namespace

int32_t add_entries(platform::File& old_archive, platform::File& output, std::vector<AddedEntryRecord>& added,
                    const char* const* source_paths, const char* const* entry_names, const char* password,
                    int32_t level, HostProgressCallback callback, void* user_value, bool aes) {
    static const char* const kNoNames[] = {nullptr};
    if (source_paths == nullptr) source_paths = kNoNames;
    if (entry_names == nullptr) entry_names = kNoNames;
    added.clear();
    try {
        UpdateContext context(old_archive, output, source_paths, entry_names, password, level, callback, user_value);
        context.aes = aes;
        int32_t severity;
        try {
            severity = run_add(context, pair_count(source_paths, entry_names));
        } catch (const std::exception&) {
            // A failed allocation (or any other fault the runtime reports)
            // during the work: the output is not to be used.
            severity = kSeverityWriteFailed;
        }
        context.source.close();
        added = context.take_added_entries();
        return severity;
    } catch (const std::exception&) {
        return kSeverityWriteFailed;
    }
}

}  // namespace oxv::zipwrite
