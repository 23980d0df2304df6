// OXV_OpenArchive, OXV_CloseArchive and OXV_GetArchiveInfo.
#include "plugin/archive_handle.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "plugin/entry_record.h"
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "zipread/entry_name.h"
#include "zipread/format.h"

namespace oxv {

namespace {

void note_recovery(ArchiveHandle& handle) {
    handle.recovered = handle.reader->recovered();
    handle.unused_tail = handle.reader->unused_tail();
}

// A file that stands for an archive without entries: listed empty, and
// written anew by the first update.
Status list_empty(ArchiveHandle& handle) {
    handle.mode = HandleMode::Update;
    handle.listing = make_empty_listing();
    return handle.listing ? Status::kOk : Status::kOutOfMemory;
}

// Opens the handle's file for reading and decides once what it is; the
// handle is in read mode afterwards, with a reader where the file has
// entries to read.
zip::FileKind reopen(ArchiveHandle& handle) {
    handle.mode = HandleMode::Read;
    zip::FileKind kind = zip::FileKind::kNone;
    handle.reader = zip::ArchiveReader::open_judged(handle.path.c_str(), kind);
    if (handle.reader) note_recovery(handle);
    return kind;
}

}  // namespace

Status set_handle_mode(ArchiveHandle* handle, HandleMode mode) {
    if (handle == nullptr) return Status::kBadArgument;
    if (handle->mode == mode) return Status::kOk;
    if (mode == HandleMode::Update) {
        handle->mode = mode;
        handle->reader.reset();
        return Status::kOk;
    }
    reopen(*handle);
    return handle->reader ? Status::kOk : Status::kArchiveUnreadable;
}

std::unique_ptr<Listing> make_empty_listing() {
    std::unique_ptr<Listing> listing(new (std::nothrow) Listing());
    return listing;  // record is all zero: count 0, no entries
}

namespace {

// The whole listed name of an entry whose name is longer than a record
// holds.
struct LongName {
    uint32_t index;
    std::string name;
    bool folder;
};

// Entries whose names cannot be placed take the stand-ins that updates
// also give them (zip::stand_in_names), judged by their whole names; the
// first `filled` records are the listing's.
void list_stand_ins(Listing& listing, uint32_t filled, const std::vector<LongName>& long_names) {
    std::vector<zip::ListedEntryName> names(filled);
    for (uint32_t i = 0; i < filled; ++i) {
        const EntryRecord& record = listing.entries[i];
        names[i] = {record.name, (record.flags & kEntryFlagDirectory) != 0};
    }
    for (const LongName& whole : long_names)
        if (whole.index < filled) names[whole.index] = {whole.name, whole.folder};
    for (const auto& [i, stand_in] : zip::stand_in_names(names, kListedNameLength))
        set_record_name(listing.entries[i], stand_in);
}

// Builds the listing from the reader: one record per central directory entry.
// A header that cannot be read ends the walk; the records after it stay zero.
// `filled` tells how many records were filled.
Status build_listing(zip::ArchiveReader& reader, std::unique_ptr<Listing>& out, uint32_t& filled) {
    // The host's count is a signed 32-bit value: more entries than it holds
    // cannot be listed at all, and a wrapped count would hide entries.
    if (reader.entry_count() > static_cast<uint64_t>(INT32_MAX)) return Status::kEntryCountUnknown;
    const uint32_t count = static_cast<uint32_t>(reader.entry_count());
    std::unique_ptr<Listing> listing(new (std::nothrow) Listing());
    if (!listing) return Status::kOutOfMemory;
    if (count > 0) {
        listing->entries.reset(static_cast<EntryRecord*>(platform::allocate_zeroed(count, sizeof(EntryRecord))));
        if (!listing->entries) return Status::kOutOfMemory;
    }
    listing->record.count = static_cast<int32_t>(count);
    listing->record.entries = listing->entries.get();

    filled = 0;
    // The model's entries, their names from its arena; a header that could
    // not be read ended them, and the records from there on stay zero.
    const zip::ArchiveModel& model = reader.model();
    const uint32_t readable = static_cast<uint32_t>(std::min<uint64_t>(count, model.entries.size()));
    std::string room;  // a converted name; its room kept from entry to entry
    DosTimeConverter times;
    bool placeable = true;
    std::vector<LongName> long_names;
    for (uint32_t i = 0; i < readable; ++i) {
        const zip::Entry& e = model.entries[i];
        EntryRecord& record = listing->entries[i];
        std::string_view listed;
        try {
            listed = zip::listed_name(model.bytes, e, room);
        } catch (const std::bad_alloc&) {
            break;
        }
        fill_entry_record(record, i, e, model.bytes, times);
        set_record_name(record, listed);
        mark_slash_folder(record);
        // A name longer than the record holds is judged whole, as updates
        // judge it (also one that only its Unicode Path field makes so
        // long); any other is the record's name but for its separators.
        if (listed.size() > kListedNameLength) {
            const bool folder = zip::lists_as_folder(listed, e.external_attributes, e.uncompressed_size);
            placeable &= zip::name_placeable(listed, folder);
            long_names.push_back({i, std::string(listed), folder});
        } else {
            placeable &= zip::name_placeable(record.name, (record.flags & kEntryFlagDirectory) != 0);
        }
        filled = i + 1;
    }
    if (!placeable) list_stand_ins(*listing, filled, long_names);
    out = std::move(listing);
    return Status::kOk;
}

}  // namespace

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

namespace {

Status open_archive(const OpenRequest* request, ArchiveHandle** out) {
    if (out == nullptr) return Status::kBadArgument;
    *out = nullptr;
    if (request == nullptr || request->path == nullptr || !platform::path_exists(request->path))
        return Status::kBadArgument;

    std::unique_ptr<ArchiveHandle> handle =
        new_archive_handle(request->path, request->flags, request->callback, request->user);
    if (!handle) return Status::kOutOfMemory;

    // An archive whose directory is read whole; an empty one; or, with no
    // end record to go by or a directory that cannot be read whole, the
    // entries whose local headers are whole after those it gives, when
    // there are any at all.
    switch (reopen(*handle)) {
    case zip::FileKind::kUnopened:
        // A file that cannot even be opened for reading (another program
        // holds it without read sharing, as an update elsewhere does) has
        // not been judged: that is a failure to access the archive, not a
        // file that is no archive.
        if (!platform::is_directory(handle->path.c_str())) return Status::kArchiveInaccessible;
        return Status::kNotAnArchive;
    case zip::FileKind::kEmpty:
        if (const Status listed = list_empty(*handle); listed != Status::kOk) return listed;
        break;
    case zip::FileKind::kNone:
        return Status::kNotAnArchive;
    case zip::FileKind::kArchive:
    case zip::FileKind::kRecovered:
        break;
    }
    *out = handle.release();
    return Status::kOk;
}

Status get_archive_info(ArchiveHandle* handle, ArchiveInfoRecord* out) {
    if (handle == nullptr || out == nullptr) return Status::kBadArgument;
    if (!handle->listing && handle->mode != HandleMode::Read) {
        if (reopen(*handle) == zip::FileKind::kEmpty) {
            if (const Status listed = list_empty(*handle); listed != Status::kOk) return listed;
        } else if (!handle->reader) {
            return Status::kArchiveUnreadable;
        }
    }
    if (!handle->listing) {
        if (!handle->reader) return Status::kEntryCountUnknown;  // an earlier reopen failed
        handle->listed_model.reset();
        handle->listed_count = 0;
        uint32_t filled = 0;
        const Status listed = build_listing(*handle->reader, handle->listing, filled);
        if (listed != Status::kOk) return listed;
        handle->listed_model = handle->reader->shared_model();
        handle->listed_count = filled;
    }
    *out = handle->listing->record;
    return Status::kOk;
}

}  // namespace
}  // namespace oxv

