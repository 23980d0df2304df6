// The records that cross between a host and the plug-in, as a host lays them
// out: byte offsets into plain buffers, with 8-byte pointer fields, read and
// written with memcpy (the buffers carry no alignment promise). A host's
// author needs nothing of the plug-in's own sources to call it; this file is
// the whole of what the reference host knows about the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace oxvhost {

// The one format the plug-in serves: the bytes "ZIP" and a zero byte.
constexpr uint32_t kZipFormat = 0x0050495A;

// OXV_GetPlugInInfo: the plug-in record and its format records.
namespace plugin_info {
constexpr size_t kWord0 = 0;
constexpr size_t kWord4 = 4;
constexpr size_t kDescription = 8;
constexpr size_t kDescriptionSize = 40;
constexpr size_t kWord48 = 48;
constexpr size_t kFormatCount = 52;
constexpr size_t kFormats = 56;  // pointer to the first format record
}  // namespace plugin_info
namespace format_info {
constexpr size_t kSize = 88;
constexpr size_t kWord0 = 0;
constexpr size_t kCode = 4;
constexpr size_t kDescription = 8;
constexpr size_t kDescriptionSize = 40;
constexpr size_t kName = 48;
constexpr size_t kExtensions = 56;  // pointer: NUL-terminated strings, then an empty one
constexpr size_t kShortName = 64;
constexpr size_t kNameSize = 8;     // of both names
constexpr size_t kValue72 = 72;     // u64
constexpr size_t kMimeType = 80;    // pointer
}  // namespace format_info

// OXV_OpenArchive's request.
namespace open_request {
constexpr size_t kSize = 32;
constexpr size_t kFlags = 0;  // u64; bit 0: callback and user value are valid
constexpr size_t kPath = 8;
constexpr size_t kCallback = 16;  // host request callback
constexpr size_t kUser = 24;
}  // namespace open_request

// OXV_GetArchiveInfo's record.
namespace archive_info {
constexpr size_t kSize = 16;
constexpr size_t kCount = 4;    // signed
constexpr size_t kEntries = 8;  // pointer to `count` entry records
}  // namespace archive_info

// OXV_GetRecoveryInfo's record: how the listing came about. The export is
// optional; a plug-in without it lists archives from their directory only.
namespace recovery_info {
constexpr size_t kSize = 16;
constexpr size_t kFlags = 0;       // bit 0: listed from the entries' local headers
constexpr size_t kUnusedTail = 8;  // 64 bits: bytes at the end of the file in no whole entry
constexpr uint32_t kRecovered = 1;
}  // namespace recovery_info

// One entry of a listing; the plug-in reads it back in extraction and updates.
namespace entry_record {
constexpr size_t kSize = 368;
constexpr size_t kFlags = 0;  // see below
constexpr size_t kMethod = 4;  // char[40]
constexpr size_t kMethodSize = 40;
constexpr size_t kIndex = 44;
constexpr size_t kCompressedSize = 48;
constexpr size_t kUncompressedSize = 52;
constexpr size_t kFileTime = 56;  // u64, a Windows file time in UTC
constexpr size_t kName = 64;      // char[260], backslash separators
constexpr size_t kNameSize = 260;
constexpr size_t kCrc = 324;
constexpr size_t kPassword = 328;  // char[40]
constexpr uint32_t kDirectory = 0x1;
constexpr uint32_t kEncrypted = 0x100;
}  // namespace entry_record

// The 12 bytes of a traditionally encrypted entry's header, counted in its
// compressed size.
constexpr uint32_t kEncryptionHeaderSize = 12;

// OXV_FileDecodeStart / OXV_FileDecode: into a file or a memory buffer.
namespace decode_request {
constexpr size_t kSize = 40;
constexpr size_t kPath = 8;
constexpr size_t kBuffer = 16;
constexpr size_t kCallback = 24;  // extraction progress callback
constexpr size_t kUser = 32;
}  // namespace decode_request
// OXV_FileDecodeStep's progress record.
namespace decode_progress {
constexpr size_t kSize = 8;
constexpr size_t kDelivered = 4;
}  // namespace decode_progress
// The most one decode step delivers.
constexpr uint32_t kDecodeStepSize = 16384;

// OXV_CreateArchive's request.
namespace create_request {
constexpr size_t kSize = 40;
constexpr size_t kPath = 8;
constexpr size_t kFormat = 16;
}  // namespace create_request

// OXV_GetDefaultAddParams / OXV_ShowAddParamsDialog / OXV_AddFiles.
namespace add_params {
constexpr size_t kSize = 12;
constexpr size_t kReserved = 0;
constexpr size_t kSettings = 4;  // bit 0: keep the settings; bit 1: AES-256 for new entries
constexpr size_t kLevel = 8;     // signed, 0 stores
constexpr uint32_t kSaveSettings = 0x1;
constexpr uint32_t kAes = 0x2;
}  // namespace add_params
namespace add_request {
constexpr size_t kSize = 40;
constexpr size_t kPaths = 8;  // null-terminated array of source paths
constexpr size_t kNames = 16;  // parallel array of entry names
constexpr size_t kCallback = 24;  // host progress callback
constexpr size_t kUser = 32;
}  // namespace add_request

// OXV_DeleteFiles and OXV_RenameFiles: a count and entry records, and for a
// rename the new names one after another in one buffer.
namespace delete_request {
constexpr size_t kSize = 32;
constexpr size_t kCount = 4;
constexpr size_t kRecords = 8;
constexpr size_t kCallback = 16;
constexpr size_t kUser = 24;
}  // namespace delete_request
namespace rename_request {
constexpr size_t kSize = 40;
constexpr size_t kCount = 4;
constexpr size_t kRecords = 8;
constexpr size_t kNewNames = 16;
constexpr size_t kCallback = 24;
constexpr size_t kUser = 32;
}  // namespace rename_request

// The host request callback's requests.
constexpr int32_t kRequestEntryPassword = 4;  // a password for an entry, 40-byte buffer
constexpr int32_t kRequestAddPassword = 8;    // a password for new entries, 64-byte buffer

using HostRequestFn = int32_t (*)(void* user, int32_t request, const char* text, int32_t size, char* buffer);
// Answers 0 to stop the extraction.
using DecodeProgressFn = int32_t (*)(void* user, uint32_t delivered, uint32_t total);
// Answers 0 to stop the update; `text` is a line to show, or null with the counts.
using UpdateProgressFn = int32_t (*)(void* user, uint32_t done, uint32_t total, int32_t kind, const char* text);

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
