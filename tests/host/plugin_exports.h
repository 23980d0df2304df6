// The plug-in's exports as the black-box tests reach them: the DLL loaded by
// path, every function found by its exact export name, and records read by
// byte offset, as a host does (no header of the plug-in is used, nor the
// public one: the layouts below are the tests' own reading of docs/hosts.md).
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

// The records as docs/hosts.md lays them out, transcribed here on their own
// (offset and size of each field, and the record's size), so that the public
// header is checked against the documentation rather than against itself
// (header_layout.cpp).
namespace documented {
struct Field {
    size_t offset, size;
};
namespace plugin_info {
constexpr size_t kSize = 64;
constexpr Field reserved0{0, 4}, version{4, 4}, description{8, 40}, reserved48{48, 4}, format_count{52, 4},
    formats{56, 8};
}  // namespace plugin_info
namespace format_record {
constexpr size_t kSize = 88;
constexpr Field kind{0, 4}, format_code{4, 4}, description{8, 40}, short_name{48, 8}, extensions{56, 8},
    short_name2{64, 8}, capabilities{72, 8}, mime_type{80, 8};
}  // namespace format_record
namespace open_request {
constexpr size_t kSize = 32;
constexpr Field flags{0, 8}, path{8, 8}, callback{16, 8}, user{24, 8};
}  // namespace open_request
namespace archive_info {
constexpr size_t kSize = 16;
constexpr Field reserved{0, 4}, count{4, 4}, entries{8, 8};
}  // namespace archive_info
namespace recovery_info {
constexpr size_t kSize = 16;
constexpr Field flags{0, 4}, reserved{4, 4}, unused_bytes{8, 8};
}  // namespace recovery_info
namespace entry_record {
constexpr size_t kSize = 368;
constexpr Field flags{0, 4}, method{4, 40}, index{44, 4}, compressed_size{48, 4}, uncompressed_size{52, 4},
    time{56, 8}, name{64, 260}, crc32{324, 4}, password{328, 40};
}  // namespace entry_record
namespace decode_request {
constexpr size_t kSize = 40;
constexpr Field reserved{0, 8}, output_path{8, 8}, output_buffer{16, 8}, progress{24, 8}, user{32, 8};
}  // namespace decode_request
namespace decode_progress {
constexpr size_t kSize = 8;
constexpr Field reserved{0, 4}, delivered{4, 4};
}  // namespace decode_progress
namespace add_params {
constexpr size_t kSize = 12;
constexpr Field reserved{0, 4}, settings_flags{4, 4}, level{8, 4};
}  // namespace add_params
namespace create_request {
constexpr size_t kSize = 40;
constexpr Field flags{0, 8}, path{8, 8}, format_code{16, 4}, reserved20{20, 4}, callback{24, 8}, user{32, 8};
}  // namespace create_request
namespace add_request {
constexpr size_t kSize = 40;
constexpr Field reserved{0, 8}, source_paths{8, 8}, entry_names{16, 8}, progress{24, 8}, user{32, 8};
}  // namespace add_request
namespace delete_request {
constexpr size_t kSize = 32;
constexpr Field reserved{0, 4}, count{4, 4}, entries{8, 8}, progress{16, 8}, user{24, 8};
}  // namespace delete_request
namespace rename_request {
constexpr size_t kSize = 40;
constexpr Field reserved{0, 4}, count{4, 4}, entries{8, 8}, new_names{16, 8}, progress{24, 8}, user{32, 8};
}  // namespace rename_request
}  // namespace documented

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
