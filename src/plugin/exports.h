// The functions the host finds by name in the DLL. Every one returns a result
// code; none lets an exception escape.
#pragma once

#include <cstdint>

#include "plugin/records.h"

#if defined(_WIN32)
#define OXV_EXPORT extern "C" __declspec(dllexport)
#else
#define OXV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace oxv {
struct ArchiveHandle;
}

OXV_EXPORT int32_t OXV_Init(void* unused);
OXV_EXPORT int32_t OXV_GetPlugInInfo(const oxv::PlugInInfoRecord** out);
OXV_EXPORT int32_t OXV_GetError(int32_t code, char* text);

OXV_EXPORT int32_t OXV_OpenArchive(const oxv::OpenRequest* request, oxv::ArchiveHandle** out);
OXV_EXPORT int32_t OXV_CloseArchive(oxv::ArchiveHandle* handle);
OXV_EXPORT int32_t OXV_GetArchiveInfo(oxv::ArchiveHandle* handle, oxv::ArchiveInfoRecord* out);
