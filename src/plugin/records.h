// Records exchanged with the host, laid out byte for byte as the host reads
// them (8-byte pointers, fixed text fields). Every offset is asserted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxv {

// The format code by which the host names ZIP: the bytes "ZIP" and a zero.
constexpr uint32_t kFormatCodeZip = 0x0050495A;

struct FormatRecord {
    uint32_t kind;             // 31
    uint32_t format_code;      // kFormatCodeZip
    char description[40];      // string 16
    char short_name[8];        // string 17
    const char* extensions;    // "ZIP\0CBZ\0\0"
    char short_name2[8];       // string 18
    uint64_t capabilities;     // 46080
    const char* mime_type;     // "application/zip"
};
static_assert(offsetof(FormatRecord, kind) == 0);
static_assert(offsetof(FormatRecord, format_code) == 4);
static_assert(offsetof(FormatRecord, description) == 8);
static_assert(offsetof(FormatRecord, short_name) == 48);
static_assert(offsetof(FormatRecord, extensions) == 56);
static_assert(offsetof(FormatRecord, short_name2) == 64);
static_assert(offsetof(FormatRecord, capabilities) == 72);
static_assert(offsetof(FormatRecord, mime_type) == 80);
static_assert(sizeof(FormatRecord) == 88);

struct PlugInInfoRecord {
    uint32_t reserved0;        // 0
    uint32_t version;          // 100
    char description[40];      // string 1
    uint32_t reserved48;       // 0
    uint32_t format_count;     // 1
    const FormatRecord* formats;
};
static_assert(offsetof(PlugInInfoRecord, version) == 4);
static_assert(offsetof(PlugInInfoRecord, description) == 8);
static_assert(offsetof(PlugInInfoRecord, reserved48) == 48);
static_assert(offsetof(PlugInInfoRecord, format_count) == 52);
static_assert(offsetof(PlugInInfoRecord, formats) == 56);
static_assert(sizeof(PlugInInfoRecord) == 64);

// Host request callback: (user value, request code, text, buffer size,
// buffer) -> signed answer. Request 4 asks for an entry's password.
using HostRequestCallback = int32_t (*)(void* user, int32_t request, const char* text,
                                        int32_t buffer_size, char* buffer);

struct OpenRequest {
    uint64_t flags;            // bit 0: callback and user are valid
    const char* path;
    HostRequestCallback callback;
    void* user;
};
static_assert(offsetof(OpenRequest, path) == 8);
static_assert(offsetof(OpenRequest, callback) == 16);
static_assert(offsetof(OpenRequest, user) == 24);
static_assert(sizeof(OpenRequest) == 32);
constexpr uint64_t kOpenFlagCallbackValid = 0x1;

constexpr uint32_t kEntryFlagDirectory = 0x1;
constexpr uint32_t kEntryFlagEncrypted = 0x100;

struct EntryRecord {
    uint32_t flags;
    char method[40];
    uint32_t index;            // position in central directory order
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint64_t time;             // Windows file time (UTC), low half first
    char name[260];            // backslash separators
    uint32_t crc32;
    char password[40];
};
static_assert(offsetof(EntryRecord, method) == 4);
static_assert(offsetof(EntryRecord, index) == 44);
static_assert(offsetof(EntryRecord, compressed_size) == 48);
static_assert(offsetof(EntryRecord, uncompressed_size) == 52);
static_assert(offsetof(EntryRecord, time) == 56);
static_assert(offsetof(EntryRecord, name) == 64);
static_assert(offsetof(EntryRecord, crc32) == 324);
static_assert(offsetof(EntryRecord, password) == 328);
static_assert(sizeof(EntryRecord) == 368);

struct ArchiveInfoRecord {
    uint32_t reserved;         // 0
    int32_t count;
    EntryRecord* entries;      // owned by the archive handle
};
static_assert(offsetof(ArchiveInfoRecord, count) == 4);
static_assert(offsetof(ArchiveInfoRecord, entries) == 8);
static_assert(sizeof(ArchiveInfoRecord) == 16);

// What OXV_GetRecoveryInfo tells a host of a listing (an addition to the
// host interface, which hosts that do not know it never call): whether the
// entries were recovered from their local headers because the directory was
// missing or damaged, and how many bytes at the end of the file held no
// whole entry (a download cut short, a lost directory).
struct RecoveryInfoRecord {
    uint32_t flags;            // bit 0: recovered from local headers
    uint32_t reserved;         // 0
    uint64_t unused_bytes;
};
static_assert(offsetof(RecoveryInfoRecord, flags) == 0);
static_assert(offsetof(RecoveryInfoRecord, reserved) == 4);
static_assert(offsetof(RecoveryInfoRecord, unused_bytes) == 8);
static_assert(sizeof(RecoveryInfoRecord) == 16);
constexpr uint32_t kRecoveryFlagFromLocalHeaders = 0x1;

