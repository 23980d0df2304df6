/*
 * Decides which bytes go into an entry's name field and whether they count as UTF-8. A renamed
 * entry without bit 11 takes the same path as a new one.
 */
#include "zipwrite/name_fields.h"

#include "zipread/entry_name.h"
#include "zipread/format.h"

namespace oxv::zipwrite {

NameField new_name_field(const std::string& stored_name) {
    NameField field;
    if (zip::has_non_ascii(stored_name.data(), stored_name.size()) &&
        zip::ansi_to_utf8(stored_name.data(), stored_name.size(), field.bytes)) {
        field.utf8 = true;
        return field;
    }
    // Reached by ASCII names and by those that did not convert; the assignment replaces whatever a
    // failed conversion left in the buffer.
    field.bytes = stored_name;
    return field;
}

bool renamed_headers(const std::string& stored_name, uint32_t flags, const unsigned char* local_extra,
                     uint32_t local_extra_size, const unsigned char* central_extra, uint32_t central_extra_size,
                     RenamedHeaders& out) {
    out.local_extra = zip::without_unicode_path(local_extra, local_extra_size);
    out.central_extra = zip::without_unicode_path(central_extra, central_extra_size);
    if ((flags & zip::kFlagUtf8) != 0) {
        if (!zip::ansi_to_utf8(stored_name.data(), stored_name.size(), out.name)) return false;
        // Stays false for an ASCII name, although its entry keeps bit 11.
        out.utf8_name = zip::has_non_ascii(stored_name.data(), stored_name.size());
    } else {
        NameField field = new_name_field(stored_name);
        out.name = std::move(field.bytes);
        out.utf8_name = field.utf8;
    }
    // 65535 bytes still pass, 65536 do not. On failure `out` is already filled and must not be
    // used.
    constexpr size_t kMaxField = 0xFFFF;
    return out.name.size() <= kMaxField && out.local_extra.size() <= kMaxField && out.central_extra.size() <= kMaxField;
}

}  // namespace oxv::zipwrite
