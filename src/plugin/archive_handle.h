// The archive handle the host holds between OXV_OpenArchive and
// OXV_CloseArchive. In read mode it owns an archive reader; in update mode it
// owns none, so that the file can be rewritten.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin/records.h"
#include "zipread/archive_reader.h"
#include "zipread/decoders.h"
#include "platform/status.h"

namespace oxv {

enum class HandleMode { Read = 0, Update = 1 };

// Zero-filled entry records: a large block comes as fresh zero pages, so the
// records are written once rather than cleared and written.
struct EntryArrayDeleter {
    void operator()(EntryRecord* p) const { platform::free_zeroed(p); }
};
using EntryArray = std::unique_ptr<EntryRecord[], EntryArrayDeleter>;

// A listing as handed to the host: the record and the entries it points to.
struct Listing {
    ArchiveInfoRecord record{};
    EntryArray entries;
};

// What extraction into files keeps from one entry to the next: the buffer
// that gathers the steps' output into large writes, and the buffer a whole
// deflated entry is decoded into.
struct ExtractionBuffers {
    std::unique_ptr<unsigned char[]> gather;
    std::unique_ptr<unsigned char[]> whole;
    uint32_t whole_size = 0;
};

struct ArchiveHandle {
    uint64_t request_flags = 0;
    std::string path;
    HostRequestCallback callback = nullptr;  // only when the request said so
    void* callback_user = nullptr;
    std::unique_ptr<Listing> listing;         // cached by OXV_GetArchiveInfo
    EntryArray added_entries;
    std::unique_ptr<zip::ArchiveReader> reader;
    // The model the listing was made from, and how many of its entries it
    // lists: extraction goes to a listed entry directly, by where that
    // model places its header, instead of walking the directory from its
    // start (a reader opened again on a file changed meanwhile refuses the
    // place, as its own model differs).
    std::shared_ptr<const zip::ArchiveModel> listed_model;
    uint32_t listed_count = 0;
    // The decoders the entries of this archive are read with, kept from
    // one entry to the next; shared with the decode handles reading them.
    std::shared_ptr<zip::DecoderCache> decoders;
    ExtractionBuffers extraction_buffers;
    char last_failed_name[260] = {};
    HandleMode mode = HandleMode::Read;
    // Set when the reader's model was recovered from the entries' local
    // headers (the directory was missing or could not be read whole), with
    // the bytes at the end of the file that held no whole entry. Kept while
    // an update has the reader closed. Updates refuse such an archive: what
    // its lost directory held cannot be known.
    bool recovered = false;
    uint64_t unused_tail = 0;
};

// Switches between read mode (opens a reader on the handle's path) and update
// mode (drops the reader). A failed reopen gives kArchiveUnreadable and
// leaves the handle in read mode without a reader.
Status set_handle_mode(ArchiveHandle* handle, HandleMode mode);

// A handle for `path` keeping the request's flags, and its callback and
// user value when bit 0 of the flags says they are valid; null when memory
// ran out. Mode Read, no reader and no listing yet.
std::unique_ptr<ArchiveHandle> new_archive_handle(const char* path, uint64_t flags, HostRequestCallback callback,
                                                  void* user);

// An empty listing (count 0, no entries), or null when memory ran out.
std::unique_ptr<Listing> make_empty_listing();

}  // namespace oxv
