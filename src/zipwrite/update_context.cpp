/*
 * Holds the state shared while one archive is built and turns its outcome into a status.
 * Constructing a context allocates the two entry tables and sums up the progress total from the
 * sources; the tables then grow on demand as entries are asked for by index. Messages and progress
 * go through one call to the host, whose answer can set the abort flag and raise the severity, and
 * engine_status maps that severity to the caller's result.
 */
#include "zipwrite/update_context.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace oxv::zipwrite {

namespace {
constexpr size_t kMessageBufferSize = 2048;

uint64_t g_archive_size_limit = kMaxArchiveSize;
uint64_t g_classic_entry_size_limit = kMaxClassicEntrySize;

size_t list_length(const char* const* list) {
    size_t n = 0;
    if (list != nullptr)
        while (list[n] != nullptr) ++n;
    return n;
}
}  // namespace

// A write failure (2) and any value outside the enum both fall to the default.
Status engine_status(int32_t engine_result) {
    switch (engine_result) {
        case kSeverityNone: return Status::kOk;
        case kSeveritySourceNotOpened: return Status::kSourceNotOpened;
        case kSeverityStopped: return Status::kCancelled;
        default: return Status::kUpdateFailed;
    }
}

uint64_t archive_size_limit() { return g_archive_size_limit; }

void set_archive_size_limit_for_testing(uint64_t limit) {
    // The limit can only be lowered: 0 or a larger value gives the maximum. A context copies the
    // limit when constructed, so one already built keeps its old value.
    g_archive_size_limit = limit == 0 || limit > kMaxArchiveSize ? kMaxArchiveSize : limit;
}

uint64_t classic_entry_size_limit() { return g_classic_entry_size_limit; }

void set_classic_entry_size_limit_for_testing(uint64_t limit) {
    g_classic_entry_size_limit = limit == 0 || limit > kMaxClassicEntrySize ? kMaxClassicEntrySize : limit;
}

uint32_t progress_total(const char* const* source_paths) {
    uint32_t total = 0;
    for (size_t i = 0; source_paths != nullptr && source_paths[i] != nullptr; ++i) {
        uint64_t size = 0;
        const uint64_t units = platform::path_size(source_paths[i], size) ? size / kProgressUnit : 0;
        // The extra 1 makes even an empty or unreadable source count: 0 bytes give 1, 65536 give
        // 2, 200000 give 3 + 1 = 4.
        total += static_cast<uint32_t>(units) + 1;
    }
    return total;
}

bool entry_names_fit(const char* const* entry_names, uint32_t record_limit) {
    for (size_t i = 0; entry_names != nullptr && entry_names[i] != nullptr; ++i)
        if (std::strlen(entry_names[i]) > record_limit) return false;
    return true;
}

UpdateContext::UpdateContext(platform::File& old_archive_file, platform::File& output_file,
                             const char* const* sources, const char* const* names, const char* password_text,
                             int32_t compression_level, HostProgressCallback progress, void* user)
    : old_archive(old_archive_file),
      output(output_file),
      source_paths(sources),
      entry_names(names),
      password(password_text),
      level(compression_level),
      callback(progress),
      user_value(user) {
    reserve(0);
    total_count = progress_total(sources);
}

// Doubles from 100, so index 250 leads to 200, then 400. Resizing may move both tables, so a
// reference from new_entry or added_entry must not be held across a call with a higher index.
void UpdateContext::reserve(uint32_t index) {
    if (capacity_ == 0) {
        capacity_ = kInitialCapacity;
    } else {
        if (static_cast<int64_t>(index) < capacity_) return;
        while (static_cast<int64_t>(index) >= capacity_) capacity_ *= 2;
    }
    new_entries_.resize(static_cast<size_t>(capacity_));
    added_entries_.resize(static_cast<size_t>(capacity_));
}

zip::Entry& UpdateContext::new_entry(uint32_t index) {
    reserve(index);
    return new_entries_[index];
}

AddedEntry& UpdateContext::added_entry(uint32_t index) {
    reserve(index);
    return added_entries_[index];
}

std::vector<AddedEntry> UpdateContext::take_added_entries() {
    std::vector<AddedEntry> records = std::move(added_entries_);
    const size_t filled = added_count > 0 ? static_cast<size_t>(added_count) : 0;
    // Slots past the filled ones may hold leftovers of a skipped entry.
    records.resize(filled);
    // With three sources and two filled slots, the cut above drops slot 2 and this puts an empty
    // one back.
    records.resize(std::max(filled, list_length(source_paths)), AddedEntry{});
    added_entries_.clear();
    return records;
}

void UpdateContext::send_message(const char* format, ...) {
    char text[kMessageBufferSize];
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (callback == nullptr) return;
    if (callback(user_value, done_count, total_count, kProgressKind, format != nullptr ? text : nullptr) == 0) {
        aborted = true;
        // Being the highest level, this outranks an earlier write failure, so the result reads as
        // cancelled.
        raise_severity(kSeverityStopped);
    }
}

}  // namespace oxv::zipwrite
