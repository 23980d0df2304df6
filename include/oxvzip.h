/* oxvzip.h: everything a host program needs to call oxvzip.dll, the ZIP and
 * CBZ plug-in for 64-bit Windows.
 *
 * C99, usable from C++. The host loads the DLL with LoadLibrary and finds
 * every function by its exact, undecorated name with GetProcAddress; the
 * PFN_OXV_* types below are the types to cast the addresses to. The
 * prototypes are there as well, for a host that links the DLL directly
 * (define OXVZIP_DLLIMPORT to have them marked __declspec(dllimport)).
 *
 * The records are laid out byte for byte as the plug-in reads and writes
 * them: little-endian, 8-byte pointers, texts NUL-terminated in the
 * process's ANSI code page. Every field lies at a multiple of its own size,
 * so no compiler inserts padding and a host's packing setting (#pragma pack,
 * /Zp, -fpack-struct) changes nothing; the checks at the end of each record
 * hold the offsets and sizes to that at compile time.
 *
 * What every export does, which thread may call what, where passwords come
 * from and what an update does to the archive: hosts.md, beside this
 * header in the release package. */
#ifndef OXVZIP_H
#define OXVZIP_H

/* The plug-in version this header describes (the DLL's version resource
 * carries the same numbers). */
#define OXVZIP_VERSION_MAJOR 3
#define OXVZIP_VERSION_MINOR 0
#define OXVZIP_VERSION_PATCH 120
#define OXVZIP_VERSION_BUILD 3
#define OXVZIP_VERSION_STRING "3.0.120.3"

