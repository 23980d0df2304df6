// The update exports: OXV_CreateArchive, OXV_AddFiles, OXV_DeleteFiles and
// OXV_RenameFiles. None of them edits an archive in place. The update engine
// writes the whole new archive into a temporary file beside the old one (on
// the same volume), the file is flushed to the disk, and one rename puts it
// in the old one's place. Until that rename the old archive is untouched;
// after it the new one is complete. Whatever fails on the way, the
// temporary file goes and the archive stays as it was; a process that dies
// on the way (a host killed mid-update) takes its temporary file with it.
#include "plugin/update.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/platform.h"
#include "plugin/archive_handle.h"
#include "plugin/entry_record.h"
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "zipwrite/add_entries.h"
#include "zipwrite/delete_rename.h"
#include "zipwrite/names.h"

namespace oxv {

std::string archive_folder(const std::string& path) {
    size_t end = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (platform::is_lead_byte(c) && i + 1 < path.size()) {
            ++i;
        } else if (c == '\\' || c == '/') {
            end = i + 1;
        }
    }
    return path.substr(0, end);
}

bool free_space_allows(uint64_t archive_size, uint64_t free_bytes) {
    // size × 1.1 > free, in integers: size × 11 > free × 10. Volumes beyond
    // 2^60 bytes are taken as roomy enough, so neither side overflows.
    constexpr uint64_t kHuge = uint64_t{1} << 60;
    if (free_bytes >= kHuge) return true;
    if (archive_size >= kHuge) return false;
    return archive_size * 11 <= free_bytes * 10;
}

bool free_space_check(const std::string& archive_path) {
    uint64_t free_bytes = 0;
    if (!platform::free_space(archive_folder(archive_path), free_bytes)) return true;
    platform::File archive = platform::File::open_read(archive_path.c_str(), true);
    uint64_t size = 0;
    if (!archive.valid() || !archive.size(size)) return true;
    return free_space_allows(size, free_bytes);
}

namespace {

constexpr char kTempPrefix[] = "zip";
constexpr int32_t kWrongFormat = -1;  // a format code that is not ZIP's

// The temporary file of one update. The system deletes it when it is closed,
// or when the process dies before the replace (a host killed mid-update
// leaves no half-written archive beside the old one); it is taken back from
// that deletion only once complete and on the disk, just before the rename.
// Deleted when it goes out of scope unless it has taken the archive's place.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    // Creates the file beside `archive_path` and opens it; false when
    // that fails. What an earlier update there left when its process died
    // in the instant before its rename goes first.
    bool create_beside(const std::string& archive_path) {
        const std::string folder = archive_folder(archive_path);
        platform::remove_orphan_temp_files(folder, kTempPrefix);
        file = platform::File::create_temp(folder, kTempPrefix, path_);
        return file.valid();
    }

    // Flushes the new archive to the disk and renames it over the old one.
    bool replace(const std::string& archive_path) {
        if (!file.flush() || !file.keep()) return false;
        kept_ = true;
        if (!file.replace(path_.c_str(), archive_path.c_str())) return false;
        path_.clear();  // it is the archive now
        file.close();
        return true;
    }

    void discard() {
        file.close();  // a file not kept goes with its handle
        if (kept_ && !path_.empty()) platform::delete_file(path_.c_str());
        path_.clear();
    }

    platform::File file;

private:
    std::string path_;
    bool kept_ = false;
};

// The listing the host saw no longer describes the file.
void discard_listing(ArchiveHandle* handle) {
    handle->listing.reset();
    handle->listed_model.reset();
    handle->listed_count = 0;
}

// A fixed text field as a string: up to its terminator or its end.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Runs one engine call from the archive into a temporary file beside it
// and, when the engine succeeds, puts the new archive in the old one's
// place. `open_failure` is the status when either file cannot be had.
// `engine_ran` tells the caller whether the engine was reached.
template <typename Engine>
Status rewrite_archive(const std::string& archive_path, Status open_failure, bool& engine_ran, Engine&& engine) {
    engine_ran = false;
    // Another handle on the archive (a second archive handle, a decode
    // handle, another program reading it) keeps this writer out: a failure
    // of its own, so that the host can tell its user what to close.
    bool in_use = false;
    platform::File archive = platform::File::open_read_write(archive_path.c_str(), &in_use);
    if (in_use) return Status::kArchiveInUse;
    TempFile temp;
    if (!archive.valid() || !temp.create_beside(archive_path)) return open_failure;
    engine_ran = true;
    const Status result = zipwrite::engine_status(engine(archive, temp.file));
    archive.close();
    if (result != Status::kOk) return result;
    // The old archive must be closed before it can be replaced.
    return temp.replace(archive_path) ? Status::kOk : Status::kCannotReplaceArchive;
}

