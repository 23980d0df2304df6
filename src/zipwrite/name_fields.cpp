#include "zipwrite/name_fields.h"

#include "zipread/entry_name.h"
#include "zipread/format.h"

namespace oxv::zipwrite {

std::string new_entry_extra(const std::string& stored_name) {
    std::string extra;
    zip::append_unicode_path_field(stored_name.data(), stored_name.size(), extra);
    return extra;
}

bool renamed_headers(const std::string& stored_name, uint32_t flags, const unsigned char* local_extra,
                     uint32_t local_extra_size, const unsigned char* central_extra, uint32_t central_extra_size,
                     RenamedHeaders& out) {
    out.local_extra = zip::without_unicode_path(local_extra, local_extra_size);
    out.central_extra = zip::without_unicode_path(central_extra, central_extra_size);
    if ((flags & zip::kFlagUtf8) != 0) {
        if (!zip::ansi_to_utf8(stored_name.data(), stored_name.size(), out.name)) return false;
    } else {
        out.name = stored_name;
        out.unicode_field = new_entry_extra(stored_name);
        out.local_extra += out.unicode_field;
        out.central_extra += out.unicode_field;
    }
    constexpr size_t kMaxField = 0xFFFF;
    return out.name.size() <= kMaxField && out.local_extra.size() <= kMaxField && out.central_extra.size() <= kMaxField;
}

}  // namespace oxv::zipwrite