// Extraction progress callback: (user value, bytes delivered so far, the
// entry's uncompressed size) -> 0 asks to stop.
using ExtractProgressCallback = int32_t (*)(void* user, uint32_t delivered, uint32_t total);

struct DecodeRequest {
    uint64_t reserved;         // not read
    const char* output_path;   // exactly one of path and buffer
    unsigned char* output_buffer;
    ExtractProgressCallback progress;
    void* user;
};
static_assert(offsetof(DecodeRequest, output_path) == 8);
static_assert(offsetof(DecodeRequest, output_buffer) == 16);
static_assert(offsetof(DecodeRequest, progress) == 24);
static_assert(offsetof(DecodeRequest, user) == 32);
static_assert(sizeof(DecodeRequest) == 40);

struct DecodeProgress {
    uint32_t reserved;         // not written
    uint32_t delivered;
};
static_assert(offsetof(DecodeProgress, delivered) == 4);
static_assert(sizeof(DecodeProgress) == 8);

// Host request codes.
constexpr int32_t kRequestEntryPassword = 4;
constexpr int32_t kRequestAddPassword = 8;   // a 64-byte buffer, no text

// Compression settings the host keeps and hands to OXV_AddFiles.
struct AddParams {
    uint32_t reserved;         // 0 by default; not read otherwise
    uint32_t settings_flags;   // bit 0: the user wants the settings kept; bit 1: AES-256 for new entries
    int32_t level;             // 0 stores; 1 to 9 is the Deflate level
};
static_assert(offsetof(AddParams, settings_flags) == 4);
static_assert(offsetof(AddParams, level) == 8);
static_assert(sizeof(AddParams) == 12);
constexpr uint32_t kAddParamsSaveSettings = 0x1;
constexpr uint32_t kAddParamsAes = 0x2;

// Host progress callback of updates: (user value, done, total, kind, one
// line of text or null) -> 0 asks to stop.
using HostProgressCallback = int32_t (*)(void* user, uint32_t done, uint32_t total, int32_t kind,
                                         const char* text);

struct CreateRequest {
    uint64_t flags;            // low 32 bits; bit 0: callback and user are valid
    const char* path;
    uint32_t format_code;      // kFormatCodeZip
    uint32_t reserved20;       // not read
    HostRequestCallback callback;
    void* user;
};
static_assert(offsetof(CreateRequest, path) == 8);
static_assert(offsetof(CreateRequest, format_code) == 16);
static_assert(offsetof(CreateRequest, callback) == 24);
static_assert(offsetof(CreateRequest, user) == 32);
static_assert(sizeof(CreateRequest) == 40);

struct AddRequest {
    uint64_t reserved;                // not read
    const char* const* source_paths;  // null-terminated
    const char* const* entry_names;   // parallel to the paths
    HostProgressCallback progress;
    void* user;
};
static_assert(offsetof(AddRequest, source_paths) == 8);
static_assert(offsetof(AddRequest, entry_names) == 16);
static_assert(offsetof(AddRequest, progress) == 24);
static_assert(offsetof(AddRequest, user) == 32);
static_assert(sizeof(AddRequest) == 40);

struct DeleteRequest {
    uint32_t reserved;         // not read
    int32_t count;
    EntryRecord* const* entries;  // their name fields name the entries
    HostProgressCallback progress;  // or null
    void* user;
};
static_assert(offsetof(DeleteRequest, count) == 4);
static_assert(offsetof(DeleteRequest, entries) == 8);
static_assert(offsetof(DeleteRequest, progress) == 16);
static_assert(offsetof(DeleteRequest, user) == 24);
static_assert(sizeof(DeleteRequest) == 32);

struct RenameRequest {
    uint32_t reserved;         // not read
    int32_t count;
    EntryRecord* const* entries;  // current names; overwritten on success
    const char* new_names;     // count texts, one after another
    HostProgressCallback progress;  // or null
    void* user;
};
static_assert(offsetof(RenameRequest, count) == 4);
static_assert(offsetof(RenameRequest, entries) == 8);
static_assert(offsetof(RenameRequest, new_names) == 16);
static_assert(offsetof(RenameRequest, progress) == 24);
static_assert(offsetof(RenameRequest, user) == 32);
static_assert(sizeof(RenameRequest) == 40);

}  // namespace oxv
