// The public header against the records and codes as docs/hosts.md gives
// them (the tests' transcription in plugin_exports.h): a field that moves,
// grows or shrinks in either stops the build here.
#include <cstddef>

#include "host/plugin_exports.h"
#include "oxvzip.h"

namespace {

namespace doc = oxv::test::documented;

// Each use makes two compile-time checks, one for where the field starts and one for how wide it
// is. `ns` picks the namespace of documented numbers and `field` must have the same name in both
// places, so renaming one side alone stops the build too. The last assertion has no semicolon
// because the line that uses the macro supplies it. The # operators put the names into the
// message, for example "OXV_PlugInInfo.version offset".
#define OXV_CHECK_FIELD(record, ns, field)                                              \
    static_assert(offsetof(record, field) == doc::ns::field.offset, #record "." #field " offset"); \
    static_assert(sizeof(record::field) == doc::ns::field.size, #record "." #field " size")

// The total size needs its own check: a member added after the last field moves no offset, so the
// field checks would all still pass.
static_assert(sizeof(OXV_PlugInInfo) == doc::plugin_info::kSize);
// Reserved fields are checked like the others, since a change in their width can vanish into
// padding without moving the field after them.
OXV_CHECK_FIELD(OXV_PlugInInfo, plugin_info, reserved0);
OXV_CHECK_FIELD(OXV_PlugInInfo, plugin_info, version);
OXV_CHECK_FIELD(OXV_PlugInInfo, plugin_info, description);
OXV_CHECK_FIELD(OXV_PlugInInfo, plugin_info, reserved48);
OXV_CHECK_FIELD(OXV_PlugInInfo, plugin_info, format_count);
OXV_CHECK_FIELD(OXV_PlugInInfo, plugin_info, formats);

// Nothing here lists a record's members by itself. A field added to the header and the
// documentation needs its own line, because one that fits into padding changes neither the size
// nor the other offsets.
static_assert(sizeof(OXV_FormatRecord) == doc::format_record::kSize);
OXV_CHECK_FIELD(OXV_FormatRecord, format_record, kind);
OXV_CHECK_FIELD(OXV_FormatRecord, format_record, format_code);
OXV_CHECK_FIELD(OXV_FormatRecord, format_record, description);
OXV_CHECK_FIELD(OXV_FormatRecord, format_record, short_name);
OXV_CHECK_FIELD(OXV_FormatRecord, format_record, extensions);
OXV_CHECK_FIELD(OXV_FormatRecord, format_record, short_name2);
OXV_CHECK_FIELD(OXV_FormatRecord, format_record, capabilities);
OXV_CHECK_FIELD(OXV_FormatRecord, format_record, mime_type);

static_assert(sizeof(OXV_OpenRequest) == doc::open_request::kSize);
OXV_CHECK_FIELD(OXV_OpenRequest, open_request, flags);
OXV_CHECK_FIELD(OXV_OpenRequest, open_request, path);
// These checks see width and place, not type: a callback with another signature is as wide as this
// one and would pass.
OXV_CHECK_FIELD(OXV_OpenRequest, open_request, callback);
OXV_CHECK_FIELD(OXV_OpenRequest, open_request, user);

static_assert(sizeof(OXV_ArchiveInfo) == doc::archive_info::kSize);
OXV_CHECK_FIELD(OXV_ArchiveInfo, archive_info, reserved);
OXV_CHECK_FIELD(OXV_ArchiveInfo, archive_info, count);
OXV_CHECK_FIELD(OXV_ArchiveInfo, archive_info, entries);

static_assert(sizeof(OXV_RecoveryInfo) == doc::recovery_info::kSize);
OXV_CHECK_FIELD(OXV_RecoveryInfo, recovery_info, flags);
OXV_CHECK_FIELD(OXV_RecoveryInfo, recovery_info, reserved);
OXV_CHECK_FIELD(OXV_RecoveryInfo, recovery_info, unused_bytes);

// header_cxx.cpp fixes this same size at 368 bytes, so both the header and the documented kSize
// have to stay at that number.
static_assert(sizeof(OXV_EntryRecord) == doc::entry_record::kSize);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, flags);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, method);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, index);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, compressed_size);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, uncompressed_size);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, time);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, name);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, crc32);
OXV_CHECK_FIELD(OXV_EntryRecord, entry_record, password);

static_assert(sizeof(OXV_DecodeRequest) == doc::decode_request::kSize);
OXV_CHECK_FIELD(OXV_DecodeRequest, decode_request, reserved);
OXV_CHECK_FIELD(OXV_DecodeRequest, decode_request, output_path);
OXV_CHECK_FIELD(OXV_DecodeRequest, decode_request, output_buffer);
OXV_CHECK_FIELD(OXV_DecodeRequest, decode_request, progress);
OXV_CHECK_FIELD(OXV_DecodeRequest, decode_request, user);

static_assert(sizeof(OXV_DecodeProgress) == doc::decode_progress::kSize);
OXV_CHECK_FIELD(OXV_DecodeProgress, decode_progress, reserved);
OXV_CHECK_FIELD(OXV_DecodeProgress, decode_progress, delivered);

