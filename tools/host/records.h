// The records that cross between a host and the plug-in, as a host lays them
// out: byte offsets into plain buffers, with 8-byte pointer fields, read and
// written with memcpy (the buffers carry no alignment promise). The offsets
// and sizes are taken from the public header, include/oxvzip.h, the one file
// a host's author builds against: the reference host needs nothing of the
// plug-in's own sources to call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "oxvzip.h"

namespace oxvhost {

// The one format the plug-in serves: the bytes "ZIP" and a zero byte.
constexpr uint32_t kZipFormat = OXV_FORMAT_ZIP;

// OXV_GetPlugInInfo: the plug-in record and its format records.
namespace plugin_info {
constexpr size_t kWord0 = offsetof(OXV_PlugInInfo, reserved0);
constexpr size_t kWord4 = offsetof(OXV_PlugInInfo, version);
constexpr size_t kDescription = offsetof(OXV_PlugInInfo, description);
constexpr size_t kDescriptionSize = sizeof(OXV_PlugInInfo::description);
constexpr size_t kWord48 = offsetof(OXV_PlugInInfo, reserved48);
constexpr size_t kFormatCount = offsetof(OXV_PlugInInfo, format_count);
constexpr size_t kFormats = offsetof(OXV_PlugInInfo, formats);  // pointer to the first format record
}  // namespace plugin_info
namespace format_info {
constexpr size_t kSize = sizeof(OXV_FormatRecord);
constexpr size_t kWord0 = offsetof(OXV_FormatRecord, kind);
constexpr size_t kCode = offsetof(OXV_FormatRecord, format_code);
constexpr size_t kDescription = offsetof(OXV_FormatRecord, description);
constexpr size_t kDescriptionSize = sizeof(OXV_FormatRecord::description);
constexpr size_t kName = offsetof(OXV_FormatRecord, short_name);
constexpr size_t kExtensions = offsetof(OXV_FormatRecord, extensions);  // NUL-terminated strings, then an empty one
constexpr size_t kShortName = offsetof(OXV_FormatRecord, short_name2);
constexpr size_t kNameSize = sizeof(OXV_FormatRecord::short_name);  // of both names
constexpr size_t kValue72 = offsetof(OXV_FormatRecord, capabilities);     // u64
constexpr size_t kMimeType = offsetof(OXV_FormatRecord, mime_type);       // pointer
}  // namespace format_info

// OXV_OpenArchive's request.
namespace open_request {
constexpr size_t kSize = sizeof(OXV_OpenRequest);
constexpr size_t kFlags = offsetof(OXV_OpenRequest, flags);  // u64; bit 0: callback and user value are valid
constexpr size_t kPath = offsetof(OXV_OpenRequest, path);
constexpr size_t kCallback = offsetof(OXV_OpenRequest, callback);  // host request callback
constexpr size_t kUser = offsetof(OXV_OpenRequest, user);
}  // namespace open_request

// OXV_GetArchiveInfo's record.
namespace archive_info {
constexpr size_t kSize = sizeof(OXV_ArchiveInfo);
constexpr size_t kCount = offsetof(OXV_ArchiveInfo, count);      // signed
constexpr size_t kEntries = offsetof(OXV_ArchiveInfo, entries);  // pointer to `count` entry records
}  // namespace archive_info

// OXV_GetRecoveryInfo's record: how the listing came about. The export is
// optional; a plug-in without it lists archives from their directory only.
namespace recovery_info {
constexpr size_t kSize = sizeof(OXV_RecoveryInfo);
constexpr size_t kFlags = offsetof(OXV_RecoveryInfo, flags);  // bit 0: listed from the entries' local headers
constexpr size_t kUnusedTail = offsetof(OXV_RecoveryInfo, unused_bytes);  // bytes at the end in no whole entry
constexpr uint32_t kRecovered = OXV_RECOVERED_FROM_LOCAL_HEADERS;
}  // namespace recovery_info

// One entry of a listing; the plug-in reads it back in extraction and updates.
namespace entry_record {
constexpr size_t kSize = sizeof(OXV_EntryRecord);
constexpr size_t kFlags = offsetof(OXV_EntryRecord, flags);  // see below
constexpr size_t kMethod = offsetof(OXV_EntryRecord, method);
constexpr size_t kMethodSize = sizeof(OXV_EntryRecord::method);
constexpr size_t kIndex = offsetof(OXV_EntryRecord, index);
constexpr size_t kCompressedSize = offsetof(OXV_EntryRecord, compressed_size);
constexpr size_t kUncompressedSize = offsetof(OXV_EntryRecord, uncompressed_size);
constexpr size_t kFileTime = offsetof(OXV_EntryRecord, time);  // u64, a Windows file time in UTC
constexpr size_t kName = offsetof(OXV_EntryRecord, name);      // backslash separators
constexpr size_t kNameSize = sizeof(OXV_EntryRecord::name);
constexpr size_t kCrc = offsetof(OXV_EntryRecord, crc32);
constexpr size_t kPassword = offsetof(OXV_EntryRecord, password);
constexpr uint32_t kDirectory = OXV_ENTRY_DIRECTORY;
constexpr uint32_t kEncrypted = OXV_ENTRY_ENCRYPTED;
}  // namespace entry_record

// The 12 bytes of a traditionally encrypted entry's header, counted in its
// compressed size.
constexpr uint32_t kEncryptionHeaderSize = 12;

// OXV_FileDecodeStart / OXV_FileDecode: into a file or a memory buffer.
namespace decode_request {
constexpr size_t kSize = sizeof(OXV_DecodeRequest);
constexpr size_t kPath = offsetof(OXV_DecodeRequest, output_path);
constexpr size_t kBuffer = offsetof(OXV_DecodeRequest, output_buffer);
constexpr size_t kCallback = offsetof(OXV_DecodeRequest, progress);  // extraction progress callback
constexpr size_t kUser = offsetof(OXV_DecodeRequest, user);
}  // namespace decode_request
// OXV_FileDecodeStep's progress record.
namespace decode_progress {
constexpr size_t kSize = sizeof(OXV_DecodeProgress);
constexpr size_t kDelivered = offsetof(OXV_DecodeProgress, delivered);
}  // namespace decode_progress
// The most one decode step delivers.
constexpr uint32_t kDecodeStepSize = OXV_DECODE_STEP_SIZE;

// OXV_CreateArchive's request.
namespace create_request {
constexpr size_t kSize = sizeof(OXV_CreateRequest);
constexpr size_t kPath = offsetof(OXV_CreateRequest, path);
constexpr size_t kFormat = offsetof(OXV_CreateRequest, format_code);
}  // namespace create_request

// OXV_GetDefaultAddParams / OXV_ShowAddParamsDialog / OXV_AddFiles.
namespace add_params {
constexpr size_t kSize = sizeof(OXV_AddParams);
constexpr size_t kReserved = offsetof(OXV_AddParams, reserved);
constexpr size_t kSettings = offsetof(OXV_AddParams, settings_flags);  // bit 0: keep the settings; bit 1: AES-256
constexpr size_t kLevel = offsetof(OXV_AddParams, level);              // signed, 0 stores
constexpr uint32_t kSaveSettings = OXV_ADD_SAVE_SETTINGS;
constexpr uint32_t kAes = OXV_ADD_AES;
}  // namespace add_params
namespace add_request {
constexpr size_t kSize = sizeof(OXV_AddRequest);
constexpr size_t kPaths = offsetof(OXV_AddRequest, source_paths);  // null-terminated array of source paths
constexpr size_t kNames = offsetof(OXV_AddRequest, entry_names);   // parallel array of entry names
constexpr size_t kCallback = offsetof(OXV_AddRequest, progress);   // host progress callback
constexpr size_t kUser = offsetof(OXV_AddRequest, user);
}  // namespace add_request

// OXV_DeleteFiles and OXV_RenameFiles: a count and entry records, and for a
// rename the new names one after another in one buffer.
namespace delete_request {
constexpr size_t kSize = sizeof(OXV_DeleteRequest);
constexpr size_t kCount = offsetof(OXV_DeleteRequest, count);
constexpr size_t kRecords = offsetof(OXV_DeleteRequest, entries);
constexpr size_t kCallback = offsetof(OXV_DeleteRequest, progress);
constexpr size_t kUser = offsetof(OXV_DeleteRequest, user);
}  // namespace delete_request
namespace rename_request {
constexpr size_t kSize = sizeof(OXV_RenameRequest);
constexpr size_t kCount = offsetof(OXV_RenameRequest, count);
constexpr size_t kRecords = offsetof(OXV_RenameRequest, entries);
constexpr size_t kNewNames = offsetof(OXV_RenameRequest, new_names);
constexpr size_t kCallback = offsetof(OXV_RenameRequest, progress);
constexpr size_t kUser = offsetof(OXV_RenameRequest, user);
}  // namespace rename_request


// The host request callback's requests.
constexpr int32_t kRequestEntryPassword = OXV_REQUEST_ENTRY_PASSWORD;  // a password for an entry, 40-byte buffer
constexpr int32_t kRequestAddPassword = OXV_REQUEST_ADD_PASSWORD;      // a password for new entries, 64-byte buffer

using HostRequestFn = OXV_HostRequestCallback;
// Answers 0 to stop the extraction.
using DecodeProgressFn = OXV_ExtractProgressCallback;
// Answers 0 to stop the update; `text` is a line to show, or null with the counts.
using UpdateProgressFn = OXV_HostProgressCallback;

inline uint32_t u32_at(const unsigned char* record, size_t offset) {
    uint32_t v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}
inline uint64_t u64_at(const unsigned char* record, size_t offset) {
    uint64_t v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}
inline const unsigned char* ptr_at(const unsigned char* record, size_t offset) {
    const unsigned char* v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}
// A text field of fixed size, up to its terminator (or the field's end).
inline std::string text_at(const unsigned char* record, size_t offset, size_t size) {
    const char* s = reinterpret_cast<const char*>(record + offset);
    return std::string(s, strnlen(s, size));
}
// Stores a field of its own width: a 32- or 64-bit number or a pointer.
template <typename T>
void put(unsigned char* record, size_t offset, const T& value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "record fields are 4 or 8 bytes wide");
    std::memcpy(record + offset, &value, sizeof value);
}

// The name and flags of an entry record.
inline std::string entry_name(const unsigned char* entry) {
    return text_at(entry, entry_record::kName, entry_record::kNameSize);
}
inline bool is_directory(const unsigned char* entry) {
    return (u32_at(entry, entry_record::kFlags) & entry_record::kDirectory) != 0;
}

}  // namespace oxvhost