/* The resource compiler reads the version numbers alone. */
#ifndef RC_INVOKED

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define OXV_LAYOUT_CHECK(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define OXV_LAYOUT_CHECK(condition, name) _Static_assert(condition, #name)
#else
/* C99 and C++98 have no static assertion: an array of negative size stops
 * the build. */
#define OXV_LAYOUT_CHECK(condition, name) typedef char oxv_layout_check_##name[(condition) ? 1 : -1]
#endif

/* The records hold 8-byte pointers: only a 64-bit host can load the DLL. */
OXV_LAYOUT_CHECK(sizeof(void*) == 8, pointer_size);

/* ---- Constants ---------------------------------------------------------- */

/* The one format the plug-in serves: the bytes "ZIP" and a zero. */
#define OXV_FORMAT_ZIP 0x0050495Au

/* OXV_GetError's text buffer holds at least this many bytes. */
#define OXV_ERROR_TEXT_SIZE 256

/* The most one OXV_FileDecodeStep delivers. */
#define OXV_DECODE_STEP_SIZE 16384u

/* Open and create request flags: the callback and user value are valid. */
#define OXV_OPEN_CALLBACK_VALID 0x1u

/* Entry record flags. */
#define OXV_ENTRY_DIRECTORY 0x1u   /* a folder */
#define OXV_ENTRY_ENCRYPTED 0x100u /* needs a password */

/* Recovery information flags. */
#define OXV_RECOVERED_FROM_LOCAL_HEADERS 0x1u

/* Add parameters' settings flags. */
#define OXV_ADD_SAVE_SETTINGS 0x1u /* the user wants the settings kept; the plug-in never reads it */
#define OXV_ADD_AES 0x2u           /* new entries get WinZip AES-256 rather than the traditional cipher */

/* The host request callback's requests and the sizes of their buffers. */
#define OXV_REQUEST_ENTRY_PASSWORD 4  /* text: the entry's name */
#define OXV_ENTRY_PASSWORD_SIZE 40    /* all 40 bytes count; no terminator needed */
#define OXV_REQUEST_ADD_PASSWORD 8    /* text: null; once per OXV_AddFiles call */
#define OXV_ADD_PASSWORD_SIZE 64      /* at most 63 bytes and a terminator */

/* The host progress callback's kind: always 1. */
#define OXV_PROGRESS_KIND_UPDATE 1

/* OXV_Help's command: 1 opens the help file's table of contents (2 does
 * the same; any other command answers -10). */
#define OXV_HELP_CONTENTS 1

/* ---- Result codes: 0 success, negative failure ---------------------------- */

#define OXV_OK 0
/* The listing cannot be given (more entries than the signed count holds, or
 * the reader could not be reopened); a format code other than
 * OXV_FORMAT_ZIP; the settings dialog could not be shown. */
#define OXV_E_NO_ENTRY_COUNT (-1)
/* Not a readable ZIP archive (open); a CRC or AES authentication failure
 * at the stop of an extraction. */
#define OXV_E_NOT_AN_ARCHIVE (-2)
/* A required pointer is null (a null parent window of the dialogs
 * included), the archive to open does not exist, or a decode request gives
 * both or neither of path and buffer. */
#define OXV_E_BAD_ARGUMENT (-5)
/* Wrong password: the header check failed, the dialog was cancelled, or
 * the same entry failed just before (no host callback). */
#define OXV_E_WRONG_PASSWORD (-6)
/* Cancelled by a callback or by the user (also the settings dialog's
 * Cancel). */
#define OXV_E_CANCELLED (-9)
/* OXV_Init has not been called; also OXV_GetDefaultAddParams with too
 * little room and OXV_Help with a command other than 1 or 2. */
#define OXV_E_NOT_INITIALISED (-10)
/* The archive cannot be reopened; entry data that is damaged or would take
 * too much memory to decode. */
#define OXV_E_INTERNAL (-1000)
#define OXV_E_OUT_OF_MEMORY (-1001)
#define OXV_E_FILE_SYSTEM (-1002) /* not returned; it has a text */
/* Damaged headers, an unsupported method, overlapping entries, data ending
 * early into memory, any refused or failed update. */
#define OXV_E_ARCHIVE_ACCESS (-1003)
/* The archive or its temporary file cannot be created or opened for
 * writing; also an archive in use (another handle, a decode handle or
 * another program holds it open), which OXV_GetError then names. */
#define OXV_E_CANNOT_CREATE_ARCHIVE (-1004)
#define OXV_E_ARCHIVE_AMONG_SOURCES (-1005) /* the archive is among the files to add */
#define OXV_E_CANNOT_ACCESS_SOURCES (-1006) /* not returned; it has a text */
#define OXV_E_DISK_FULL (-1007)             /* too little free space for the temporary archive */
/* The extracted file cannot be created or written; data ending early into
 * a file. */
#define OXV_E_CANNOT_WRITE_OUTPUT (-1009)

/* ---- Handles -------------------------------------------------------------- */

/* An open archive (OXV_OpenArchive, OXV_CreateArchive), and one extraction
 * (OXV_FileDecodeStart). Both are the plug-in's own; the host only passes
 * them back. */
typedef struct OXV_Archive OXV_Archive;
typedef struct OXV_Decode OXV_Decode;

/* ---- Callbacks ------------------------------------------------------------ */

/* Host request callback of the open and create requests, called with the
 * request's user value. Request 4 (OXV_REQUEST_ENTRY_PASSWORD): a password
 * for the entry named by `text`, into the 40-byte buffer; answer 0 when the
 * buffer holds it, -9 to cancel the extraction, anything else for none.
 * Request 8 (OXV_REQUEST_ADD_PASSWORD): a password for the new entries of
 * one OXV_AddFiles call, into a 64-byte buffer, `text` null; 0 with a
 * non-empty password encrypts them, anything else adds them unencrypted. */
typedef int32_t (*OXV_HostRequestCallback)(void* user, int32_t request, const char* text,
                                           int32_t buffer_size, char* buffer);

/* Extraction progress callback of a decode request, called with its user
 * value: `delivered` of `total`, both in the same units (bytes, or 2^k
 * bytes for an entry of 4 GiB or more). Answer 0 to stop (-9). */
typedef int32_t (*OXV_ExtractProgressCallback)(void* user, uint32_t delivered, uint32_t total);

/* Host progress callback of the add, delete and rename requests, called
 * with the request's user value. `text` is a piece of a line to show, or
 * null for a pure progress report of `done` of `total`; `kind` is always 1.
 * Answer 0 to stop (-9, the archive untouched). */
typedef int32_t (*OXV_HostProgressCallback)(void* user, uint32_t done, uint32_t total, int32_t kind,
                                            const char* text);

/* ---- Records -------------------------------------------------------------- */

/* A format record (88 bytes), owned by the plug-in. The values 31 and 46080
 * are for the host; the plug-in reads none of these fields. */
typedef struct OXV_FormatRecord {
    uint32_t kind;              /* 31 */
    uint32_t format_code;       /* OXV_FORMAT_ZIP */
    char description[40];       /* "ZIP 存档文件" */
    char short_name[8];         /* "ZIP" */
    const char* extensions;     /* "ZIP", NUL, "CBZ", NUL, NUL */
    char short_name2[8];        /* "ZIP" */
    uint64_t capabilities;      /* 46080 */
    const char* mime_type;      /* "application/zip" */
} OXV_FormatRecord;
OXV_LAYOUT_CHECK(offsetof(OXV_FormatRecord, kind) == 0, format_kind);
OXV_LAYOUT_CHECK(offsetof(OXV_FormatRecord, format_code) == 4, format_code);
OXV_LAYOUT_CHECK(offsetof(OXV_FormatRecord, description) == 8, format_description);
OXV_LAYOUT_CHECK(offsetof(OXV_FormatRecord, short_name) == 48, format_short_name);
OXV_LAYOUT_CHECK(offsetof(OXV_FormatRecord, extensions) == 56, format_extensions);
OXV_LAYOUT_CHECK(offsetof(OXV_FormatRecord, short_name2) == 64, format_short_name2);
OXV_LAYOUT_CHECK(offsetof(OXV_FormatRecord, capabilities) == 72, format_capabilities);
OXV_LAYOUT_CHECK(offsetof(OXV_FormatRecord, mime_type) == 80, format_mime_type);
OXV_LAYOUT_CHECK(sizeof(OXV_FormatRecord) == 88, format_size);

/* The information record (64 bytes): OXV_GetPlugInInfo stores a pointer to
 * the plug-in's own record, not a copy. Never change or free it; it stays
 * valid while the DLL is loaded. */
typedef struct OXV_PlugInInfo {
    uint32_t reserved0;         /* 0 */
    uint32_t version;           /* 100 */
    char description[40];       /* "ZIP 编码器/解码器" */
    uint32_t reserved48;        /* 0 */
    uint32_t format_count;      /* 1 */
    const OXV_FormatRecord* formats;
} OXV_PlugInInfo;
OXV_LAYOUT_CHECK(offsetof(OXV_PlugInInfo, reserved0) == 0, info_reserved0);
OXV_LAYOUT_CHECK(offsetof(OXV_PlugInInfo, version) == 4, info_version);
OXV_LAYOUT_CHECK(offsetof(OXV_PlugInInfo, description) == 8, info_description);
OXV_LAYOUT_CHECK(offsetof(OXV_PlugInInfo, reserved48) == 48, info_reserved48);
OXV_LAYOUT_CHECK(offsetof(OXV_PlugInInfo, format_count) == 52, info_format_count);
OXV_LAYOUT_CHECK(offsetof(OXV_PlugInInfo, formats) == 56, info_formats);
OXV_LAYOUT_CHECK(sizeof(OXV_PlugInInfo) == 64, info_size);

/* OXV_OpenArchive's request (32 bytes). */
typedef struct OXV_OpenRequest {
    uint64_t flags;             /* OXV_OPEN_CALLBACK_VALID: callback and user are read */
    const char* path;
    OXV_HostRequestCallback callback;
    void* user;
} OXV_OpenRequest;
OXV_LAYOUT_CHECK(offsetof(OXV_OpenRequest, flags) == 0, open_flags);
OXV_LAYOUT_CHECK(offsetof(OXV_OpenRequest, path) == 8, open_path);
OXV_LAYOUT_CHECK(offsetof(OXV_OpenRequest, callback) == 16, open_callback);
OXV_LAYOUT_CHECK(offsetof(OXV_OpenRequest, user) == 24, open_user);
OXV_LAYOUT_CHECK(sizeof(OXV_OpenRequest) == 32, open_size);

/* One entry of a listing (368 bytes). The plug-in reads it back in
 * extraction, delete and rename: index and name select the entry. */
typedef struct OXV_EntryRecord {
    uint32_t flags;             /* OXV_ENTRY_DIRECTORY, OXV_ENTRY_ENCRYPTED */
    char method[40];            /* "Defl:N", "BZip2", ...; "???" for stored data (formats.md) */
    uint32_t index;             /* position in central directory order */
    uint32_t compressed_size;   /* 0xFFFFFFFF for 4 GiB or more */
    uint32_t uncompressed_size; /* 0xFFFFFFFF for 4 GiB or more */
    uint64_t time;              /* Windows file time, 100 ns since 1601: UTC in a listing,
                                   local time in the records OXV_AddFiles returns */
    char name[260];             /* ANSI, backslash separators */
    uint32_t crc32;             /* 0 for AE-2 entries, which store none */
    char password[40];          /* empty in a listing; the host may fill it */
} OXV_EntryRecord;
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, flags) == 0, entry_flags);
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, method) == 4, entry_method);
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, index) == 44, entry_index);
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, compressed_size) == 48, entry_compressed_size);
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, uncompressed_size) == 52, entry_uncompressed_size);
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, time) == 56, entry_time);
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, name) == 64, entry_name);
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, crc32) == 324, entry_crc32);
OXV_LAYOUT_CHECK(offsetof(OXV_EntryRecord, password) == 328, entry_password);
OXV_LAYOUT_CHECK(sizeof(OXV_EntryRecord) == 368, entry_size);

