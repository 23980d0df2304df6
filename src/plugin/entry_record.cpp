#include "plugin/entry_record.h"

#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "zipread/format.h"

namespace oxv {

void convert_entry_name(char* name, char separator) {
    // The result is never longer than the input, so it is built in place.
    const unsigned char* in = reinterpret_cast<const unsigned char*>(name);
    char* out = name;
    bool after_separator = false;
    while (*in != '\0') {
        if (*in == '/' || *in == '\\') {
            if (!after_separator) *out++ = separator;
            after_separator = true;
            ++in;
            continue;
        }
        after_separator = false;
        if (platform::is_lead_byte(*in) && in[1] != '\0') {
            *out++ = static_cast<char>(*in++);
        }
        // A lead byte at the very end stands alone: the terminator is not a
        // trail byte.
        *out++ = static_cast<char>(*in++);
    }
    *out = '\0';
}

uint64_t dos_date_to_file_time(const zip::DecodedDate& date) {
    std::tm tm{};
    tm.tm_sec = date.seconds;
    tm.tm_min = date.minutes;
    tm.tm_hour = date.hours;
    tm.tm_mday = date.day;
    tm.tm_mon = date.month;
    tm.tm_year = date.year - 1900;
    tm.tm_isdst = -1;  // whether daylight saving applies is the runtime's to decide
    const int64_t t = platform::local_mktime(&tm);
    // Seconds from 1601-01-01 to 1970-01-01, then 100-nanosecond units.
    constexpr int64_t kEpochDifference = 11644473600;
    return static_cast<uint64_t>((t + kEpochDifference) * 10000000);
}

const char* method_text(uint32_t method, uint32_t flags) {
    if (method != zip::kMethodDeflated) return "???";
    switch ((flags >> 1) & 3) {
        case 0: return "Defl:N";
        case 1: return "Defl:X";
        default: return "Defl:F";
    }
}

void fill_entry_record(EntryRecord& record, uint32_t index, const zip::EntryInfo& info,
                       char* name) {
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.method, method_text(info.method, info.flags));
    record.index = index;
    record.compressed_size = info.compressed_size;
    record.uncompressed_size = info.uncompressed_size;
    record.crc32 = info.crc32;
    record.time = dos_date_to_file_time(info.date);
    convert_entry_name(name, '\\');
    std::strncpy(record.name, name, sizeof record.name - 1);
    if (info.flags & zip::kFlagEncrypted) record.flags |= kEntryFlagEncrypted;
    // A trailing slash alone does not make a directory: only the attribute.
    if (info.external_attributes & zip::kDosAttributeDirectory) record.flags |= kEntryFlagDirectory;
}

}  // namespace oxv