// True when one of the sources is the archive itself: spelled as the
// handle's path (compared as entry names are), or spelled otherwise (".",
// ".." or a relative path, no drive, another link) but the same file.
// Only a source of the archive's size is opened to learn its identity, so
// that a long list of sources costs one status query each.
bool archive_among_sources(const std::string& archive_path, const char* const* sources) {
    platform::FileIdentity archive;
    uint64_t archive_size = 0;
    const bool identified = platform::path_size(archive_path.c_str(), archive_size) &&
                            platform::file_identity(archive_path.c_str(), archive);
    for (const char* const* p = sources; *p != nullptr; ++p) {
        if (zipwrite::compare_entry_names(*p, archive_path.c_str()) == 0) return true;
        uint64_t size = 0;
        platform::FileIdentity source;
        if (identified && platform::path_size(*p, size) && size == archive_size &&
            platform::file_identity(*p, source) && source == archive)
            return true;
    }
    return false;
}

// The entries the host's records name, for the engine: each record's index
// and its name (kept in `texts`). False for a record that is missing.
bool records_named(EntryRecord* const* entries, int32_t count, std::vector<std::string>& texts,
                   std::vector<zipwrite::EntryRecordName>& out) {
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i] == nullptr) return false;
        texts.push_back(field_text(entries[i]->name));
    }
    for (int32_t i = 0; i < count; ++i) out.push_back({entries[i]->index, texts[static_cast<size_t>(i)].c_str()});
    return true;
}

// The 22-byte end record of an archive without entries.
constexpr unsigned char kEmptyArchive[22] = {0x50, 0x4B, 0x05, 0x06};

Status create_archive(const CreateRequest* request, ArchiveHandle** out) {
    if (out == nullptr || request->path == nullptr) return Status::kBadArgument;
    *out = nullptr;

    {
        bool in_use = false;
        platform::File file = platform::File::create_always(request->path, &in_use);
        if (!file.valid()) return in_use ? Status::kArchiveInUse : Status::kCannotCreateArchive;
        if (file.write(kEmptyArchive, sizeof kEmptyArchive) != sizeof kEmptyArchive) {
            // A cut-off record is no archive; leave nothing that looks like one.
            file.close();
            platform::delete_file(request->path);
            return Status::kCannotCreateArchive;
        }
    }

    // Only the low 32 bits of the flags count here.
    std::unique_ptr<ArchiveHandle> handle = new_archive_handle(
        request->path, static_cast<uint32_t>(request->flags), request->callback, request->user);
    if (!handle) return Status::kOutOfMemory;
    handle->mode = HandleMode::Update;
    handle->listing = make_empty_listing();
    *out = handle.release();
    return (*out)->listing ? Status::kOk : Status::kOutOfMemory;
}

Status add_files(ArchiveHandle* handle, const AddParams* params, const AddRequest* request,
                 EntryRecord** added_out) {
    if (handle == nullptr || params == nullptr || request == nullptr || added_out == nullptr)
        return Status::kBadArgument;
    if (handle->recovered) return Status::kRecoveredArchive;
    if (!free_space_check(handle->path)) return Status::kDiskFull;
    Status result = set_handle_mode(handle, HandleMode::Update);
    if (result != Status::kOk) return result;

    size_t names = 0;
    if (request->source_paths != nullptr && archive_among_sources(handle->path, request->source_paths))
        return Status::kOutputInInputList;
    if (request->entry_names != nullptr)
        while (request->entry_names[names] != nullptr) ++names;
    if (names > zipwrite::kMaxEntries) return Status::kTooManyEntries;

    // The host may give a password for the new entries; an empty one, or
    // any answer but 0, means none.
    char password[64] = {};
    if (handle->callback != nullptr &&
        handle->callback(handle->callback_user, kRequestAddPassword, nullptr, sizeof password, password) == 0) {
        password[sizeof password - 1] = '\0';
    } else {
        password[0] = '\0';
    }

    std::vector<zipwrite::AddedEntry> added;
    bool engine_ran = false;
    try {
        result = rewrite_archive(handle->path, Status::kCannotOpenForUpdate, engine_ran,
                                 [&](platform::File& archive, platform::File& temp) {
                                     return zipwrite::add_entries(archive, temp, added, kListedNameLength,
                                                                  request->source_paths,
                                                                  request->entry_names,
                                                                  password[0] != '\0' ? password : nullptr,
                                                                  params->level, request->progress, request->user,
                                                                  (params->settings_flags & kAddParamsAes) != 0);
                                 });
    } catch (...) {
        platform::crypto::wipe_secret(password, sizeof password);
        return Status::kOutOfMemory;
    }
    platform::crypto::wipe_secret(password, sizeof password);
    // The host reads the archive afresh after any update that reached it.
    if (engine_ran) discard_listing(handle);
    if (result != Status::kOk) return result;

    handle->added_entries.reset();
    *added_out = nullptr;
    if (names == 0) return Status::kOk;
    EntryArray records(static_cast<EntryRecord*>(platform::allocate_zeroed(names, sizeof(EntryRecord))));
    // The archive has its new entries already; only their records are lost.
    if (!records) return Status::kOutOfMemory;
    for (size_t i = 0; i < names && i < added.size(); ++i) {
        fill_added_record(records[i], added[i]);
    }
    handle->added_entries = std::move(records);
    *added_out = handle->added_entries.get();
    return Status::kOk;
}