/* The size fields' mark of an entry of 4 GiB or more. */
#define OXV_SIZE_CLAMPED 0xFFFFFFFFu

/* OXV_GetArchiveInfo's record (16 bytes). */
typedef struct OXV_ArchiveInfo {
    uint32_t reserved;          /* 0 */
    int32_t count;
    OXV_EntryRecord* entries;   /* `count` records one after another, owned by the archive handle */
} OXV_ArchiveInfo;
OXV_LAYOUT_CHECK(offsetof(OXV_ArchiveInfo, reserved) == 0, archive_info_reserved);
OXV_LAYOUT_CHECK(offsetof(OXV_ArchiveInfo, count) == 4, archive_info_count);
OXV_LAYOUT_CHECK(offsetof(OXV_ArchiveInfo, entries) == 8, archive_info_entries);
OXV_LAYOUT_CHECK(sizeof(OXV_ArchiveInfo) == 16, archive_info_size);

/* OXV_GetRecoveryInfo's record (16 bytes): whether the listing was
 * recovered from the entries' local headers because the directory was
 * missing or damaged (a download cut short), and how many bytes at the end
 * of the file held no whole entry. */
typedef struct OXV_RecoveryInfo {
    uint32_t flags;             /* OXV_RECOVERED_FROM_LOCAL_HEADERS */
    uint32_t reserved;          /* 0 */
    uint64_t unused_bytes;      /* 0 when not recovered */
} OXV_RecoveryInfo;
OXV_LAYOUT_CHECK(offsetof(OXV_RecoveryInfo, flags) == 0, recovery_flags);
OXV_LAYOUT_CHECK(offsetof(OXV_RecoveryInfo, reserved) == 4, recovery_reserved);
OXV_LAYOUT_CHECK(offsetof(OXV_RecoveryInfo, unused_bytes) == 8, recovery_unused_bytes);
OXV_LAYOUT_CHECK(sizeof(OXV_RecoveryInfo) == 16, recovery_size);