using namespace oxv;

OXV_EXPORT int32_t OXV_OpenArchive(const OpenRequest* request, ArchiveHandle** out) {
    return after_init([&] { return open_archive(request, out); });
}

OXV_EXPORT int32_t OXV_CloseArchive(ArchiveHandle* handle) {
    if (!is_initialised()) return kNotInitialised;
    if (handle == nullptr) return kBadArgument;
    set_handle_mode(handle, HandleMode::Update);
    delete handle;  // the listing, the added entries and the path go with it
    return kOk;
}

OXV_EXPORT int32_t OXV_GetArchiveInfo(ArchiveHandle* handle, ArchiveInfoRecord* out) {
    return after_init([&] { return get_archive_info(handle, out); });
}

OXV_EXPORT int32_t OXV_GetRecoveryInfo(ArchiveHandle* handle, RecoveryInfoRecord* out) {
    return after_init([&] {
        if (out == nullptr) return Status::kBadArgument;
        // Whether the listing was recovered is known once there is one.
        ArchiveInfoRecord listing;
        const Status listed = get_archive_info(handle, &listing);
        if (listed != Status::kOk) return listed;
        *out = RecoveryInfoRecord{};
        if (handle->recovered) {
            out->flags = kRecoveryFlagFromLocalHeaders;
            out->unused_bytes = handle->unused_tail;
        }
        return Status::kOk;
    });
}
