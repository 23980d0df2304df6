/*
 * Bounds a listed name in two passes over its bytes, first choosing the cut, then copying up to it
 * with separators collapsed.
 */
#include "zipread/record_name.h"

#include <algorithm>

#include "platform/platform.h"

namespace oxv::zip {

uint32_t write_record_name(std::string_view listed, uint32_t record_limit, char* out) {
    listed = listed.substr(0, listed.find('\0'));
    const unsigned char* lead = platform::lead_byte_table();
    const auto* in = reinterpret_cast<const unsigned char*>(listed.data());
    const size_t size = listed.size();
    // The cut first, between characters; then the separators. Most names
    // fit whole.
    size_t end = size <= record_limit ? size : 0;
    // With limit 3, two single bytes and a lead-trail pair stop at 2, since 2 + 2 exceeds 3.
    while (end < size) {
        const size_t n = lead[in[end]] && end + 1 < size ? 2 : 1;
        if (end + n > record_limit) break;
        end += n;
    }
    uint32_t length = 0;
    bool after_separator = false;
    // The cut counts bytes before collapsing, so "a//b" with limit 3 gives "a\", not "a\b".
    for (size_t i = 0; i < end;) {
        if (in[i] == '/' || in[i] == '\\') {
            if (!after_separator) out[length++] = '\\';
            after_separator = true;
            ++i;
            continue;
        }
        after_separator = false;
        // A pair is stepped over whole, so its trail byte is never tested as a separator.
        const size_t n = lead[in[i]] && i + 1 < end ? 2 : 1;
        for (size_t k = 0; k < n; ++k) out[length++] = static_cast<char>(in[i + k]);
        i += n;
    }
    out[length] = '\0';
    return length;
}

std::string record_name(std::string_view listed, uint32_t record_limit) {
    // The extra byte is for the terminator, which the resize drops.
    std::string out(std::min<size_t>(listed.size(), record_limit) + 1, '\0');
    out.resize(write_record_name(listed, record_limit, out.data()));
    return out;
}

}  // namespace oxv::zip
