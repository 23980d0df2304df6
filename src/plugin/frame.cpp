// Initialisation, the information records and the result-code messages.
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "platform/string_ring.h"
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "ui/add_params_dialog.h"
#include "ui/help_launcher.h"

namespace oxv {

namespace {

using platform::load_ring_string;
using platform::StringId;

// Set once the records are built; read by every export on any thread.
std::atomic<bool> g_initialised{false};

// Static storage: OXV_GetPlugInInfo hands out the address of this record, which in turn points to
// g_format, so the host has nothing to free.
PlugInInfoRecord g_info;
FormatRecord g_format;

// Two extensions, each NUL-terminated, then an empty string.
constexpr char kExtensions[] = "ZIP\0CBZ\0";  // the literal adds the last NUL
constexpr char kMimeType[] = "application/zip";

// Copies a text into a fixed field, cut to the field with the terminator.
template <size_t N>
void copy_field(char (&field)[N], const char* text) {
    size_t len = std::strlen(text);
    // One byte is held back for the terminator: a 10-byte text in an 8-byte field keeps 7 bytes
    // and gets one NUL.
    if (len > N - 1) len = N - 1;
    std::memcpy(field, text, len);
    // Clears the whole rest of the field, not just one byte, so a second OXV_Init with a shorter
    // text leaves no remains of the longer one. As `len` is at most N - 1, at least one NUL is
    // written.
    std::memset(field + len, 0, N - len);
}

StringId message_for(int32_t code) {
    switch (code) {
        case kCannotWriteOutput: return StringId::kCannotWriteOutputMessage;
        case kDiskFull: return StringId::kDiskFullMessage;
        case kCannotAccessInputs: return StringId::kCannotAccessInputsMessage;
        case kOutputInInputList: return StringId::kOutputInInputListMessage;
        case kCannotCreateArchive:
            return last_cannot_create_was_in_use() ? StringId::kArchiveInUseMessage
                                                   : StringId::kCannotCreateArchiveMessage;
        case kArchiveAccessError: return StringId::kArchiveAccessMessage;
        case kFileSystemError: return StringId::kFileSystemMessage;
        case kOutOfMemory: return StringId::kOutOfMemoryMessage;
        case kInternalError: return StringId::kInternalErrorMessage;
        default: return StringId::kExceptionMessage;  // "an exception occurred"
    }
}

// The records and the module's hand-over to the help, built by the first
// OXV_Init and never written again: a host holds the records' address from
// OXV_GetPlugInInfo while other threads may call OXV_Init once more.
void build_once() {
    platform::load_string(static_cast<unsigned>(StringId::kPlugInDescription), g_info.description, sizeof g_info.description);
    g_info.reserved0 = 0;
    g_info.version = 100;
    g_info.reserved48 = 0;
    g_info.format_count = 1;
    g_info.formats = &g_format;

    copy_field(g_format.description, load_ring_string(StringId::kFormatDescription));
    copy_field(g_format.short_name, load_ring_string(StringId::kFormatShortName));
    copy_field(g_format.short_name2, load_ring_string(StringId::kFormatShortName2));
    g_format.format_code = kFormatCodeZip;
    g_format.capabilities = 46080;
    g_format.extensions = kExtensions;
    g_format.kind = 31;
    g_format.mime_type = kMimeType;

    platform::init_common_controls();
    ui::set_help_module(platform::module_instance());
    ui::set_help_opener(&ui::show_help);
}

}  // namespace

bool is_initialised() { return g_initialised.load(std::memory_order_acquire); }

}  // namespace oxv

using namespace oxv;

OXV_EXPORT int32_t OXV_Init(void* /*unused*/) {
    static std::once_flag built;
    std::call_once(built, build_once);
    g_initialised.store(true, std::memory_order_release);
    return kOk;
}

OXV_EXPORT int32_t OXV_GetPlugInInfo(const PlugInInfoRecord** out) {
    // Tested before the argument: a null `out` before OXV_Init gives kNotInitialised, not
    // kBadArgument.
    if (!is_initialised()) return kNotInitialised;
    if (out == nullptr) return kBadArgument;
    *out = &g_info;
    return kOk;
}

OXV_EXPORT int32_t OXV_GetError(int32_t code, char* text) {
    if (!is_initialised()) return kNotInitialised;
    if (text == nullptr) return kBadArgument;
    const char* message = load_ring_string(message_for(code));
    // The + 1 takes the terminator along. The host gets its own copy and keeps no pointer into the
    // string ring.
    std::memcpy(text, message, std::strlen(message) + 1);
    return kOk;
}