Status delete_files(ArchiveHandle* handle, const DeleteRequest* request) {
    if (handle == nullptr || request == nullptr) return Status::kBadArgument;
    const int32_t count = request->count > 0 ? request->count : 0;
    if (count > 0 && request->entries == nullptr) return Status::kBadArgument;
    if (handle->recovered) return Status::kRecoveredArchive;
    Status result = set_handle_mode(handle, HandleMode::Update);
    if (result != Status::kOk) return result;
    if (!free_space_check(handle->path)) return Status::kDiskFull;

    bool engine_ran = false;
    try {
        // Each record names its own entry: by its index, checked against
        // its name. A record that names none of the archive's entries, or
        // several, refuses the whole request before anything is written.
        std::vector<std::string> texts;
        std::vector<zipwrite::EntryRecordName> records;
        if (!records_named(request->entries, count, texts, records)) return Status::kBadArgument;
        result = rewrite_archive(handle->path, Status::kCannotOpenForUpdate, engine_ran,
                                 [&](platform::File& archive, platform::File& temp) {
                                     return zipwrite::delete_records(archive, temp, records, kListedNameLength,
                                                                     request->progress,
                                                                     request->user);
                                 });
    } catch (...) {
        return Status::kOutOfMemory;
    }
    if (engine_ran) discard_listing(handle);
    return result;
}

Status rename_files(ArchiveHandle* handle, const RenameRequest* request) {
    if (handle == nullptr || request == nullptr) return Status::kBadArgument;
    const int32_t count = request->count > 0 ? request->count : 0;
    if (count > 0 && (request->entries == nullptr || request->new_names == nullptr)) return Status::kBadArgument;
    if (handle->recovered) return Status::kRecoveredArchive;
    Status result = set_handle_mode(handle, HandleMode::Update);
    if (result != Status::kOk) return result;

    bool engine_ran = false;
    try {
        std::vector<std::string> texts;
        std::vector<zipwrite::EntryRecordName> records;
        if (!records_named(request->entries, count, texts, records)) return Status::kBadArgument;
        zipwrite::NameList new_names;
        for (const char* next = request->new_names; new_names.size() < static_cast<size_t>(count);
             next += std::strlen(next) + 1)
            new_names.add(next);
        // All or nothing, as for delete: the host's records change only
        // when every one of them names its entry of the archive.
        std::vector<std::string> shown;
        result = rewrite_archive(handle->path, Status::kArchiveInaccessible, engine_ran,
                                 [&](platform::File& archive, platform::File& temp) {
                                     return zipwrite::rename_records(archive, temp, records, new_names.get(),
                                                                     kListedNameLength, request->progress, request->user, &shown);
                                 });
        if (result != Status::kOk) return result;
        // The host's records show the new names, as the archive now does
        // (a folder's with its trailing backslash).
        for (int32_t i = 0; i < count && static_cast<size_t>(i) < shown.size(); ++i) {
            char (&field)[sizeof EntryRecord::name] = request->entries[i]->name;
            const std::string& name = shown[static_cast<size_t>(i)];
            const size_t n = std::min(name.size(), sizeof field - 1);
            std::memcpy(field, name.data(), n);
            field[n] = '\0';
        }
    } catch (...) {
        return Status::kOutOfMemory;
    }
    discard_listing(handle);
    return Status::kOk;
}

}  // namespace
}  // namespace oxv

using namespace oxv;

OXV_EXPORT int32_t OXV_CreateArchive(const CreateRequest* request, ArchiveHandle** out) {
    if (!is_initialised()) return kNotInitialised;
    if (request == nullptr) return kBadArgument;
    if (request->format_code != kFormatCodeZip) return kWrongFormat;
    return host_result(create_archive(request, out));
}

OXV_EXPORT int32_t OXV_AddFiles(ArchiveHandle* handle, const AddParams* params, const AddRequest* request,
                                EntryRecord** added_out) {
    return after_init([&] { return add_files(handle, params, request, added_out); });
}

OXV_EXPORT int32_t OXV_DeleteFiles(ArchiveHandle* handle, const DeleteRequest* request) {
    return after_init([&] { return delete_files(handle, request); });
}

OXV_EXPORT int32_t OXV_RenameFiles(ArchiveHandle* handle, const RenameRequest* request) {
    return after_init([&] { return rename_files(handle, request); });
}
