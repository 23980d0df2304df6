#include "zipwrite/add_entries.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "zipwrite/central_directory.h"
#include "zipwrite/compress_pool.h"
#include "zipwrite/deflate_ahead.h"
#include "zipwrite/delete_rename.h"
#include "zipwrite/entry_writer.h"
#include "zipwrite/name_fields.h"
#include "zipwrite/names.h"
#include "zipwrite/walk_plan.h"
#include "zipread/buffered_file.h"
#include "zipwrite/zip64_records.h"
#include "zipread/archive_model.h"
#include "zipread/buffered_file.h"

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

// Why a file of the request is left out before anything is written, with
// a line to the host, as a source that cannot be opened is: a name that
// names no entry an extractor can place, or one that would put a file and
// a folder on one path (beside an old entry or a name before it in the
// request).
enum class Refusal { kNone, kNamesNoEntry, kFileAndFolder };

// The old archive as an add sees it before anything is written: its plan
// (what a delete or rename would rewrite, so that the add refuses what they
// refuse), what the new names replace, and the files left out.
struct OldArchive {
    WalkPlan plan;
    Selection replaced;            // the old entries the new ones take the place of
    std::vector<bool> replaces;    // per file of the request: it takes an old entry's place
    std::vector<Refusal> refused;  // per file of the request
    std::vector<bool> directories; // per file of the request: its source is a folder
    size_t kept = 0;               // old entries no new name replaces
    bool replacing = false;        // some new name replaces an old entry
    // The comment length of an empty archive whose end record starts the
    // file (which has no plan); none for any other file.
    std::optional<uint32_t> empty_comment;
};

// The comment length of an archive without entries that `file` holds (what
// creating an archive writes), by the rule the listing goes by: such a file
// has no directory for a plan, and takes new entries all the same. None for
// any other file.
std::optional<uint32_t> empty_archive_at_start(platform::File& file) {
    zip::BufferedFile buffered;
    if (!buffered.attach(file.duplicate(), 4096)) return std::nullopt;
    return zip::empty_archive_comment(buffered);
}

// Plans the old archive and finds what each new name replaces: the one
// entry that lists exactly as the name, or else the one entry that
// matches it without regard to case. Where several qualify (twins, which
// some zippers write, or names that list alike after their conversion to
// the code page) the new name replaces none of them: they stay, and the
// new entry comes after them. A file that would be stored under a name no
// entry can have, or where a file and a folder would share a path, is
// refused and replaces nothing. Names are compared as they will be stored
// ("C:\x" as "/C/x"), so that an add under a name replaces what an add
// under it stored before. False when the archive is none a delete would
// rewrite.
bool read_old_archive(UpdateContext& context, size_t sources, OldArchive& old) {
    old.replaces.assign(sources, false);
    old.refused.assign(sources, Refusal::kNone);
    old.directories.resize(sources);
    // The new names as stored, by key; each checked against those before it.
    PathClaims claims;
    NameList stored;
    std::vector<size_t> offered;  // request position of each name in `stored`
    for (size_t i = 0; i < sources; ++i) {
        const char* name = context.entry_names[i];
        const bool directory = old.directories[i] = platform::is_directory(context.source_paths[i]);
        if (!names_an_entry(name, directory)) {
            old.refused[i] = Refusal::kNamesNoEntry;
            continue;
        }
        std::string form = stored_form(name);
        if (!claims.offer(i, entry_name_key(form.c_str()), directory)) {
            old.refused[i] = Refusal::kFileAndFolder;
            continue;
        }
        stored.add(std::move(form));
        offered.push_back(i);
    }
    NameIndex names(stored.get());

    platform::File& in = context.old_archive;
    uint64_t size = 0;
    if (!in.size(size)) return false;
    if (size != 0 && (old.empty_comment = empty_archive_at_start(in))) return true;
    zip::BufferedFile reader(in, size);
    const bool planned = make_walk_plan(reader, old.plan, context.record_limit) == PlanResult::kPlanned;
    in.seek(0, platform::Origin::Begin);
    if (!planned) return false;
    const WalkPlan& plan = old.plan;
    // The old entries whose names match a new one without regard to case,
    // by the first new name of that key: one lookup per old entry. Each
    // old entry is a kept one for the file and folder check: one that a new
    // name replaces has that name's key and kind.
    std::unordered_map<size_t, std::vector<uint32_t>> candidates;
    for (uint32_t i = 0; i < plan.entries.size(); ++i) {
        const std::string_view name = plan.match_name(i);
        const std::string key = entry_name_key(name);
        claims.check_kept(key, name);
        if (const size_t position = names.find_key(key); position != 0) candidates[position - 1].push_back(i);
    }
    old.replaced.match.assign(plan.entries.size(), 0);
    for (size_t j = 0; j < names.size(); ++j) {
        if (claims.conflicts(offered[j])) {
            old.refused[offered[j]] = Refusal::kFileAndFolder;
            continue;
        }
        const auto it = candidates.find(names.first_equal(j));
        if (it == candidates.end()) continue;
        const std::vector<uint32_t>& matching = it->second;
        const std::string wanted = listed_form(stored[j].c_str());
        uint32_t exact = 0, chosen = 0;
        for (uint32_t i : matching)
            if (listed_form(plan.match_name(i)) == wanted) ++exact, chosen = i;
        if (exact == 0 && matching.size() == 1) chosen = matching[0];
        if (exact > 1 || (exact == 0 && matching.size() != 1)) continue;  // twins: none replaced
        old.replaced.match[chosen] = 1;
        old.replaces[offered[j]] = true;
        old.replacing = true;
    }
    old.kept = static_cast<size_t>(std::count(old.replaced.match.begin(), old.replaced.match.end(), 0));
    return true;
}