/* The decode request of OXV_FileDecodeStart and OXV_FileDecode (40 bytes):
 * exactly one of output_path and output_buffer. The buffer holds the
 * record's uncompressed size (an empty entry too needs a non-null buffer);
 * the plug-in never writes past it. */
typedef struct OXV_DecodeRequest {
    uint64_t reserved;          /* not read */
    const char* output_path;    /* the file to create (an existing one is replaced), or null */
    unsigned char* output_buffer;
    OXV_ExtractProgressCallback progress; /* or null */
    void* user;
} OXV_DecodeRequest;
OXV_LAYOUT_CHECK(offsetof(OXV_DecodeRequest, reserved) == 0, decode_reserved);
OXV_LAYOUT_CHECK(offsetof(OXV_DecodeRequest, output_path) == 8, decode_output_path);
OXV_LAYOUT_CHECK(offsetof(OXV_DecodeRequest, output_buffer) == 16, decode_output_buffer);
OXV_LAYOUT_CHECK(offsetof(OXV_DecodeRequest, progress) == 24, decode_progress);
OXV_LAYOUT_CHECK(offsetof(OXV_DecodeRequest, user) == 32, decode_user);
OXV_LAYOUT_CHECK(sizeof(OXV_DecodeRequest) == 40, decode_size);

