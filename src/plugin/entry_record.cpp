#include "plugin/entry_record.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ctime>

#include "platform/platform.h"
#include "zipread/aes_cipher.h"
#include "zipread/entry_name.h"
#include "zipread/record_name.h"
#include "zipread/methods.h"
#include "zipread/format.h"

namespace oxv {

namespace {

constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970

int64_t local_seconds(const zip::DecodedDate& date) {
    std::tm tm{};
    tm.tm_sec = date.seconds;
    tm.tm_min = date.minutes;
    tm.tm_hour = date.hours;
    tm.tm_mday = date.day;
    tm.tm_mon = date.month;
    tm.tm_year = date.year - 1900;
    tm.tm_isdst = -1;  // whether daylight saving applies is the runtime's to decide
    return platform::local_mktime(&tm);
}

uint64_t to_file_time(int64_t t) { return static_cast<uint64_t>((t + kEpochDifference) * 10000000); }

}  // namespace

DosTimeConverter::DosTimeConverter() : days_(new (std::nothrow) Span[kDays]) {}

bool DosTimeConverter::probe(Span& span, uint32_t key, zip::DecodedDate first, zip::DecodedDate last,
                             int64_t length) {
    span.key = key;
    span.start = local_seconds(first);
    span.linear = span.start != -1 && local_seconds(last) - span.start == length;
    return span.linear;
}

uint64_t DosTimeConverter::file_time(uint32_t dos_time, const zip::DecodedDate& date) {
    const uint32_t day_key = dos_time >> 16;
    if (days_) {
        Span& day = days_[(day_key ^ (day_key >> 10)) & (kDays - 1)];
        if (day.key != day_key) {
            zip::DecodedDate first = date, last = date;
            first.hours = first.minutes = first.seconds = 0;
            last.hours = 31;
            last.minutes = 63;
            last.seconds = 62;
            probe(day, day_key, first, last, 31 * 3600 + 63 * 60 + 62);
        }
        if (day.linear) return to_file_time(day.start + date.hours * 3600 + date.minutes * 60 + date.seconds);
    }
    const uint32_t hour_key = dos_time >> 11;
    Span& hour = hours_[(hour_key ^ (hour_key >> 6)) & (kHours - 1)];
    if (hour.key != hour_key) {
        zip::DecodedDate first = date, last = date;
        first.minutes = first.seconds = 0;
        last.minutes = 63;
        last.seconds = 62;
        probe(hour, hour_key, first, last, 63 * 60 + 62);
    }
    if (hour.linear) return to_file_time(hour.start + date.minutes * 60 + date.seconds);
    return dos_date_to_file_time(date);
}

uint64_t dos_date_to_file_time(const zip::DecodedDate& date) { return to_file_time(local_seconds(date)); }

const char* method_text(uint32_t method, uint32_t flags) { return zip::method_listing_text(method, flags); }

void fill_entry_record(EntryRecord& record, uint32_t index, const zip::Entry& entry, const zip::EntryBytes& bytes,
                       DosTimeConverter& times) {
    uint32_t method = entry.method;
    if (zip::AesField aes; zip::method_wraps(method) && zip::entry_aes_field(bytes, entry, aes)) method = aes.method;
    std::strcpy(record.method, method_text(method, entry.flags));
    record.index = index;
    // The record's sizes are 32 bits: an entry of 4 GiB or more lists as
    // 0xFFFFFFFF, which extraction takes for "the entry's own size".
    record.compressed_size = clamp_size(entry.compressed_size);
    record.uncompressed_size = clamp_size(entry.uncompressed_size);
    record.crc32 = entry.crc32;
    record.time = times.file_time(entry.dos_time, zip::decode_dos_date(entry.dos_time));
    if (entry.flags & zip::kFlagEncrypted) record.flags |= kEntryFlagEncrypted;
    if (entry.external_attributes & zip::kDosAttributeDirectory) record.flags |= kEntryFlagDirectory;
}

void fill_added_record(EntryRecord& record, const zipwrite::AddedEntry& added) {
    record.compressed_size = clamp_size(added.entry.compressed_size);
    record.uncompressed_size = clamp_size(added.entry.uncompressed_size);
    record.crc32 = added.entry.crc32;
    record.time = added.last_write_time;
    const size_t n = std::min(added.name.size(), static_cast<size_t>(kListedNameLength));
    std::memcpy(record.name, added.name.data(), n);
    record.name[n] = '\0';
}

void set_record_name(EntryRecord& record, std::string_view listed) {
    static_assert(sizeof record.name == kListedNameLength + 1);
    zip::write_record_name(listed, kListedNameLength, record.name);
}

void mark_slash_folder(EntryRecord& record) {
    if (record.uncompressed_size != 0) return;
    // The last character, stepping over double-byte characters, whose
    // second byte may be a backslash.
    const unsigned char* lead = platform::lead_byte_table();
    const auto* p = reinterpret_cast<const unsigned char*>(record.name);
    bool separator = false;
    while (*p != '\0') {
        separator = *p == '\\';
        p += lead[*p] && p[1] != '\0' ? 2 : 1;
    }
    if (separator) record.flags |= kEntryFlagDirectory;
}

}  // namespace oxv
