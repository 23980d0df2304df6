// Win32 implementation of the platform layer: ANSI file APIs, so paths are in
// the process's code page exactly as the host passes them.
#include "platform/platform.h"

#include <windows.h>
#include <commctrl.h>
#include <bcrypt.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {
// A handle for reading and writing that lets others read; on failure,
// whether another handle's sharing mode kept the writer out.
// INVALID_HANDLE_VALUE is the File's own invalid value.
intptr_t open_writable(const char* path, DWORD disposition, bool* in_use) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in_use != nullptr) {
        const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        *in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    }
    return reinterpret_cast<intptr_t>(h);
}
}  // namespace

File File::create_always(const char* path, bool* in_use) {
    return File(open_writable(path, CREATE_ALWAYS, in_use));
}

File File::open_read_write(const char* path, bool* in_use) {
    return File(open_writable(path, OPEN_EXISTING, in_use));
}

namespace {
// Holds the file for deletion when its last handle closes, or takes it back
// from that. The system keeps the mark with the open file, not with the
// process: when the process dies, killed or crashed, the system closes its
// handles and deletes the file. (FILE_FLAG_DELETE_ON_CLOSE would do the
// same but cannot be taken back.) Needs a handle opened with DELETE access.
bool mark_for_deletion(HANDLE h, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Creates `name` as a new file, ours alone (CREATE_NEW), with DELETE access
// for the mark and the rename, shared with readers only: another opener
// that asks for more, as remove_orphan_temp_files does, is refused while
// the handle lives. Marked for deletion at once.
HANDLE create_marked(const char* name) {
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (!mark_for_deletion(h, true)) {
        CloseHandle(h);
        DeleteFileA(name);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}
}  // namespace

File File::create_temp(const std::string& folder, const char* prefix, std::string& path) {
    const std::string dir = folder.empty() ? std::string(".\\") : folder;
    // Where the folder leaves no room for the marked name under MAX_PATH,
    // the name GetTempFileNameA forms from a 16-bit number (given the
    // number it only forms the name; with 0 it would create the file
    // itself, closed, and a kill before the mark would leave it). Such a
    // file is still deleted with its handle, only not recognised later.
    const bool marked = dir.size() + temp_file_name(prefix, 0).size() < MAX_PATH;
    uint32_t number = 0;
    if (!random_bytes(&number, sizeof number)) number = GetTickCount();
    int denied = 0;
    for (unsigned i = 0; i < 0x10000; ++i, ++number) {
        std::string name;
        if (marked) {
            name = dir + temp_file_name(prefix, number);
        } else {
            char formed[MAX_PATH] = {};
            if ((number & 0xFFFFu) == 0 || GetTempFileNameA(dir.c_str(), prefix, number & 0xFFFFu, formed) == 0)
                continue;
            name = formed;
        }
        HANDLE h = create_marked(name.c_str());
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            // A name whose file another process holds for deletion, or a
            // folder of that name, is refused as access denied; so is every
            // name in a folder we may not write: a few tries tell them apart.
            if (error == ERROR_ACCESS_DENIED && ++denied < 16) continue;
            return File();
        }
        path = name;
        return File(reinterpret_cast<intptr_t>(h));
    }
    return File();
}

bool File::keep() { return valid() && mark_for_deletion(as_handle(handle_), false); }

bool File::replace(const char* /*path*/, const char* to) {
    if (!valid() || !fault::replace_allowed()) return false;
    // The target's full path in UTF-16, converted as the ANSI file calls
    // convert it. SetFileInformationByHandle takes an absolute Win32 path
    // (it makes the native path itself, as it does on every version from
    // Vista on and under wine); a relative one would be taken from the
    // current folder, not the file's.
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int units = MultiByteToWideChar(code_page, 0, to, -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring target(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(code_page, 0, to, -1, target.data(), units) != units) return false;
    const DWORD full_units = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    if (full_units == 0) return false;
    std::wstring full(full_units, L'\0');
    const DWORD length = GetFullPathNameW(target.c_str(), full_units, full.data(), nullptr);
    if (length == 0 || length >= full_units) return false;
    // FILE_RENAME_INFO ends in the name; the buffer holds it and a NUL.
    const size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(wchar_t);
    std::string buffer(bytes, '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    std::memcpy(rename->FileName, full.data(), length * sizeof(wchar_t));
    // On one volume the rename is carried out whole or not at all; the
    // flush after it has the new name reach the disk (as MoveFileEx's
    // write-through does).
    if (!SetFileInformationByHandle(as_handle(handle_), FileRenameInfo, rename, static_cast<DWORD>(bytes)))
        return false;
    FlushFileBuffers(as_handle(handle_));
    return true;
}

namespace {
// The path the system resolves an open file or folder to, links followed.
std::wstring final_path(HANDLE h) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = GetFinalPathNameByHandleW(h, buffer, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(buffer, n) : std::wstring();
}
}  // namespace

int remove_orphan_temp_files(const std::string& folder, const char* prefix) {
    const std::string dir = folder.empty() ? std::string(".\\") : folder;
    // Where the folder really is: a file found in it must resolve to a
    // name there. A link of the plug-in's name that leads elsewhere is not
    // the plug-in's file, and deleting through it would delete its target
    // (under wine a Unix symbolic link looks like a plain file).
    HANDLE folder_handle = CreateFileA(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder_handle == INVALID_HANDLE_VALUE) return 0;
    std::wstring where = final_path(folder_handle);
    CloseHandle(folder_handle);
    if (where.empty()) return 0;
    if (where.back() != L'\\') where += L'\\';
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + std::string(prefix, strnlen(prefix, 3)) + "*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !is_temp_file_name(found.cFileName, prefix))
            continue;
        // No sharing at all: while its writer lives (its handle shares
        // reading only) or the system is deleting it, the open is refused.
        // The link itself is opened, never what it names.
        const std::string path = dir + found.cFileName;
        HANDLE h = CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        // The marked name is ASCII, so its UTF-16 form is its bytes widened.
        const std::string& name = found.cFileName;
        const std::wstring expected = where + std::wstring(name.begin(), name.end());
        const std::wstring actual = final_path(h);
        if (CompareStringOrdinal(actual.c_str(), static_cast<int>(actual.size()), expected.c_str(),
                                 static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL &&
            mark_for_deletion(h, true))
            ++removed;
        CloseHandle(h);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return removed;
}

File File::duplicate() const {
    HANDLE copy = nullptr;
    if (!valid() || !DuplicateHandle(GetCurrentProcess(), as_handle(handle_), GetCurrentProcess(), &copy, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS))
        return File();
    return File(reinterpret_cast<intptr_t>(copy));
}

bool File::read_at(uint64_t position, void* buffer, uint32_t size, uint32_t& transferred) {
    transferred = 0;
    return seek_to(position) && read_part(buffer, size, transferred);
}

bool File::read_part(void* buffer, uint32_t size, uint32_t& transferred) {
    transferred = 0;
    if (!valid() || !fault::read_allowed()) return false;
    DWORD done = 0;
    if (!ReadFile(as_handle(handle_), buffer, size, &done, nullptr)) return false;
    transferred = done;
    return true;
}

uint32_t File::write(const void* buffer, uint32_t size) {
    DWORD done = 0;
    if (!valid()) return 0;
    const DWORD allowed = fault::write_allowance(size);
    if (!WriteFile(as_handle(handle_), buffer, allowed, &done, nullptr)) return 0;
    return done;
}

bool File::seek(int32_t distance, Origin origin) {
    if (!valid()) return false;
    // Without a high part the distance is a signed 32-bit value.
    return SetFilePointer(as_handle(handle_), distance, nullptr, static_cast<DWORD>(origin)) !=
           INVALID_SET_FILE_POINTER;
}

bool File::seek_to(uint64_t position) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(position);
    return valid() && position <= static_cast<uint64_t>(INT64_MAX) &&
           SetFilePointerEx(as_handle(handle_), distance, nullptr, FILE_BEGIN);
}

uint32_t File::tell() {
    if (!valid()) return 0xFFFFFFFFu;
    return SetFilePointer(as_handle(handle_), 0, nullptr, FILE_CURRENT);
}

bool File::position(uint64_t& out) {
    LARGE_INTEGER here{};
    if (!valid() || !SetFilePointerEx(as_handle(handle_), LARGE_INTEGER{}, &here, FILE_CURRENT)) return false;
    out = static_cast<uint64_t>(here.QuadPart);
    return true;
}

bool File::size(uint64_t& out) {
    LARGE_INTEGER li;
    if (!valid() || !GetFileSizeEx(as_handle(handle_), &li)) return false;
    out = static_cast<uint64_t>(li.QuadPart);
    return true;
}

bool File::truncate_here() {
    if (!valid()) return false;
    // Where the file already ends here there is nothing to cut. Asking
    // anyway is not free everywhere: wine writes a byte at the new end,
    // which fails on a disk the file has just filled exactly.
    LARGE_INTEGER here{}, end{};
    if (SetFilePointerEx(as_handle(handle_), LARGE_INTEGER{}, &here, FILE_CURRENT) &&
        GetFileSizeEx(as_handle(handle_), &end) && here.QuadPart == end.QuadPart)
        return true;
    return SetEndOfFile(as_handle(handle_)) != 0;
}

bool File::flush() { return valid() && FlushFileBuffers(as_handle(handle_)) != 0; }

void File::close() {
    if (valid()) CloseHandle(as_handle(handle_));
    handle_ = kInvalid;
}

bool path_exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool file_identity(const char* path, FileIdentity& out) {
    // No access rights: the open does not meet the sharing modes of other
    // handles. Backup semantics let directories open too.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool path_size(const char* path, uint64_t& out) {
    struct _stat64 st;
    if (path == nullptr || _stat64(path, &st) != 0) return false;
    out = (st.st_mode & _S_IFDIR) != 0 ? 0 : static_cast<uint64_t>(st.st_size);
    return true;
}

bool last_write_time(const char* path, LocalFileTime& out) {
    out = LocalFileTime{};
    // The attributes query reads the time without opening the file (a
    // directory's too): an open and a close cost round trips to the system
    // that an add of thousands of small files would pay for each of them.
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local))
        return false;
    out.filetime = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    WORD date = 0, time = 0;
    if (FileTimeToDosDateTime(&local, &date, &time)) {
        out.dos_date = date;
        out.dos_time = time;
    }
    return true;
}

bool free_space(const std::string& folder, uint64_t& out) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &available, nullptr, nullptr))
        return false;
    out = available.QuadPart;
    return true;
}

