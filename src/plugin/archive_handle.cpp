// OXV_OpenArchive, OXV_CloseArchive and OXV_GetArchiveInfo.
#include "plugin/archive_handle.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/platform.h"
#include "plugin/entry_record.h"
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "zipread/entry_name.h"
#include "zipread/aes_cipher.h"
#include "zipread/format.h"

namespace oxv {

int32_t set_handle_mode(ArchiveHandle* handle, HandleMode mode) {
    if (handle == nullptr) return kBadArgument;
    if (handle->mode == mode) return kOk;
    handle->mode = mode;
    if (mode == HandleMode::Update) {
        handle->reader.reset();
        return kOk;
    }
    handle->reader = handle->recovered_directory_entries
                         ? zip::ArchiveReader::open_recovered(handle->path.c_str(), *handle->recovered_directory_entries)
                         : zip::ArchiveReader::open(handle->path.c_str());
    return handle->reader ? kOk : kInternalError;
}

std::unique_ptr<Listing> make_empty_listing() {
    std::unique_ptr<Listing> listing(new (std::nothrow) Listing());
    return listing;  // record is all zero: count 0, no entries
}

namespace {

// Builds the listing from the reader: one record per central directory entry.
// A header that cannot be read ends the walk; the records after it stay zero,
// and `filled` tells how many were filled.
int32_t build_listing(zip::ArchiveReader& reader, std::unique_ptr<Listing>& out,
                      std::vector<uint64_t>& offsets, uint32_t& filled) {
    // The host's count is a signed 32-bit value: more entries than it holds
    // cannot be listed at all, and a wrapped count would hide entries.
    if (reader.entry_count() > static_cast<uint64_t>(INT32_MAX)) return kNoEntryCount;
    const uint32_t count = static_cast<uint32_t>(reader.entry_count());
    std::unique_ptr<Listing> listing(new (std::nothrow) Listing());
    if (!listing) return kOutOfMemory;
    if (count > 0) {
        listing->entries.reset(static_cast<EntryRecord*>(platform::allocate_zeroed(count, sizeof(EntryRecord))));
        if (!listing->entries) return kOutOfMemory;
    }
    listing->record.count = static_cast<int32_t>(count);
    listing->record.entries = listing->entries.get();

    offsets.clear();
    try {
        offsets.reserve(count);
    } catch (...) {
        return kOutOfMemory;
    }
    char name[kListedNameLength + 1];
    zip::EntryInfo info;
    DosTimeConverter times;
    filled = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (reader.get_entry_info(&info, name, sizeof name) != zip::kReaderOk) break;
        // An AES entry lists as the method inside it, as other zippers show it.
        if (zip::AesField aes; info.method == zip::kMethodAes && zip::read_central_aes_field(reader, aes))
            info.method = aes.method;
        const bool beyond_ascii = fill_entry_record(listing->entries[i], i, info, name, times);
        // A UTF-8 name is converted; an ASCII name without an extra field is
        // its own UTF-8 form, and most names are listed as they were read.
        if (zip::name_may_be_utf8(info.version_made_by, info.flags, info.extra_length) &&
            (beyond_ascii || info.extra_length != 0 || info.name_length > kListedNameLength)) {
            if (zip::to_listed_name(reader, info, name, sizeof name) != zip::kReaderOk) {
                listing->entries[i] = EntryRecord{};
                break;
            }
            set_record_name(listing->entries[i], name);
        }
        offsets.push_back(reader.central_offset());
        filled = i + 1;
        if (i + 1 < count && reader.go_to_next_entry() != zip::kReaderOk) break;
    }
    out = std::move(listing);
    return kOk;
}

// The listing of the handle's reader. A directory that ends before the
// entries it counts gives way to the entries' local headers: its readable
// entries first, then those recovered, so that no record is left blank.
int32_t list_archive(ArchiveHandle& handle) {
    uint32_t filled = 0;
    int32_t result = build_listing(*handle.reader, handle.listing, handle.central_offsets, filled);
    if (result != kOk || filled == handle.reader->entry_count() || handle.reader->recovered()) return result;
    std::unique_ptr<zip::ArchiveReader> recovered = zip::ArchiveReader::open_recovered(handle.path.c_str(), filled);
    if (!recovered) return kOk;
    handle.reader = std::move(recovered);
    handle.recovered_directory_entries = filled;
    return build_listing(*handle.reader, handle.listing, handle.central_offsets, filled);
}

}  // namespace