/* OXV_FileDecodeStep's progress record (8 bytes). `delivered` counts in the
 * progress callback's units: bytes, or 2^k bytes for an entry of 4 GiB or
 * more (the callback's total shows the entry's size in those units). */
typedef struct OXV_DecodeProgress {
    uint32_t reserved;          /* not written */
    uint32_t delivered;
} OXV_DecodeProgress;
OXV_LAYOUT_CHECK(offsetof(OXV_DecodeProgress, reserved) == 0, progress_reserved);
OXV_LAYOUT_CHECK(offsetof(OXV_DecodeProgress, delivered) == 4, progress_delivered);
OXV_LAYOUT_CHECK(sizeof(OXV_DecodeProgress) == 8, progress_size);

/* OXV_CreateArchive's request (40 bytes). */
typedef struct OXV_CreateRequest {
    uint64_t flags;             /* low 32 bits read: OXV_OPEN_CALLBACK_VALID */
    const char* path;
    uint32_t format_code;       /* OXV_FORMAT_ZIP */
    uint32_t reserved20;        /* not read */
    OXV_HostRequestCallback callback;
    void* user;
} OXV_CreateRequest;
OXV_LAYOUT_CHECK(offsetof(OXV_CreateRequest, flags) == 0, create_flags);
OXV_LAYOUT_CHECK(offsetof(OXV_CreateRequest, path) == 8, create_path);
OXV_LAYOUT_CHECK(offsetof(OXV_CreateRequest, format_code) == 16, create_format_code);
OXV_LAYOUT_CHECK(offsetof(OXV_CreateRequest, reserved20) == 20, create_reserved20);
OXV_LAYOUT_CHECK(offsetof(OXV_CreateRequest, callback) == 24, create_callback);
OXV_LAYOUT_CHECK(offsetof(OXV_CreateRequest, user) == 32, create_user);
OXV_LAYOUT_CHECK(sizeof(OXV_CreateRequest) == 40, create_size);

/* Compression settings (12 bytes), kept by the host and handed to
 * OXV_AddFiles; OXV_GetDefaultAddParams gives 0, 0, 6. */
typedef struct OXV_AddParams {
    uint32_t reserved;          /* 0 */
    uint32_t settings_flags;    /* OXV_ADD_SAVE_SETTINGS, OXV_ADD_AES */
    int32_t level;              /* 0 stores; 1 to 9 is the Deflate level */
} OXV_AddParams;
OXV_LAYOUT_CHECK(offsetof(OXV_AddParams, reserved) == 0, add_params_reserved);
OXV_LAYOUT_CHECK(offsetof(OXV_AddParams, settings_flags) == 4, add_params_settings_flags);
OXV_LAYOUT_CHECK(offsetof(OXV_AddParams, level) == 8, add_params_level);
OXV_LAYOUT_CHECK(sizeof(OXV_AddParams) == 12, add_params_size);

/* OXV_AddFiles' request (40 bytes). */
typedef struct OXV_AddRequest {
    uint64_t reserved;                /* not read */
    const char* const* source_paths;  /* null-terminated array */
    const char* const* entry_names;   /* parallel to the paths */
    OXV_HostProgressCallback progress;
    void* user;
} OXV_AddRequest;
OXV_LAYOUT_CHECK(offsetof(OXV_AddRequest, reserved) == 0, add_reserved);
OXV_LAYOUT_CHECK(offsetof(OXV_AddRequest, source_paths) == 8, add_source_paths);
OXV_LAYOUT_CHECK(offsetof(OXV_AddRequest, entry_names) == 16, add_entry_names);
OXV_LAYOUT_CHECK(offsetof(OXV_AddRequest, progress) == 24, add_progress);
OXV_LAYOUT_CHECK(offsetof(OXV_AddRequest, user) == 32, add_user);
OXV_LAYOUT_CHECK(sizeof(OXV_AddRequest) == 40, add_size);