bool replace_file(const char* from, const char* to) {
    if (!fault::replace_allowed()) return false;
    // Without MOVEFILE_COPY_ALLOWED this is a rename on one volume, which
    // NTFS carries out whole or not at all.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool delete_file(const char* path) { return DeleteFileA(path) != 0; }

bool random_bytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ULONG chunk = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
        if (BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
        out += chunk;
        size -= chunk;
    }
    return true;
}

int64_t local_mktime(std::tm* tm) { return _mktime64(tm); }

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

namespace {
// UTF-16 of one code point: one unit, or a surrogate pair above U+FFFF.
int utf16_of(uint32_t code_point, wchar_t out[2]) {
    if (code_point < 0x10000) {
        out[0] = static_cast<wchar_t>(code_point);
        return 1;
    }
    code_point -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (code_point >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF));
    return 2;
}
}  // namespace

int ansi_from_code_point(uint32_t code_point, char out[4]) {
    wchar_t units[2];
    const int count = utf16_of(code_point, units);
    // Under a UTF-8 ANSI code page every character is held, and the system
    // takes no default-character arguments for it.
    if (GetACP() == CP_UTF8) return WideCharToMultiByte(CP_UTF8, 0, units, count, out, 4, nullptr, nullptr);
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units, count, out, 4, nullptr, &used_default);
    return used_default ? 0 : n;
}