// plugin_dialogs_test.cpp lays this record out by hand as 12 bytes, with reserved at 0, the flags
// at 4 and the level at 8. It does not take those numbers from here, so a change of layout has to
// be made there as well.
static_assert(sizeof(OXV_AddParams) == doc::add_params::kSize);
OXV_CHECK_FIELD(OXV_AddParams, add_params, reserved);
OXV_CHECK_FIELD(OXV_AddParams, add_params, settings_flags);
OXV_CHECK_FIELD(OXV_AddParams, add_params, level);

static_assert(sizeof(OXV_CreateRequest) == doc::create_request::kSize);
OXV_CHECK_FIELD(OXV_CreateRequest, create_request, flags);
OXV_CHECK_FIELD(OXV_CreateRequest, create_request, path);
OXV_CHECK_FIELD(OXV_CreateRequest, create_request, format_code);
OXV_CHECK_FIELD(OXV_CreateRequest, create_request, reserved20);
OXV_CHECK_FIELD(OXV_CreateRequest, create_request, callback);
OXV_CHECK_FIELD(OXV_CreateRequest, create_request, user);

static_assert(sizeof(OXV_AddRequest) == doc::add_request::kSize);
OXV_CHECK_FIELD(OXV_AddRequest, add_request, reserved);
OXV_CHECK_FIELD(OXV_AddRequest, add_request, source_paths);
OXV_CHECK_FIELD(OXV_AddRequest, add_request, entry_names);
OXV_CHECK_FIELD(OXV_AddRequest, add_request, progress);
OXV_CHECK_FIELD(OXV_AddRequest, add_request, user);

static_assert(sizeof(OXV_DeleteRequest) == doc::delete_request::kSize);
OXV_CHECK_FIELD(OXV_DeleteRequest, delete_request, reserved);
OXV_CHECK_FIELD(OXV_DeleteRequest, delete_request, count);
OXV_CHECK_FIELD(OXV_DeleteRequest, delete_request, entries);
OXV_CHECK_FIELD(OXV_DeleteRequest, delete_request, progress);
OXV_CHECK_FIELD(OXV_DeleteRequest, delete_request, user);

// Delete and rename share most field names, but each is held to its own namespace, so the offsets
// of progress and user may differ between the two.
static_assert(sizeof(OXV_RenameRequest) == doc::rename_request::kSize);
OXV_CHECK_FIELD(OXV_RenameRequest, rename_request, reserved);
OXV_CHECK_FIELD(OXV_RenameRequest, rename_request, count);
OXV_CHECK_FIELD(OXV_RenameRequest, rename_request, entries);
OXV_CHECK_FIELD(OXV_RenameRequest, rename_request, new_names);
OXV_CHECK_FIELD(OXV_RenameRequest, rename_request, progress);
OXV_CHECK_FIELD(OXV_RenameRequest, rename_request, user);

// The numbers the documentation gives for the format, flags, requests and
// result codes.
static_assert(OXV_FORMAT_ZIP == 0x0050495A && OXV_ERROR_TEXT_SIZE == 256 && OXV_DECODE_STEP_SIZE == 16384);
static_assert(OXV_ENTRY_DIRECTORY == 0x1 && OXV_ENTRY_ENCRYPTED == 0x100 && OXV_OPEN_CALLBACK_VALID == 0x1);
// The two add flags are separate bits, so a settings value of 0x3 carries both. The settings
// dialog tests set and clear them one at a time.
static_assert(OXV_ADD_SAVE_SETTINGS == 0x1 && OXV_ADD_AES == 0x2 && OXV_RECOVERED_FROM_LOCAL_HEADERS == 0x1);
// The request code and the buffer size belong together: the callback in header_c99.c compares both
// before it writes to the buffer.
static_assert(OXV_REQUEST_ENTRY_PASSWORD == 4 && OXV_ENTRY_PASSWORD_SIZE == 40 && OXV_REQUEST_ADD_PASSWORD == 8 &&
              OXV_ADD_PASSWORD_SIZE == 64);
// plugin_dialogs_test.cpp expects these results as plain numbers, such as -5, -9 and -10, so a
// changed code must be changed there too.
static_assert(OXV_OK == 0 && OXV_E_NO_ENTRY_COUNT == -1 && OXV_E_NOT_AN_ARCHIVE == -2 && OXV_E_BAD_ARGUMENT == -5 &&
              OXV_E_WRONG_PASSWORD == -6 && OXV_E_CANCELLED == -9 && OXV_E_NOT_INITIALISED == -10);
// The codes checked here run from -1000 to -1009 without -1008, which has no assertion.
static_assert(OXV_E_INTERNAL == -1000 && OXV_E_OUT_OF_MEMORY == -1001 && OXV_E_FILE_SYSTEM == -1002 &&
              OXV_E_ARCHIVE_ACCESS == -1003 && OXV_E_CANNOT_CREATE_ARCHIVE == -1004 &&
              OXV_E_ARCHIVE_AMONG_SOURCES == -1005 && OXV_E_CANNOT_ACCESS_SOURCES == -1006 &&
              OXV_E_DISK_FULL == -1007 && OXV_E_CANNOT_WRITE_OUTPUT == -1009);

}  // namespace
