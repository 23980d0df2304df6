// The plug-in's exports as the black-box tests reach them: the DLL loaded by
// path, every function found by its exact export name, and records read by
// byte offset, as a host does (no header of the plug-in is used).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace oxv::test {

struct PlugInExports {
    HMODULE module = nullptr;
    // Frame and listing.
    int32_t (*init)(void*) = nullptr;
    int32_t (*get_plugin_info)(void*) = nullptr;
    int32_t (*get_error)(int32_t, char*) = nullptr;
    int32_t (*open_archive)(void*, void*) = nullptr;
    int32_t (*close_archive)(void*) = nullptr;
    int32_t (*get_archive_info)(void*, void*) = nullptr;
    // Extraction.
    int32_t (*decode_start)(void*, void**, void*, const void*) = nullptr;
    int32_t (*decode_step)(void*, void*) = nullptr;
    int32_t (*decode_stop)(void*) = nullptr;
    int32_t (*decode)(void*, void*, const void*) = nullptr;
    // Updates.
    int32_t (*create_archive)(void*, void*) = nullptr;
    int32_t (*add_files)(void*, void*, void*, void*) = nullptr;
    int32_t (*delete_files)(void*, void*) = nullptr;
    int32_t (*rename_files)(void*, void*) = nullptr;
    // Settings, About and help.
    int32_t (*defaults)(uint32_t, uint32_t*, void*) = nullptr;
    int32_t (*settings)(uint32_t, HWND, void*) = nullptr;
    int32_t (*about)(HWND) = nullptr;
    int32_t (*help)(HWND, int32_t) = nullptr;
};

// Loads the DLL at `path` (a module already loaded from there is shared);
// a missing DLL leaves everything null, a missing export its entry.
inline PlugInExports load_exports(const std::string& path) {
    PlugInExports x;
    x.module = LoadLibraryA(path.c_str());
    if (!x.module) return x;
    auto get = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
            reinterpret_cast<void*>(GetProcAddress(x.module, name)));
    };
    get(x.init, "OXV_Init");
    get(x.get_plugin_info, "OXV_GetPlugInInfo");
    get(x.get_error, "OXV_GetError");
    get(x.open_archive, "OXV_OpenArchive");
    get(x.close_archive, "OXV_CloseArchive");
    get(x.get_archive_info, "OXV_GetArchiveInfo");
    get(x.decode_start, "OXV_FileDecodeStart");
    get(x.decode_step, "OXV_FileDecodeStep");
    get(x.decode_stop, "OXV_FileDecodeStop");
    get(x.decode, "OXV_FileDecode");
    get(x.create_archive, "OXV_CreateArchive");
    get(x.add_files, "OXV_AddFiles");
    get(x.delete_files, "OXV_DeleteFiles");
    get(x.rename_files, "OXV_RenameFiles");
    get(x.defaults, "OXV_GetDefaultAddParams");
    get(x.settings, "OXV_ShowAddParamsDialog");
    get(x.about, "OXV_ShowPlugInDialog");
    get(x.help, "OXV_Help");
    return x;
}

// Little-endian fields of a record at a byte offset.
inline uint32_t u32(const unsigned char* p, size_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
inline uint64_t u64(const unsigned char* p, size_t off) {
    uint64_t v;
    std::memcpy(&v, p + off, 8);
    return v;
}
inline unsigned char* ptr(const unsigned char* p, size_t off) {
    unsigned char* v;
    std::memcpy(&v, p + off, 8);
    return v;
}

}  // namespace oxv::test