bool code_point_from_ansi(const char* bytes, int size, uint32_t& out) {
    wchar_t units[2];
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, size, units, 2);
    if (n == 1 && (units[0] < 0xD800 || units[0] > 0xDFFF)) {
        out = units[0];
        return true;
    }
    if (n == 2 && units[0] >= 0xD800 && units[0] < 0xDC00 && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
        out = 0x10000 + ((static_cast<uint32_t>(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
        return true;
    }
    return false;
}

bool compose_utf8(const unsigned char* utf8, size_t size, std::string& out) {
    out.clear();
    if (size == 0) return true;
    if (size > 0x7FFFFFFF) return false;
    const char* text = reinterpret_cast<const char*>(utf8);
    const int length = static_cast<int>(size);
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, wide.data(), units);
    // The first call gives an estimate of the size; a short buffer answers
    // with the negative of a better one.
    int estimate = NormalizeString(NormalizationC, wide.data(), units, nullptr, 0);
    std::wstring composed;
    int composed_units = 0;
    for (int attempt = 0; attempt < 4 && estimate > 0; ++attempt) {
        composed.resize(static_cast<size_t>(estimate));
        composed_units = NormalizeString(NormalizationC, wide.data(), units, composed.data(), estimate);
        if (composed_units > 0) break;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        estimate = -composed_units;
    }
    if (composed_units <= 0) return false;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, composed.data(), composed_units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    out.resize(static_cast<size_t>(bytes));
    return WideCharToMultiByte(CP_UTF8, 0, composed.data(), composed_units, out.data(), bytes, nullptr, nullptr) ==
           bytes;
}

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