/* OXV_DeleteFiles' request (32 bytes). */
typedef struct OXV_DeleteRequest {
    uint32_t reserved;                /* not read */
    int32_t count;
    OXV_EntryRecord* const* entries;  /* `count` pointers to records of the listing */
    OXV_HostProgressCallback progress; /* or null */
    void* user;
} OXV_DeleteRequest;
OXV_LAYOUT_CHECK(offsetof(OXV_DeleteRequest, reserved) == 0, delete_reserved);
OXV_LAYOUT_CHECK(offsetof(OXV_DeleteRequest, count) == 4, delete_count);
OXV_LAYOUT_CHECK(offsetof(OXV_DeleteRequest, entries) == 8, delete_entries);
OXV_LAYOUT_CHECK(offsetof(OXV_DeleteRequest, progress) == 16, delete_progress);
OXV_LAYOUT_CHECK(offsetof(OXV_DeleteRequest, user) == 24, delete_user);
OXV_LAYOUT_CHECK(sizeof(OXV_DeleteRequest) == 32, delete_size);

/* OXV_RenameFiles' request (40 bytes). */
typedef struct OXV_RenameRequest {
    uint32_t reserved;                /* not read */
    int32_t count;
    OXV_EntryRecord* const* entries;  /* their names are overwritten on success */
    const char* new_names;            /* `count` NUL-terminated texts one after another */
    OXV_HostProgressCallback progress; /* or null */
    void* user;
} OXV_RenameRequest;
OXV_LAYOUT_CHECK(offsetof(OXV_RenameRequest, reserved) == 0, rename_reserved);
OXV_LAYOUT_CHECK(offsetof(OXV_RenameRequest, count) == 4, rename_count);
OXV_LAYOUT_CHECK(offsetof(OXV_RenameRequest, entries) == 8, rename_entries);
OXV_LAYOUT_CHECK(offsetof(OXV_RenameRequest, new_names) == 16, rename_new_names);
OXV_LAYOUT_CHECK(offsetof(OXV_RenameRequest, progress) == 24, rename_progress);
OXV_LAYOUT_CHECK(offsetof(OXV_RenameRequest, user) == 32, rename_user);
OXV_LAYOUT_CHECK(sizeof(OXV_RenameRequest) == 40, rename_size);

/* ---- Exports -------------------------------------------------------------- */

/* The types to cast GetProcAddress's answers to. Window parameters are
 * HWNDs, passed as void* so that this header needs no <windows.h>. */
typedef int32_t (*PFN_OXV_Init)(void* unused);
typedef int32_t (*PFN_OXV_GetPlugInInfo)(const OXV_PlugInInfo** out);
typedef int32_t (*PFN_OXV_GetError)(int32_t code, char* text);
typedef int32_t (*PFN_OXV_OpenArchive)(const OXV_OpenRequest* request, OXV_Archive** out);
typedef int32_t (*PFN_OXV_CloseArchive)(OXV_Archive* archive);
typedef int32_t (*PFN_OXV_GetArchiveInfo)(OXV_Archive* archive, OXV_ArchiveInfo* out);
/* Optional: a plug-in without it lists archives from their directory only. */
typedef int32_t (*PFN_OXV_GetRecoveryInfo)(OXV_Archive* archive, OXV_RecoveryInfo* out);
typedef int32_t (*PFN_OXV_FileDecodeStart)(OXV_Archive* archive, OXV_Decode** out, OXV_EntryRecord* entry,
                                           const OXV_DecodeRequest* request);
