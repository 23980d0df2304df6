// Building the host's entry records from central directory entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "plugin/records.h"
#include "zipread/archive_reader.h"
#include "zipwrite/update_context.h"

namespace oxv {

// The longest name a listing holds: the entry record's name field less its
// terminator. Every name the plug-in writes fits.
constexpr uint32_t kListedNameLength = sizeof(EntryRecord::name) - 1;

// Converts the DOS dates of one listing with as few calls of mktime (which
// is slow) as exactness allows. Per date it asks mktime for the day's start
// and for the latest time DOS fields can name from there (hour 31, minute
// 63, second 62); when the two lie exactly that far apart no change of UTC
// offset falls between them, and every time of the date is the start plus
// its hours, minutes and seconds. On the few dates with a change the same is
// tried per hour, and where even that fails each time is converted alone.
class DosTimeConverter {
public:
    DosTimeConverter();
    uint64_t file_time(uint32_t dos_time, const zip::DecodedDate& date);

private:
    struct Span {
        uint32_t key = 0xFFFFFFFF;
        bool linear = false;
        int64_t start = 0;
    };
    static bool probe(Span& span, uint32_t key, zip::DecodedDate first, zip::DecodedDate last,
                      int64_t length);
    static constexpr int kDays = 1024;
    static constexpr int kHours = 64;
    std::unique_ptr<Span[]> days_;
    Span hours_[kHours];
};

// The Windows file time (100 ns units since 1601, UTC) of the instant that a
// DOS date and time name in local time.
uint64_t dos_date_to_file_time(const zip::DecodedDate& date);

// The method text of a listing: "Defl:N", "Defl:X" or "Defl:F" by the
// deflate option bits, "???" for every other method.
const char* method_text(uint32_t method, uint32_t flags);

// A 64-bit size as the entry record holds it: sizes of 4 GiB and more
// become 0xFFFFFFFF.
constexpr uint32_t kClampedSize = 0xFFFFFFFFu;
inline uint32_t clamp_size(uint64_t size) {
    return size < kClampedSize ? static_cast<uint32_t>(size) : kClampedSize;
}

// Fills one zero-filled entry record of `entry` (its extra field in
// `bytes`), all but its name (set_record_name). An AES entry lists as the
// method inside it, as other zippers show it.
void fill_entry_record(EntryRecord& record, uint32_t index, const zip::Entry& entry, const zip::EntryBytes& bytes,
                       DosTimeConverter& times);

// Fills one zero-filled record of an entry an add wrote: its sizes clamped
// as a listing clamps them, its name as the host gave it (the add refused
// names longer than kListedNameLength).
void fill_added_record(EntryRecord& record, const zipwrite::AddedEntry& added);

// Puts the name of an entry that lists as `listed` (its whole listed name,
// or its stand-in) into its record, as zip::write_record_name makes it of
// kListedNameLength bytes: the form delete and rename match records by.
void set_record_name(EntryRecord& record, std::string_view listed);

// Marks a filled record, its name final, as a folder when its name ends in
// a separator and it holds no data, whatever its attributes say: Java, Go
// and others mark folders by the trailing "/" alone, with attributes 0 or
// a Unix mode.
void mark_slash_folder(EntryRecord& record);

}  // namespace oxv
