#include "platform/platform.h"

namespace oxv::platform {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

const unsigned char* lead_byte_table() {
    static const auto table = [] {
        struct Table {
            unsigned char lead[256];
        } t{};
        for (int b = 0; b < 256; ++b) t.lead[b] = is_lead_byte(static_cast<unsigned char>(b)) ? 1 : 0;
        return t;
    }();
    return table.lead;
}

}  // namespace oxv::platform