typedef int32_t (*PFN_OXV_FileDecodeStep)(OXV_Decode* decode, OXV_DecodeProgress* progress);
typedef int32_t (*PFN_OXV_FileDecodeStop)(OXV_Decode* decode);
typedef int32_t (*PFN_OXV_FileDecode)(OXV_Archive* archive, OXV_EntryRecord* entry,
                                      const OXV_DecodeRequest* request);
typedef int32_t (*PFN_OXV_CreateArchive)(const OXV_CreateRequest* request, OXV_Archive** out);
typedef int32_t (*PFN_OXV_AddFiles)(OXV_Archive* archive, const OXV_AddParams* params,
                                    const OXV_AddRequest* request, OXV_EntryRecord** added);
typedef int32_t (*PFN_OXV_DeleteFiles)(OXV_Archive* archive, const OXV_DeleteRequest* request);
typedef int32_t (*PFN_OXV_RenameFiles)(OXV_Archive* archive, const OXV_RenameRequest* request);
typedef int32_t (*PFN_OXV_GetDefaultAddParams)(uint32_t format_code, uint32_t* size, OXV_AddParams* record);
typedef int32_t (*PFN_OXV_ShowAddParamsDialog)(uint32_t format_code, void* parent, OXV_AddParams* record);
typedef int32_t (*PFN_OXV_ShowPlugInDialog)(void* parent);
typedef int32_t (*PFN_OXV_Help)(void* owner, int32_t command);

/* The prototypes, for a host that links the DLL rather than loading it.
 * The plug-in itself declares its exports with types of its own and
 * defines OXVZIP_NO_PROTOTYPES. */
#ifndef OXVZIP_NO_PROTOTYPES
#if defined(OXVZIP_DLLIMPORT) && defined(_WIN32)
#define OXVZIP_API __declspec(dllimport)
#else
#define OXVZIP_API
#endif
OXVZIP_API int32_t OXV_Init(void* unused);
OXVZIP_API int32_t OXV_GetPlugInInfo(const OXV_PlugInInfo** out);
OXVZIP_API int32_t OXV_GetError(int32_t code, char* text);
OXVZIP_API int32_t OXV_OpenArchive(const OXV_OpenRequest* request, OXV_Archive** out);
OXVZIP_API int32_t OXV_CloseArchive(OXV_Archive* archive);
OXVZIP_API int32_t OXV_GetArchiveInfo(OXV_Archive* archive, OXV_ArchiveInfo* out);
OXVZIP_API int32_t OXV_GetRecoveryInfo(OXV_Archive* archive, OXV_RecoveryInfo* out);
OXVZIP_API int32_t OXV_FileDecodeStart(OXV_Archive* archive, OXV_Decode** out, OXV_EntryRecord* entry,
                                       const OXV_DecodeRequest* request);
OXVZIP_API int32_t OXV_FileDecodeStep(OXV_Decode* decode, OXV_DecodeProgress* progress);
OXVZIP_API int32_t OXV_FileDecodeStop(OXV_Decode* decode);
OXVZIP_API int32_t OXV_FileDecode(OXV_Archive* archive, OXV_EntryRecord* entry, const OXV_DecodeRequest* request);
OXVZIP_API int32_t OXV_CreateArchive(const OXV_CreateRequest* request, OXV_Archive** out);
OXVZIP_API int32_t OXV_AddFiles(OXV_Archive* archive, const OXV_AddParams* params, const OXV_AddRequest* request,
                                OXV_EntryRecord** added);
OXVZIP_API int32_t OXV_DeleteFiles(OXV_Archive* archive, const OXV_DeleteRequest* request);
OXVZIP_API int32_t OXV_RenameFiles(OXV_Archive* archive, const OXV_RenameRequest* request);
OXVZIP_API int32_t OXV_GetDefaultAddParams(uint32_t format_code, uint32_t* size, OXV_AddParams* record);
OXVZIP_API int32_t OXV_ShowAddParamsDialog(uint32_t format_code, void* parent, OXV_AddParams* record);
OXVZIP_API int32_t OXV_ShowPlugInDialog(void* parent);
OXVZIP_API int32_t OXV_Help(void* owner, int32_t command);
#endif /* OXVZIP_NO_PROTOTYPES */

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */
#endif /* OXVZIP_H */