bool archive_is_recovered(ArchiveHandle* handle) {
    if (!handle->listing) {
        ArchiveInfoRecord ignored;
        OXV_GetArchiveInfo(handle, &ignored);
    }
    return handle->recovered_directory_entries.has_value();
}

std::unique_ptr<ArchiveHandle> new_archive_handle(const char* path, uint64_t flags, HostRequestCallback callback,
                                                  void* user) {
    std::unique_ptr<ArchiveHandle> handle(new (std::nothrow) ArchiveHandle());
    if (!handle) return nullptr;
    try {
        handle->path = path;
    } catch (...) {
        return nullptr;
    }
    handle->request_flags = flags;
    if (flags & kOpenFlagCallbackValid) {
        handle->callback = callback;
        handle->callback_user = user;
    }
    return handle;
}

}  // namespace oxv

using namespace oxv;

OXV_EXPORT int32_t OXV_OpenArchive(const OpenRequest* request, ArchiveHandle** out) {
    if (!is_initialised()) return kNotInitialised;
    if (out == nullptr) return kBadArgument;
    *out = nullptr;
    if (request == nullptr || request->path == nullptr || !platform::path_exists(request->path))
        return kBadArgument;

    std::unique_ptr<ArchiveHandle> handle =
        new_archive_handle(request->path, request->flags, request->callback, request->user);
    if (!handle) return kOutOfMemory;

    handle->reader = zip::ArchiveReader::open(handle->path.c_str());
    if (handle->reader) {
        handle->mode = HandleMode::Read;
        *out = handle.release();
        return kOk;
    }
    // A file that cannot even be opened for reading (another program holds
    // it without read sharing, as an update elsewhere does) has not been
    // judged: that is a failure to access the archive, not a file that is
    // no archive.
    if (!platform::is_directory(handle->path.c_str()) && !platform::File::open_read(handle->path.c_str()).valid())
        return kArchiveAccessError;
    if (!zip::is_empty_archive_file(handle->path.c_str())) {
        // No end record to go by: the entries whose local headers are
        // whole are listed, when there is a local header at all.
        handle->reader = zip::ArchiveReader::open_recovered(handle->path.c_str(), 0);
        if (!handle->reader) return kNotAnArchive;
        handle->recovered_directory_entries = 0;
        handle->mode = HandleMode::Read;
        *out = handle.release();
        return kOk;
    }
    handle->mode = HandleMode::Update;
    handle->listing = make_empty_listing();
    if (!handle->listing) return kOutOfMemory;
    *out = handle.release();
    return kOk;
}

OXV_EXPORT int32_t OXV_CloseArchive(ArchiveHandle* handle) {
    if (!is_initialised()) return kNotInitialised;
    if (handle == nullptr) return kBadArgument;
    set_handle_mode(handle, HandleMode::Update);
    delete handle;  // the listing, the added entries and the path go with it
    return kOk;
}

OXV_EXPORT int32_t OXV_GetArchiveInfo(ArchiveHandle* handle, ArchiveInfoRecord* out) {
    if (!is_initialised()) return kNotInitialised;
    if (handle == nullptr || out == nullptr) return kBadArgument;
    if (!handle->listing) {
        if (set_handle_mode(handle, HandleMode::Read) != kOk) {
            if (!zip::is_empty_archive_file(handle->path.c_str())) return kInternalError;
            handle->mode = HandleMode::Update;
            handle->listing = make_empty_listing();
            if (!handle->listing) return kOutOfMemory;
        } else if (!handle->reader) {
            return kNoEntryCount;  // an earlier reopen failed
        } else {
            int32_t result = list_archive(*handle);
            if (result != kOk) return result;
        }
    }
    *out = handle->listing->record;
    return kOk;
}

OXV_EXPORT int32_t OXV_GetRecoveryInfo(ArchiveHandle* handle, RecoveryInfoRecord* out) {
    if (!is_initialised()) return kNotInitialised;
    if (handle == nullptr || out == nullptr) return kBadArgument;
    ArchiveInfoRecord listing;
    const int32_t result = OXV_GetArchiveInfo(handle, &listing);
    if (result != kOk) return result;
    *out = RecoveryInfoRecord{};
    if (handle->recovered_directory_entries) {
        out->flags = kRecoveryFlagFromLocalHeaders;
        // The reader that made the listing is gone only while an update
        // runs, and updates refuse recovered archives.
        if (handle->reader) out->unused_bytes = handle->reader->unused_tail();
    }
    return kOk;
}
