// The functions the host finds by name in the DLL. Every one returns a result
// code; none lets an exception escape.
#pragma once

#include <cstdint>

#include "plugin/records.h"

#if defined(_WIN32)
// C linkage switches off C++ name mangling, which a lookup by plain name depends on. It also means
// no two of these functions can share a name.
#define OXV_EXPORT extern "C" __declspec(dllexport)
#else
#define OXV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace oxv {
// Only declared here, so code that includes this header can pass pointers to the handles but
// cannot look inside them.
struct ArchiveHandle;
struct DecodeHandle;
}

// Has to run first: until it has, OXV_GetPlugInInfo and OXV_GetError answer kNotInitialised.
OXV_EXPORT int32_t OXV_Init(void* unused);
OXV_EXPORT int32_t OXV_GetPlugInInfo(const oxv::PlugInInfoRecord** out);
// No buffer size is passed: `text` must have room for the whole message and its terminator.
OXV_EXPORT int32_t OXV_GetError(int32_t code, char* text);

OXV_EXPORT int32_t OXV_OpenArchive(const oxv::OpenRequest* request, oxv::ArchiveHandle** out);
OXV_EXPORT int32_t OXV_CloseArchive(oxv::ArchiveHandle* handle);
OXV_EXPORT int32_t OXV_GetArchiveInfo(oxv::ArchiveHandle* handle, oxv::ArchiveInfoRecord* out);
OXV_EXPORT int32_t OXV_GetRecoveryInfo(oxv::ArchiveHandle* handle, oxv::RecoveryInfoRecord* out);

// On success the handle in `out` must go to OXV_FileDecodeStop, which frees it. Until then
// `archive` must stay open and `entry` must stay in place, since the handle keeps a pointer to the
// archive and, for an encrypted entry, to the record's name.
OXV_EXPORT int32_t OXV_FileDecodeStart(oxv::ArchiveHandle* archive, oxv::DecodeHandle** out,
                                       oxv::EntryRecord* entry, const oxv::DecodeRequest* request);
OXV_EXPORT int32_t OXV_FileDecodeStep(oxv::DecodeHandle* handle, oxv::DecodeProgress* progress);
// Frees the handle whatever it returns, so the handle must not be used again, even after a CRC
// mismatch.
OXV_EXPORT int32_t OXV_FileDecodeStop(oxv::DecodeHandle* handle);
// Runs start, steps and stop in one call, so no decode handle reaches the host.
OXV_EXPORT int32_t OXV_FileDecode(oxv::ArchiveHandle* archive, oxv::EntryRecord* entry,
                                  const oxv::DecodeRequest* request);

OXV_EXPORT int32_t OXV_CreateArchive(const oxv::CreateRequest* request, oxv::ArchiveHandle** out);
OXV_EXPORT int32_t OXV_AddFiles(oxv::ArchiveHandle* handle, const oxv::AddParams* params,
                                const oxv::AddRequest* request, oxv::EntryRecord** added);
OXV_EXPORT int32_t OXV_DeleteFiles(oxv::ArchiveHandle* handle, const oxv::DeleteRequest* request);
OXV_EXPORT int32_t OXV_RenameFiles(oxv::ArchiveHandle* handle, const oxv::RenameRequest* request);

OXV_EXPORT int32_t OXV_GetDefaultAddParams(uint32_t format_code, uint32_t* size, oxv::AddParams* record);
OXV_EXPORT int32_t OXV_ShowAddParamsDialog(uint32_t format_code, void* parent, oxv::AddParams* record);

OXV_EXPORT int32_t OXV_ShowPlugInDialog(void* parent);
OXV_EXPORT int32_t OXV_Help(void* owner, int32_t command);
