// Records exchanged with the host, by the names the plug-in uses for them.
// The layouts are the public header's (include/oxvzip.h), where every offset
// and size is checked at compile time, so that what hosts build against and
// what the plug-in fills cannot drift apart. The plug-in declares its
// exports itself (plugin/exports.h), with its own handle types, and so takes
// the header's records without its prototypes.
#pragma once

#include <cstdint>

#define OXVZIP_NO_PROTOTYPES
#include "oxvzip.h"

namespace oxv {

// The format code by which the host names ZIP: the bytes "ZIP" and a zero.
constexpr uint32_t kFormatCodeZip = OXV_FORMAT_ZIP;

using FormatRecord = ::OXV_FormatRecord;
using PlugInInfoRecord = ::OXV_PlugInInfo;

// Host request callback: (user value, request code, text, buffer size,
// buffer) -> signed answer.
using HostRequestCallback = ::OXV_HostRequestCallback;
using OpenRequest = ::OXV_OpenRequest;
constexpr uint64_t kOpenFlagCallbackValid = OXV_OPEN_CALLBACK_VALID;

constexpr uint32_t kEntryFlagDirectory = OXV_ENTRY_DIRECTORY;
constexpr uint32_t kEntryFlagEncrypted = OXV_ENTRY_ENCRYPTED;
using EntryRecord = ::OXV_EntryRecord;
using ArchiveInfoRecord = ::OXV_ArchiveInfo;

// What OXV_GetRecoveryInfo tells a host of a listing (an addition to the
// host interface, which hosts that do not know it never call).
using RecoveryInfoRecord = ::OXV_RecoveryInfo;
constexpr uint32_t kRecoveryFlagFromLocalHeaders = OXV_RECOVERED_FROM_LOCAL_HEADERS;

// Extraction progress callback: (user value, delivered so far, total) -> 0
// asks to stop.
using ExtractProgressCallback = ::OXV_ExtractProgressCallback;
using DecodeRequest = ::OXV_DecodeRequest;
using DecodeProgress = ::OXV_DecodeProgress;

// Host request codes.
constexpr int32_t kRequestEntryPassword = OXV_REQUEST_ENTRY_PASSWORD;
constexpr int32_t kRequestAddPassword = OXV_REQUEST_ADD_PASSWORD;  // a 64-byte buffer, no text
static_assert(sizeof(EntryRecord::password) == OXV_ENTRY_PASSWORD_SIZE);

// Compression settings the host keeps and hands to OXV_AddFiles.
using AddParams = ::OXV_AddParams;
constexpr uint32_t kAddParamsSaveSettings = OXV_ADD_SAVE_SETTINGS;
constexpr uint32_t kAddParamsAes = OXV_ADD_AES;

// Host progress callback of updates: (user value, done, total, kind, a
// piece of a line or null) -> 0 asks to stop.
using HostProgressCallback = ::OXV_HostProgressCallback;
using CreateRequest = ::OXV_CreateRequest;
using AddRequest = ::OXV_AddRequest;
using DeleteRequest = ::OXV_DeleteRequest;
using RenameRequest = ::OXV_RenameRequest;

}  // namespace oxv
