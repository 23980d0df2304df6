// Win32 implementation of the platform layer: ANSI file APIs, so paths are in
// the process's code page exactly as the host passes them.
#include "platform/platform.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

namespace oxv::platform {

namespace {
HINSTANCE g_instance = nullptr;
HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

File File::open_read(const char* path, bool allow_writers) {
    DWORD share = FILE_SHARE_READ | (allow_writers ? FILE_SHARE_WRITE : 0);
    HANDLE h = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return File();
    return File(reinterpret_cast<intptr_t>(h));
}

File File::create_always(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return File();
    return File(reinterpret_cast<intptr_t>(h));
}

uint32_t File::read(void* buffer, uint32_t size) {
    DWORD done = 0;
    if (!valid() || !ReadFile(as_handle(handle_), buffer, size, &done, nullptr)) return 0;
    return done;
}

uint32_t File::write(const void* buffer, uint32_t size) {
    DWORD done = 0;
    if (!valid() || !WriteFile(as_handle(handle_), buffer, size, &done, nullptr)) return 0;
    return done;
}

bool File::seek(int32_t distance, Origin origin) {
    if (!valid()) return false;
    // Without a high part the distance is a signed 32-bit value.
    return SetFilePointer(as_handle(handle_), distance, nullptr, static_cast<DWORD>(origin)) !=
           INVALID_SET_FILE_POINTER;
}

uint32_t File::tell() {
    if (!valid()) return 0xFFFFFFFFu;
    return SetFilePointer(as_handle(handle_), 0, nullptr, FILE_CURRENT);
}

bool File::size(uint64_t& out) {
    LARGE_INTEGER li;
    if (!valid() || !GetFileSizeEx(as_handle(handle_), &li)) return false;
    out = static_cast<uint64_t>(li.QuadPart);
    return true;
}

void File::close() {
    if (valid()) CloseHandle(as_handle(handle_));
    handle_ = kInvalid;
}

bool path_exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int64_t local_mktime(std::tm* tm) { return _mktime64(tm); }

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

int load_string(unsigned id, char* buffer, int size) {
    if (size <= 0) return 0;
    buffer[0] = '\0';
    return LoadStringA(g_instance, id, buffer, size);
}

void set_module_instance(void* instance) { g_instance = static_cast<HINSTANCE>(instance); }

void* module_instance() { return g_instance; }

void* allocate_zeroed(size_t count, size_t size) { return std::calloc(count, size); }

void free_zeroed(void* block) { std::free(block); }

void init_common_controls() { InitCommonControls(); }

}  // namespace oxv::platform