// What the format cannot describe, found before a byte is written: too many
// entries, a name too long for the records, a source or a result of 4 GiB
// or more. The result's size is a lower bound (compressed sizes are not
// known yet): headers, names and central headers of the new entries, stored
// data at level 0, encryption headers, and the old archive when it is
// copied whole. Replaced entries are left out of the bound, which then
// counts none of the old archive.
bool request_fits(UpdateContext& context, size_t sources, const OldArchive& old) {
    const char* const* names = context.entry_names;
    if (!entry_names_fit(names, context.record_limit)) return false;
    if (old.kept + sources > kMaxEntries) return false;

    uint64_t bound = 0;
    if (!old.replacing && !context.old_archive.size(bound)) bound = 0;
    if (old.plan.entries.empty() && bound < zip::eocd::kSize) bound = zip::eocd::kSize;
    for (size_t i = 0; i < sources; ++i) {
        const char* path = context.source_paths[i];
        const bool directory = old.directories[i];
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

// Where the old archive's directory and comment lie, to be kept as the copy
// passes them.
struct KeptSpans {
    uint64_t headers_at = 0, headers_length = 0;
    uint64_t comment_at = 0, comment_length = 0;
};

// Appends to `kept` what of the span [at, at + length) of the file the
// block of `got` bytes read at `block_at` holds; blocks come in file order.
void keep_span(std::vector<unsigned char>& kept, uint64_t at, uint64_t length, uint64_t block_at,
               const unsigned char* block, uint32_t got) {
    const uint64_t from = std::max(at, block_at);
    const uint64_t to = std::min(at + length, block_at + got);
    if (from < to) kept.insert(kept.end(), block + (from - block_at), block + (to - block_at));
}

// The old archive, byte for byte, into the empty output, keeping its
// directory and comment on the way.
int32_t copy_archive(UpdateContext& context, const KeptSpans& spans, KeptDirectory& kept) {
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
        keep_span(kept.headers, spans.headers_at, spans.headers_length, copied, block.get(), got);
        keep_span(kept.comment, spans.comment_at, spans.comment_length, copied, block.get(), got);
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

// Where the copy of an old archive that has a plan keeps its directory and
// comment: behind leading data that its offsets do not count, the directory
// lies right before the end record, and new entries go there, after the old
// ones rather than over them. An empty file, or an empty archive whose end
// record starts it, has no plan: new entries go at its start, and the end
// record is written anew, keeping the comment.
KeptSpans spans_to_keep(const OldArchive& old, KeptDirectory& kept) {
    KeptSpans spans;
    const zip::ArchiveModel* model = old.plan.model.get();
    if (old.empty_comment) {
        spans.comment_at = zip::eocd::kSize;
        spans.comment_length = *old.empty_comment;
    } else if (model != nullptr) {
        const zip::EndRecords& where = model->end;
        where.classic.encode(kept.end_record);
        kept.entries = static_cast<uint32_t>(model->entries.size());
        kept.leading_size = where.leading_size;
        kept.position = where.directory_start();
        spans.headers_at = kept.position;
        spans.headers_length = kept.directory_size = where.cd_size;
        spans.comment_at = where.end_position + zip::eocd::kSize;
        spans.comment_length = where.comment_length;
    }
    // A directory too large to hold is not kept at all; the add refuses it.
    if (spans.headers_length >= kMaxKeptDirectory) spans.headers_length = 0;
    kept.headers.reserve(static_cast<size_t>(spans.headers_length));
    return spans;
}

// Takes the old archive's end record as the one the add writes, from what
// the writer of the output kept. False when the add cannot go on behind the
// old entries: a directory too large to hold, or not all in memory (the old
// archive cut short while it was copied), or records of several disks.
bool settle_old_directory(UpdateContext& context, const KeptDirectory& old) {
    if (old.headers.size() != old.directory_size) return false;
    context.end_record = EndRecord::decode(old.end_record);
    // One disk, as the reader found: with a ZIP64 record the classic
    // record says disk 0 or leaves it to the ZIP64 record.
    for (const uint32_t disk : {uint32_t{context.end_record.disk_number}, uint32_t{context.end_record.central_dir_disk}}) {
        if (disk != 0 && disk != kZip64Mark16) return false;
    }
    // Disk numbers left to a ZIP64 record (0xFFFF) must not stay in an end
    // record that may have none.
    context.end_record.disk_number = context.end_record.central_dir_disk = 0;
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
// `replaces` tells whether the entry takes an old entry's place.
bool add_one(UpdateContext& context, size_t index, uint64_t leading_size, DeflateAhead* ahead, bool replaces) {
    const char* path = context.source_paths[index];
    const char* name = context.entry_names[index];
    platform::File& out = context.output;
    if (!out.position(context.entry_start_offset)) {
        context.raise_severity(kSeverityWriteFailed);
        return false;
    }
    // The table holds the new entries alone.
    const uint32_t new_index = context.entry_count - context.first_new_entry;
    zip::Entry& local = context.new_entry(new_index);
    AddedEntry& added = context.added_entry(static_cast<uint32_t>(context.added_count));
    added = {};

    // A source whose time cannot be had stores zero.
    platform::LocalFileTime time;
    platform::last_write_time(path, time);
    // A path whose attributes cannot be read is taken for a file, which then
    // cannot be opened.
    const bool directory = ahead != nullptr ? ahead->source(index).directory : platform::is_directory(path);
    const uint32_t name_length = static_cast<uint32_t>(std::strlen(name));
    std::string stored(name, name_length);
    rewrite_entry_name(stored.data(), name_length);
    if (directory && !ends_in_separator(stored.c_str())) stored += '/';
    const NameField name_field = new_name_field(stored);
    local = new_entry(context, static_cast<uint32_t>(name_field.bytes.size()), directory, time);
    if (name_field.utf8) local.flags |= zip::kFlagUtf8;
    std::string extra;
    // The source's size as it stands before reading, asked once.
    uint64_t source_size = 0;
    const bool sized = !directory && platform::path_size(path, source_size);
    // An AES entry's field: the method inside, and AE-2 for a short file (by
    // its size now; the field stays as it is written).
    std::optional<zip::AesField> aes;
    if (local.method == zip::kMethodAes) {
        aes = AesEncryptor::field_for(sized ? source_size : kAesCrcFreeBelow, written_method(context.level));
        unsigned char field[zip::kAesExtraRecordSize];
        zip::store_aes_extra(*aes, field);
        extra.append(reinterpret_cast<const char*>(field), sizeof field);
    }
    // A source that could reach 4 GiB gets a ZIP64 field in its local
    // header, before its data and ahead of the other fields, where its sizes
    // are filled in; any other is held below that.
    const bool zip64 = sized && local_zip64_needed(source_size, context.level != 0, context.encryption_overhead());
    if (zip64) {
        local.saturated = zip::Entry::kSaturatedUncompressed | zip::Entry::kSaturatedCompressed;
        if (local.version_needed < kVersion45) local.version_needed = kVersion45;
    }
    // High byte 0: MS-DOS; NTFS for a name in UTF-8 (name_fields.h).
    local.version_made_by = local.version_needed;
    if (name_field.utf8) local.version_made_by = static_cast<uint16_t>(utf8_name_made_by(local.version_made_by));
    local.extra_length = static_cast<uint16_t>(extra.size());
    const uint32_t local_extra = local_extra_length(local);
    context.entry_size_limit = zip64 ? kMaxArchiveSize : classic_entry_size_limit();
    // The local header, its name and extra field must fit before its offset is taken.
    if (!context.output_fits(context.entry_start_offset + zip::lfh::kSize + local.name_length + local_extra))
        return false;
    local.local_header_offset = context.entry_start_offset - leading_size;

    context.send_message(kFormatEntryLine, load_ring_string(replaces ? StringId::kVerbUpdate : StringId::kVerbAdd),
                         name);

    unsigned char header[zip::lfh::kSize];
    zip::LocalHeader::store_fields(local, local_extra, zip64).encode(header);
    if (out.write(header, sizeof header) != sizeof header ||
        out.write(name_field.bytes.data(), local.name_length) != local.name_length)
        context.raise_severity(kSeverityWriteFailed);
    if (zip64) {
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
        local.internal_attributes = 1;
        local.external_attributes = zip::kDosAttributeDirectory;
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
    // Another program wrote to the source or cut it while it was read: the
    // entry holds what was read, and the host is told.
    if (!directory && sized && local.uncompressed_size != source_size)
        context.send_message(load_ring_string(StringId::kSourceChanged), path);
    added.name.assign(name, name_length);
    added.last_write_time = time.filetime;
    if (context.aborted) {
        // Not counted; whatever of it is still in the output goes too.
        added.entry = local;
        context.send_message(kFormatEndLine);
        cut_back(context);
        return true;
    }
    // The name field and the extra fields both headers hold, for the
    // directory.
    zip::EntryBytes& bytes = context.new_bytes();
    local.bytes_at = bytes.append(name_field.bytes.size() + extra.size());
    std::memcpy(bytes.at(local.bytes_at), name_field.bytes.data(), name_field.bytes.size());
    if (!extra.empty()) std::memcpy(bytes.at(local.bytes_at + name_field.bytes.size()), extra.data(), extra.size());
    added.entry = local;
    ++context.entry_count;
    ++context.added_count;
    return true;
}

// The new entries after the old archive's last entry, then the directory.
void append_new_entries(UpdateContext& context, size_t sources, const std::vector<bool>& replaces,
                        const KeptDirectory& old) {
    if (!settle_old_directory(context, old) || !context.output.seek_to(old.position)) {
        context.raise_severity(kSeverityWriteFailed);
        return;
    }
    // The end record counts what the directory really holds.
    if (old.entries + sources > kMaxEntries) {
        context.raise_severity(kSeverityWriteFailed);
        return;
    }
    context.entry_count = old.entries;
    context.first_new_entry = old.entries;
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
        if (!add_one(context, i, old.leading_size, reader, replaces[i])) return;
    // A stop leaves nothing for the workers to do.
    ahead.reset();
    write_central_directory(context, old.headers, old_count, old.comment, old.leading_size);
}

// Points the context at the files of the request that go ahead, and back
// at the request's own lists when the add ends, however it ends: the caller
// sizes the added records by the request.
class FilesGoingAhead {
public:
    explicit FilesGoingAhead(UpdateContext& context)
        : context_(context), paths_(context.source_paths), names_(context.entry_names) {}
    FilesGoingAhead(const FilesGoingAhead&) = delete;
    FilesGoingAhead& operator=(const FilesGoingAhead&) = delete;
    ~FilesGoingAhead() {
        context_.source_paths = paths_;
        context_.entry_names = names_;
    }

private:
    UpdateContext& context_;
    const char* const* paths_;
    const char* const* names_;
};

int32_t run_add(UpdateContext& context, size_t sources) {
    OldArchive old;
    if (!read_old_archive(context, sources, old)) return kSeverityWriteFailed;
    // The files refused go out of the request, each with its line; the rest
    // goes on as if the request had held them alone.
    NameList paths, names;
    const FilesGoingAhead going_ahead(context);
    std::vector<bool> replaces, directories;
    for (size_t i = 0; i < sources; ++i) {
        if (old.refused[i] != Refusal::kNone) {
            context.send_message(load_ring_string(old.refused[i] == Refusal::kNamesNoEntry
                                                      ? StringId::kNameNamesNoEntry
                                                      : StringId::kFileAndFolderOnOnePath),
                                 context.entry_names[i]);
            continue;
        }
        paths.add(context.source_paths[i]);
        names.add(context.entry_names[i]);
        replaces.push_back(old.replaces[i]);
        directories.push_back(old.directories[i]);
    }
    if (context.aborted) return context.severity;
    if (paths.size() != sources) {
        context.source_paths = paths.get();
        context.entry_names = names.get();
        sources = paths.size();
        old.replaces = std::move(replaces);
        old.directories = std::move(directories);
    }
    if (!request_fits(context, sources, old)) return kSeverityWriteFailed;

    // The old archive goes into the output once, copied or with the replaced
    // entries left out, and whatever wrote it keeps its directory: the add
    // writes the directory from memory and reads nothing of the output.
    KeptDirectory kept;
    int32_t result;
    if (old.replacing) {
        if (context.callback != nullptr)
            context.callback(context.user_value, 0, 0, kProgressKind, load_ring_string(StringId::kUpdatingArchive));
        result = delete_selected(context.old_archive, context.output, old.plan, old.replaced, context.callback,
                                 context.user_value, &kept);
    } else {
        // The plan's entries are not needed for a copy; its model tells
        // where the directory lies.
        old.plan.entries = {};
        old.plan.by_local = {};
        const KeptSpans spans = spans_to_keep(old, kept);
        old.plan.model.reset();
        result = copy_archive(context, spans, kept);
    }
    if (result != kSeverityNone) context.raise_severity(result);
    if (context.severity == kSeverityNone) append_new_entries(context, sources, old.replaces, kept);
    return context.severity;
}

}  // namespace

int32_t add_entries(platform::File& old_archive, platform::File& output, std::vector<AddedEntry>& added,
                    uint32_t record_limit, const char* const* source_paths, const char* const* entry_names, const char* password,
                    int32_t level, HostProgressCallback callback, void* user_value, bool aes) {
    static const char* const kNoNames[] = {nullptr};
    if (source_paths == nullptr) source_paths = kNoNames;
    if (entry_names == nullptr) entry_names = kNoNames;
    added.clear();
    try {
        UpdateContext context(old_archive, output, source_paths, entry_names, password, level, callback, user_value);
        context.aes = aes;
        context.record_limit = record_limit;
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
