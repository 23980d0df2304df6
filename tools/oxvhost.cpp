// The reference host: a command-line program that loads the plug-in DLL by
// path and calls it exactly as a host application does, with the records laid
// out byte by byte from their documented offsets (it shares no headers with
// the plug-in).
//
//   oxvhost [--dll PATH] [--utf8] info
//   oxvhost [--dll PATH] [--utf8] [--time] list ARCHIVE [--tsv]
//   oxvhost [--dll PATH] [--utf8] extract ARCHIVE [NAMES...] [-d DIR] [--password P] [--memory]
//   oxvhost [--dll PATH] [--utf8] test ARCHIVE [--password P]
//   oxvhost [--dll PATH] [--utf8] create ARCHIVE
//   oxvhost [--dll PATH] [--utf8] add ARCHIVE PATHS... [--level N] [--password P] [--aes]
//   oxvhost [--dll PATH] [--utf8] delete ARCHIVE NAMES...
//   oxvhost [--dll PATH] [--utf8] rename ARCHIVE OLD NEW [OLD NEW...]
//   oxvhost [--dll PATH] settings
//   oxvhost [--dll PATH] about
//   oxvhost [--dll PATH] help
//
// extract writes the entries (all, or those named, in the listing's form
// with backslashes or with slashes) below DIR (default: the current folder),
// never outside it. A path component that Windows keeps for a device (COM1,
// nul.txt) gets a '_' in front, and trailing dots and spaces each become '_',
// as reported on stderr; an entry that would so land on another entry's file
// is left out. With --password the plug-in asks the host for passwords and
// gets P; without, it shows its own password dialog. --memory extracts
// through memory and writes the file once the entry has come whole. test
// extracts every entry into memory and reports its CRC verdict. Memory
// holds a small entry whole, a larger one (or one that claims more than its
// data can give) a piece at a time. Both show a progress line on stderr for
// entries of 1 MiB or more.
//
// create writes an empty archive. add stores each path under its name as
// given (drive and leading separators dropped), a folder with everything
// below it, at level N (default 6), encrypted with P when given (with
// WinZip AES-256 under --aes, which sets bit 1 of the settings flags); an archive
// that does not exist yet is created first. delete and rename take names as
// listed (backslashes or slashes). The three print the plug-in's progress
// lines on stdout as they come and a progress bar on stderr.
//
// settings shows the compression settings dialog over the default add
// parameters and prints the record afterwards; about shows the About box.
// help opens the plug-in's help file and stays until its viewer is closed
// (exit status 1 when no viewer opened).
//
// Texts from the plug-in are in the process's ANSI code page; --utf8 converts
// them for a UTF-8 terminal, otherwise they are written as they come. Names
// from the archive are shown with '?' for every control character, and
// select their entries in that form too. --time writes the time spent in
// open, listing and close (printing left out) to stderr, so that the
// plug-in's own cost shows apart from process start.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using InitFn = int32_t (*)(void*);
using GetPlugInInfoFn = int32_t (*)(const unsigned char**);
using GetErrorFn = int32_t (*)(int32_t, char*);
using OpenArchiveFn = int32_t (*)(const unsigned char*, void**);
using CloseArchiveFn = int32_t (*)(void*);
using GetArchiveInfoFn = int32_t (*)(void*, unsigned char*);
using DecodeStartFn = int32_t (*)(void*, void**, unsigned char*, const unsigned char*);
using DecodeStepFn = int32_t (*)(void*, unsigned char*);
using DecodeStopFn = int32_t (*)(void*);
using DecodeFn = int32_t (*)(void*, unsigned char*, const unsigned char*);
using CreateArchiveFn = int32_t (*)(const unsigned char*, void**);
using AddFilesFn = int32_t (*)(void*, const unsigned char*, const unsigned char*, unsigned char**);
using ChangeFilesFn = int32_t (*)(void*, const unsigned char*);

struct PlugIn {
    HMODULE module = nullptr;
    InitFn init = nullptr;
    GetPlugInInfoFn get_plugin_info = nullptr;
    GetErrorFn get_error = nullptr;
    OpenArchiveFn open_archive = nullptr;
    CloseArchiveFn close_archive = nullptr;
    GetArchiveInfoFn get_archive_info = nullptr;
    DecodeStartFn decode_start = nullptr;
    DecodeStepFn decode_step = nullptr;
    DecodeStopFn decode_stop = nullptr;
    DecodeFn decode = nullptr;
    CreateArchiveFn create_archive = nullptr;
    AddFilesFn add_files = nullptr;
    ChangeFilesFn delete_files = nullptr;
    ChangeFilesFn rename_files = nullptr;
};

bool g_utf8 = false;
bool g_time = false;

LONGLONG ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

uint32_t u32_at(const unsigned char* p, size_t offset) {
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}
uint64_t u64_at(const unsigned char* p, size_t offset) {
    uint64_t v;
    std::memcpy(&v, p + offset, 8);
    return v;
}
const unsigned char* ptr_at(const unsigned char* p, size_t offset) {
    const unsigned char* v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}
// A text field of fixed size, up to its terminator (or the field's end).
std::string text_at(const unsigned char* p, size_t offset, size_t size) {
    const char* s = reinterpret_cast<const char*>(p + offset);
    return std::string(s, strnlen(s, size));
}

std::string for_display(const std::string& ansi) {
    if (!g_utf8 || ansi.empty()) return ansi;
    int wide_len = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), wide_len);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, out.data(), len, nullptr, nullptr);
    return out;
}

// Text from an archive (entry names, the plug-in's lines about them) as it
// may reach a terminal: every control character (0x01-0x1F, 0x7F, and the C1
// controls U+0080-U+009F when the output is UTF-8) becomes '?', so that a
// name can neither start an escape sequence nor move the cursor, end the
// line or clear the screen. '?' is in no Windows file name, so a shown name
// is never mistaken for the file written. The double-byte code pages need no
// stepping: their trail bytes are never below 0x40 and never 0x7F.
void append_without_controls(std::string& out, const std::string& text, bool utf8) {
    size_t clean = 0;  // start of the run not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = utf8 && c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1) continue;
        out.append(text, clean, i - clean);
        out += '?';
        if (c1) ++i;
        clean = i + 1;
    }
    out.append(text, clean, std::string::npos);
}

std::string without_controls(const std::string& text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    append_without_controls(out, text, utf8);
    return out;
}

std::string shown_name(const std::string& ansi) { return without_controls(for_display(ansi), g_utf8); }

// One WriteFile for the whole text: the runtime's stdout is unbuffered when
// it is a character device (wine says so of /dev/null) and then costs a
// system call per piece.
void print(const std::string& s) {
    std::fflush(stdout);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    size_t done = 0;
    while (done < s.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(s.size() - done, 1u << 24));
        if (!WriteFile(out, s.data() + done, chunk, &n, nullptr) || n == 0) break;
        done += n;
    }
}

// Machine-readable lines are built by hand into one buffer: a listing can
// have 65535 lines, and formatting them one printf at a time costs more than
// the listing itself.
void append_decimal(std::string& out, uint64_t v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out.push_back(digits[--n]);
}
void append_hex(std::string& out, uint32_t v, int width) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kDigits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(digits[--n]);
}

template <typename Fn>
bool resolve(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!out) std::fprintf(stderr, "oxvhost: the plug-in has no export %s\n", name);
    return out != nullptr;
}

bool load_plugin(const std::string& path, PlugIn& p) {
    p.module = LoadLibraryA(path.c_str());
    if (!p.module) {
        std::fprintf(stderr, "oxvhost: cannot load %s (error %lu)\n", path.c_str(), GetLastError());
        return false;
    }
    return resolve(p.module, "OXV_Init", p.init) &&
           resolve(p.module, "OXV_GetPlugInInfo", p.get_plugin_info) &&
           resolve(p.module, "OXV_GetError", p.get_error) &&
           resolve(p.module, "OXV_OpenArchive", p.open_archive) &&
           resolve(p.module, "OXV_CloseArchive", p.close_archive) &&
           resolve(p.module, "OXV_GetArchiveInfo", p.get_archive_info) &&
           resolve(p.module, "OXV_FileDecodeStart", p.decode_start) &&
           resolve(p.module, "OXV_FileDecodeStep", p.decode_step) &&
           resolve(p.module, "OXV_FileDecodeStop", p.decode_stop) &&
           resolve(p.module, "OXV_FileDecode", p.decode) &&
           resolve(p.module, "OXV_CreateArchive", p.create_archive) &&
           resolve(p.module, "OXV_AddFiles", p.add_files) &&
           resolve(p.module, "OXV_DeleteFiles", p.delete_files) &&
           resolve(p.module, "OXV_RenameFiles", p.rename_files);
}

int report(PlugIn& p, const char* what, int32_t code) {
    char text[512] = {};
    p.get_error(code, text);
    std::fprintf(stderr, "oxvhost: %s: result %d: ", what, code);
    std::fflush(stderr);
    std::string shown = for_display(text) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    return 1;
}

int cmd_info(PlugIn& p) {
    const unsigned char* info = nullptr;
    int32_t r = p.get_plugin_info(&info);
    if (r != 0) return report(p, "OXV_GetPlugInInfo", r);
    char line[512];
    std::snprintf(line, sizeof line, "plug-in record  @0 %u  @4 %u  @48 %u  formats %u\n",
                  u32_at(info, 0), u32_at(info, 4), u32_at(info, 48), u32_at(info, 52));
    print(line);
    print("description     " + for_display(text_at(info, 8, 40)) + "\n");
    const unsigned char* fmt = ptr_at(info, 56);
    for (uint32_t i = 0; fmt && i < u32_at(info, 52); ++i, fmt += 88) {
        std::snprintf(line, sizeof line, "format %u        @0 %u  code 0x%08X  @72 %llu\n", i,
                      u32_at(fmt, 0), u32_at(fmt, 4),
                      static_cast<unsigned long long>(u64_at(fmt, 72)));
        print(line);
        print("  description   " + for_display(text_at(fmt, 8, 40)) + "\n");
        print("  names         " + text_at(fmt, 48, 8) + " / " + text_at(fmt, 64, 8) + "\n");
        std::string exts;
        for (const char* e = reinterpret_cast<const char*>(ptr_at(fmt, 56)); e && *e; e += std::strlen(e) + 1)
            exts += (exts.empty() ? "" : " ") + std::string(e);
        print("  extensions    " + exts + "\n");
        print("  mime type     " + std::string(reinterpret_cast<const char*>(ptr_at(fmt, 80))) + "\n");
    }
    return 0;
}

std::string local_time_text(uint64_t file_time) {
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(file_time);
    utc.dwHighDateTime = static_cast<DWORD>(file_time >> 32);
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    return text;
}

// Tells the user on stderr when the plug-in listed the archive from its
// entries' local headers (a download cut short, a damaged directory), and
// how many bytes at the end of the file held no whole entry. The export is
// optional: a plug-in without it lists as before. Its 16-byte record:
// flags (bit 0: recovered), reserved, the unused bytes in 64 bits.
void report_recovery(PlugIn& p, void* handle) {
    using GetRecoveryInfoFn = int32_t (*)(void*, unsigned char*);
    const auto get = reinterpret_cast<GetRecoveryInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(p.module, "OXV_GetRecoveryInfo")));
    unsigned char record[16] = {};
    if (get == nullptr || get(handle, record) != 0 || (u32_at(record, 0) & 1) == 0) return;
    std::fprintf(stderr, "oxvhost: the archive's directory is missing or damaged: entries recovered from their local "
                         "headers; %llu bytes at the end of the file hold no whole entry\n",
                 static_cast<unsigned long long>(u64_at(record, 8)));
}

int cmd_list(PlugIn& p, const char* archive, bool tsv) {
    // Open request: flags, path, callback, user value.
    unsigned char request[32] = {};
    std::memcpy(request + 8, &archive, sizeof archive);
    void* handle = nullptr;
    LONGLONG start = ticks();
    int32_t r = p.open_archive(request, &handle);
    if (r != 0) return report(p, "OXV_OpenArchive", r);

    unsigned char info[16] = {};
    r = p.get_archive_info(handle, info);
    LONGLONG spent = ticks() - start;
    if (r != 0) {
        report(p, "OXV_GetArchiveInfo", r);
        p.close_archive(handle);
        return 1;
    }
    report_recovery(p, handle);
    const int32_t count = static_cast<int32_t>(u32_at(info, 4));
    const unsigned char* entries = ptr_at(info, 8);
    std::string out;
    out.reserve(static_cast<size_t>(count > 0 ? count : 0) * 96 + 128);
    if (!tsv) out += "flags  method      compressed  uncompressed  modified             crc       name\n";
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* e = entries + static_cast<size_t>(i) * 368;
        const uint64_t time = u64_at(e, 56);
        if (tsv) {
            // index, flags, method, sizes, file time, CRC, name
            append_decimal(out, u32_at(e, 44));
            out += "\t0x";
            append_hex(out, u32_at(e, 0), 1);
            out += '\t';
            out += text_at(e, 4, 40);
            out += '\t';
            append_decimal(out, u32_at(e, 48));
            out += '\t';
            append_decimal(out, u32_at(e, 52));
            out += '\t';
            append_decimal(out, time);
            out += '\t';
            append_hex(out, u32_at(e, 324), 8);
            out += '\t';
        } else {
            char line[256];
            std::snprintf(line, sizeof line, "0x%03X  %-10s  %10u  %12u  %s  %08x  ", u32_at(e, 0),
                          text_at(e, 4, 40).c_str(), u32_at(e, 48), u32_at(e, 52),
                          local_time_text(time).c_str(), u32_at(e, 324));
            out += line;
        }
        append_without_controls(out, g_utf8 ? for_display(text_at(e, 64, 260)) : text_at(e, 64, 260), g_utf8);
        out += '\n';
    }
    if (!tsv) {
        char line[64];
        std::snprintf(line, sizeof line, "%d entries\n", count);
        out += line;
    }
    print(out);
    start = ticks();
    r = p.close_archive(handle);
    spent += ticks() - start;
    if (g_time) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        std::fprintf(stderr, "oxvhost: open+list+close %.3f ms\n",
                     1000.0 * static_cast<double>(spent) / static_cast<double>(frequency.QuadPart));
    }
    if (r != 0) return report(p, "OXV_CloseArchive", r);
    return 0;
}

// Answers the plug-in's password requests (request 4) with the password
// given on the command line.
int32_t answer_request(void* user, int32_t request, const char* /*text*/, int32_t size, char* buffer) {
    const std::string& password = *static_cast<const std::string*>(user);
    if (request != 4 || buffer == nullptr || size <= 0) return 1;
    const size_t n = std::min<size_t>(password.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, password.data(), n);
    buffer[n] = '\0';
    return 0;
}

struct Archive {
    void* handle = nullptr;
    unsigned char* entries = nullptr;
    int32_t count = 0;
};

int open_listing(PlugIn& p, const char* path, const std::string* password, Archive& a) {
    unsigned char request[32] = {};
    std::memcpy(request + 8, &path, sizeof path);
    if (password != nullptr) {
        const uint64_t flags = 1;
        auto callback = &answer_request;
        const void* user = password;
        std::memcpy(request, &flags, 8);
        std::memcpy(request + 16, &callback, 8);
        std::memcpy(request + 24, &user, 8);
    }
    int32_t r = p.open_archive(request, &a.handle);
    if (r != 0) return report(p, "OXV_OpenArchive", r);
    unsigned char info[16] = {};
    r = p.get_archive_info(a.handle, info);
    if (r != 0) {
        report(p, "OXV_GetArchiveInfo", r);
        p.close_archive(a.handle);
        return 1;
    }
    a.count = static_cast<int32_t>(u32_at(info, 4));
    a.entries = const_cast<unsigned char*>(ptr_at(info, 8));
    return 0;
}

struct Progress {
    std::string name;
    uint32_t shown = 101;
    bool line_open = false;  // shown without its line end: the entry stopped short
    void end_line() {
        if (line_open) std::fputc('\n', stderr);
        line_open = false;
    }
};

int32_t show_progress(void* user, uint32_t delivered, uint32_t total) {
    auto* p = static_cast<Progress*>(user);
    // Every tenth percent, so the line costs nothing next to the work.
    const uint32_t percent = total ? static_cast<uint32_t>(uint64_t{delivered} * 10 / total) * 10 : 100;
    if (percent != p->shown) {
        p->shown = percent;
        std::fprintf(stderr, "\r%3u%%  %s", percent, p->name.c_str());
        p->line_open = delivered < total;
        if (!p->line_open) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    return 1;
}

constexpr uint32_t kProgressFrom = 1u << 20;

// Decode request: reserved, output path, output buffer, progress callback
// (with `progress` when given), user value.
void fill_decode_request(unsigned char (&request)[40], const char* path, unsigned char* buffer,
                         Progress* progress) {
    std::memcpy(request + 8, &path, 8);
    std::memcpy(request + 16, &buffer, 8);
    if (progress != nullptr) {
        auto callback = &show_progress;
        std::memcpy(request + 24, &callback, 8);
        std::memcpy(request + 32, &progress, 8);
    }
}

// Extracts one entry in one call, into `path` or `buffer`, with the progress
// callback when `progress` is given.
int32_t decode_entry(PlugIn& p, Archive& a, unsigned char* entry, const char* path, unsigned char* buffer,
                     Progress* progress) {
    unsigned char request[40] = {};
    fill_decode_request(request, path, buffer, progress);
    return p.decode(a.handle, entry, request);
}

// The entry name as a relative path below the output folder: drive letters,
// leading separators and ".." components are dropped, so nothing lands
// outside it.
std::string safe_relative(const std::string& name) {
    std::string out;
    size_t i = 0;
    if (name.size() >= 2 && name[1] == ':') i = 2;
    std::string part;
    auto flush = [&](bool separator) {
        if (!part.empty() && part != "." && part != "..") {
            out += part;
            if (separator) out += '\\';
        }
        part.clear();
    };
    for (; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (IsDBCSLeadByte(c) && i + 1 < name.size()) {
            part += name[i];
            part += name[++i];
        } else if (c == '\\' || c == '/') {
            flush(true);
        } else {
            part += name[i];
        }
    }
    flush(false);
    return out;
}

std::wstring to_wide(const std::string& ansi) {
    if (ansi.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    return wide;
}

// Windows keeps the names CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 (also
// with the digits ¹ ² ³) for devices in every folder, in any case and with
// any extension: the file name's base, up to its first dot or colon and
// without the spaces before it, is what counts ("nul .txt", "COM1.tar.gz").
// Opening such a path opens the device: under wine COM1 is the machine's
// serial port, and NUL swallows the data.
bool is_device_name(const std::string& component) {
    // Every such name starts with one of these letters; most components are
    // passed over without a conversion.
    if (component.size() < 3 || !std::strchr("AaCcLlNnPp", component[0])) return false;
    std::wstring base = to_wide(component);
    base = base.substr(0, base.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
    const wchar_t digit = base[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

// A relative path as a Windows file can have it, component by component: a
// device name gets a '_' in front ("_COM1.txt"), and trailing dots and
// spaces, which Windows drops from a name (so that "good.txt." would be
// written over "good.txt"), each become '_' ("good.txt_").
std::string windows_path(const std::string& relative) {
    std::string out, part;
    auto flush = [&] {
        if (is_device_name(part)) part.insert(0, 1, '_');
        // Dots and spaces are never trail bytes of a double-byte character.
        for (size_t i = part.size(); i > 0 && (part[i - 1] == '.' || part[i - 1] == ' '); --i) part[i - 1] = '_';
        out += part;
        part.clear();
    };
    for (size_t i = 0; i < relative.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<unsigned char>(relative[i])) && i + 1 < relative.size()) {
            part += relative[i];
            part += relative[++i];
        } else if (relative[i] == '\\') {
            flush();
            out += '\\';
        } else {
            part += relative[i];
        }
    }
    flush();
    return out;
}

// A path as the file system compares it: without regard to case.
std::wstring folded(const std::string& path) {
    std::wstring wide = to_wide(path);
    if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return wide;
}

// The folder part of a path ("" for a bare name).
std::string folder_of(const std::string& path) {
    size_t end = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) ++i;
        else if (path[i] == '\\' || path[i] == '/') end = i;
    }
    return path.substr(0, end);
}

// Creates every folder on the way to `path`, each once per run: under wine
// every CreateDirectoryA costs a round trip to the server.
void make_parent_folders(const std::string& path) {
    static std::set<std::string> made;
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (IsDBCSLeadByte(c)) {
            ++i;
            continue;
        }
        // Every folder on the way, but not a drive ("C:") or the root.
        const bool drive = i == 2 && path[1] == ':';
        if ((c == '\\' || c == '/') && i > 0 && !drive) {
            std::string folder = path.substr(0, i);
            if (made.insert(folder).second) CreateDirectoryA(folder.c_str(), nullptr);
        }
    }
}

bool write_all(HANDLE h, const unsigned char* data, uint32_t size) {
    DWORD n = 0;
    return size == 0 || (WriteFile(h, data, size, &n, nullptr) && n == size);
}

bool write_whole_file(const std::string& path, const unsigned char* data, uint32_t size) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = write_all(h, data, size);
    CloseHandle(h);
    return ok;
}

// Memory mode. The plug-in writes an entry into the host's buffer up to the
// entry record's uncompressed size, which comes from the archive and may be
// anything up to 4 GiB whatever the entry holds. What the data can expand to
// is bounded by its compressed size (less the 12-byte encryption header):
//  - stored: the compressed size;
//  - Deflate: 1032 times it. A match of the longest length (258) with the
//    shortest codes costs at least one bit for its length and one for its
//    distance, and every block's header costs more than the literals it
//    could save;
//  - Implode, and every other method ("???" does not tell Implode apart
//    from stored): a token is a flag bit and a literal or a match;
//    the longest match is 321 bytes (length code 63 plus 255 from eight extra
//    bits plus the minimum of 3) and costs at least 17 bits (flag, six low
//    distance bits, a distance and a length code of at least one bit each,
//    the eight extra bits): 321 bytes per 17 bits of the data and of the few
//    bytes the decoder may look ahead past its end. (Deflate64, bzip2, LZMA,
//    xz and Zstandard data can expand further: such an entry beyond this
//    bound goes in pieces, which only costs a little time.)
uint64_t producible_size(const unsigned char* entry) {
    uint64_t data = u32_at(entry, 48);
    if (u32_at(entry, 0) & 0x100) data = data > 12 ? data - 12 : 0;
    if (text_at(entry, 4, 40).compare(0, 4, "Defl") == 0) return data * 1032;
    constexpr uint64_t kLookAhead = 8;
    return ((data + kLookAhead) * 8 / 17 + 1) * 321;
}

// An entry goes into one buffer of its size when it is at most this large
// and its data can be that large; else it goes in pieces.
constexpr uint32_t kWholeBufferLimit = 16u << 20;
constexpr uint32_t kPieceSize = 4u << 20;   // a multiple of the page size
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kStepSize = 16384;        // the most one decode step delivers

// An address range of an entry's size whose memory is committed a piece
// ahead of the plug-in's writes and given back behind the host's reads, so
// that the memory in use stays near two pieces whatever the size: each step
// writes at the buffer plus the bytes delivered so far, the buffer is fixed
// for the whole extraction.
class SlidingBuffer {
public:
    explicit SlidingBuffer(uint32_t size)
        : base_(static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))),
          end_((uint64_t{size} + kPageSize - 1) / kPageSize * kPageSize) {}
    SlidingBuffer(const SlidingBuffer&) = delete;
    SlidingBuffer& operator=(const SlidingBuffer&) = delete;
    ~SlidingBuffer() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    unsigned char* data() const { return base_; }
    // Memory for every byte below `to`.
    bool commit_to(uint64_t to) {
        while (committed_ < to) {
            const uint64_t next = std::min<uint64_t>(committed_ + kPieceSize, end_);
            if (!VirtualAlloc(base_ + committed_, next - committed_, MEM_COMMIT, PAGE_READWRITE)) return false;
            // Touched here, in one sweep: under wine a first touch inside the
            // plug-in's file read costs far more (a 200 MiB entry took a
            // quarter longer than into one buffer, now less).
            std::memset(base_ + committed_, 0, next - committed_);
            committed_ = next;
        }
        return true;
    }
    // Gives back the whole pages below `offset`.
    void release_below(uint64_t offset) {
        const uint64_t end = offset / kPageSize * kPageSize;
        if (end <= released_) return;
        VirtualFree(base_ + released_, end - released_, MEM_DECOMMIT);
        released_ = end;
    }

private:
    unsigned char* base_;
    uint64_t end_;
    uint64_t committed_ = 0;
    uint64_t released_ = 0;
};

// Memory mode through the step exports with a sliding buffer; each piece is
// written to `out` (when it is a file) once it is complete. The results are
// those of OXV_FileDecode in memory mode: the first failed step's, -1003
// when a step delivers nothing before the entry's size, else the stop's
// (-2 for a CRC mismatch).
int32_t decode_in_pieces(PlugIn& p, Archive& a, unsigned char* entry, Progress* progress, HANDLE out) {
    const uint32_t size = u32_at(entry, 52);
    SlidingBuffer buffer(size);
    if (buffer.data() == nullptr) return -1001;
    unsigned char request[40] = {};
    fill_decode_request(request, nullptr, buffer.data(), progress);
    void* decode = nullptr;
    int32_t r = p.decode_start(a.handle, &decode, entry, request);
    if (r != 0) return r;
    uint32_t delivered = 0, written = 0;
    while (delivered < size) {
        if (!buffer.commit_to(std::min<uint64_t>(size, uint64_t{delivered} + kStepSize))) {
            r = -1001;
            break;
        }
        unsigned char record[8] = {};
        r = p.decode_step(decode, record);
        const uint32_t now = u32_at(record, 4);
        if (r == 0 && now == delivered) r = -1003;  // the data ends before its size
        else if (r == 0 && (now < delivered || now - delivered > kStepSize)) r = -1000;
        if (r != 0) break;
        delivered = now;
        if (delivered - written >= kPieceSize || delivered == size) {
            if (out != INVALID_HANDLE_VALUE && !write_all(out, buffer.data() + written, delivered - written)) {
                r = -1009;
                break;
            }
            written = delivered;
            buffer.release_below(written);
        }
    }
    const int32_t stopped = p.decode_stop(decode);
    return r != 0 ? r : stopped;
}

// Extracts an entry into memory and, with a `target`, writes the file once
// the entry has come whole and passed its check (never a part of one).
// Entries small enough go into `buffer` (kept for the next entry) in one
// call; the others in pieces, into a temporary file beside the target that
// then takes its place.
int32_t extract_to_memory(PlugIn& p, Archive& a, unsigned char* entry, Progress* progress,
                          std::vector<unsigned char>& buffer, const std::string* target) {
    const uint32_t size = u32_at(entry, 52);
    if (size <= kWholeBufferLimit && size <= producible_size(entry)) {
        if (buffer.size() < size || buffer.empty()) buffer.resize(std::max<size_t>(size, 1));
        int32_t r = decode_entry(p, a, entry, nullptr, buffer.data(), progress);
        if (r == 0 && target != nullptr && !write_whole_file(*target, buffer.data(), size)) r = -1009;
        return r;
    }
    if (target == nullptr) return decode_in_pieces(p, a, entry, progress, INVALID_HANDLE_VALUE);
    char temporary[MAX_PATH];
    const std::string folder = folder_of(*target);
    if (!GetTempFileNameA(folder.empty() ? "." : folder.c_str(), "oxv", 0, temporary)) return -1009;
    HANDLE h = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    int32_t r = h == INVALID_HANDLE_VALUE ? -1009 : decode_in_pieces(p, a, entry, progress, h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (r == 0 && !MoveFileExA(temporary, target->c_str(), MOVEFILE_REPLACE_EXISTING)) r = -1009;
    if (r != 0) DeleteFileA(temporary);
    return r;
}

bool name_matches(const std::string& listed, const std::vector<std::string>& wanted) {
    if (wanted.empty()) return true;
    for (std::string w : wanted) {
        for (size_t i = 0; i < w.size(); ++i) {
            if (IsDBCSLeadByte(static_cast<unsigned char>(w[i]))) ++i;
            else if (w[i] == '/') w[i] = '\\';
        }
        if (w == listed) return true;
        // Also as shown, with '?' for its control characters.
        if (w.find('?') != std::string::npos && w == without_controls(listed, false)) return true;
    }
    return false;
}

// An entry to extract and the path below the output folder it goes to.
struct Planned {
    unsigned char* entry;
    std::string name;
    std::string relative;  // as Windows can have it
    bool renamed;          // differs from the name's own path
};

int cmd_extract(PlugIn& p, const std::string& archive, const std::vector<std::string>& names, std::string dir,
                const std::string* password, bool to_memory) {
    Archive a;
    if (open_listing(p, archive.c_str(), password, a) != 0) return 1;
    if (dir.empty()) dir = ".";
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    std::vector<Planned> planned;
    bool any_renamed = false;
    for (int32_t i = 0; i < a.count; ++i) {
        unsigned char* e = a.entries + static_cast<size_t>(i) * 368;
        std::string name = text_at(e, 64, 260);
        if (name.empty() || !name_matches(name, names)) continue;
        const std::string relative = safe_relative(name);
        if (relative.empty()) continue;
        std::string written = windows_path(relative);
        const bool renamed = written != relative;
        any_renamed = any_renamed || renamed;
        planned.push_back({e, std::move(name), std::move(written), renamed});
    }
    // A renamed entry must not land on a file that another entry of this run
    // writes (one named "good.txt_" beside "good.txt."): it is left out.
    std::map<std::wstring, int> claims;
    if (any_renamed)
        for (const Planned& entry : planned) ++claims[folded(entry.relative)];

    int failures = 0, extracted = 0;
    std::vector<unsigned char> data;  // one buffer for every entry, grown as needed
    for (const Planned& entry : planned) {
        unsigned char* e = entry.entry;
        const std::string shown = shown_name(entry.name);
        const std::string target = dir + entry.relative;
        if (entry.renamed) {
            if (claims[folded(entry.relative)] > 1) {
                std::fprintf(stderr, "oxvhost: %s: not written: as %s it would be another entry's file\n",
                             shown.c_str(), shown_name(entry.relative).c_str());
                ++failures;
                report(p, ("extracting " + shown).c_str(), -1009);
                continue;
            }
            std::fprintf(stderr, "oxvhost: %s: written as %s\n", shown.c_str(), shown_name(entry.relative).c_str());
        }
        make_parent_folders(target);
        if (u32_at(e, 0) & 0x1) {
            CreateDirectoryA(target.c_str(), nullptr);
            continue;
        }
        const uint32_t size = u32_at(e, 52);
        Progress progress{shown};
        Progress* progress_shown = size >= kProgressFrom ? &progress : nullptr;
        const int32_t r = to_memory ? extract_to_memory(p, a, e, progress_shown, data, &target)
                                    : decode_entry(p, a, e, target.c_str(), nullptr, progress_shown);
        progress.end_line();
        if (r != 0) {
            ++failures;
            report(p, ("extracting " + shown).c_str(), r);
        } else {
            ++extracted;
        }
    }
    std::fprintf(stderr, "oxvhost: %d extracted, %d failed\n", extracted, failures);
    p.close_archive(a.handle);
    return failures ? 1 : 0;
}

int cmd_test(PlugIn& p, const std::string& archive, const std::string* password) {
    Archive a;
    if (open_listing(p, archive.c_str(), password, a) != 0) return 1;
    int failures = 0;
    std::string out;
    std::vector<unsigned char> data;  // one buffer for every entry, grown as needed
    for (int32_t i = 0; i < a.count; ++i) {
        unsigned char* e = a.entries + static_cast<size_t>(i) * 368;
        const std::string name = shown_name(text_at(e, 64, 260));
        if (u32_at(e, 0) & 0x1) continue;
        const uint32_t size = u32_at(e, 52);
        Progress progress{name};
        const int32_t r = extract_to_memory(p, a, e, size >= kProgressFrom ? &progress : nullptr, data, nullptr);
        progress.end_line();
        // The CRC the plug-in checked, recomputed here is not needed: a
        // mismatch comes back as -2.
        const char* verdict = r == 0 ? "OK" : r == -2 ? "CRC ERROR" : nullptr;
        char line[64];
        if (verdict != nullptr) std::snprintf(line, sizeof line, "%s\t", verdict);
        else std::snprintf(line, sizeof line, "ERROR %d\t", r);
        out += line;
        out += name;
        out += '\n';
        if (r != 0) ++failures;
    }
    print(out);
    p.close_archive(a.handle);
    return failures ? 1 : 0;
}

// Answers request 8 (a password for the entries about to be added) with the
// password given on the command line, and request 4 as answer_request does.
int32_t answer_add_request(void* user, int32_t request, const char* text, int32_t size, char* buffer) {
    if (request == 8) request = 4;
    return answer_request(user, request, text, size, buffer);
}

// The host progress callback of updates: each line of text as it comes on
// stdout, the counts as a bar on stderr.
struct UpdateProgress {
    int shown = -1;
    bool bar_open = false;
};

int32_t show_update_progress(void* user, uint32_t done, uint32_t total, int32_t /*kind*/, const char* text) {
    auto* p = static_cast<UpdateProgress*>(user);
    if (text != nullptr) {
        // The text's own line end stays (as '\n'); control characters in the
        // rest, which can come from an entry's name, are shown as '?'.
        std::string body = for_display(text);
        size_t end = body.size();
        while (end > 0 && (body[end - 1] == '\r' || body[end - 1] == '\n')) --end;
        const bool ends_line = body.find('\n', end) != std::string::npos;
        body.resize(end);
        std::string line = without_controls(body, g_utf8) + (ends_line ? "\n" : "");
        if (p->bar_open) {
            std::fputs("\r\x1b[K", stderr);  // the bar makes room for the text
            std::fflush(stderr);
            p->bar_open = false;
            p->shown = -1;
        }
        print(line);
        return 1;
    }
    const int percent = total ? static_cast<int>(std::min<uint64_t>(uint64_t{done} * 100 / total, 100)) : 100;
    if (percent != p->shown) {
        p->shown = percent;
        p->bar_open = true;
        const int filled = percent / 5;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(20 - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    return 1;
}

void end_progress(const UpdateProgress& p) {
    if (p.bar_open) std::fputc('\n', stderr);
}

// Open request record for an archive, with the password callback when a
// password is given.
void fill_open_request(unsigned char (&request)[32], const char*& path, const std::string* password) {
    std::memcpy(request + 8, &path, sizeof path);
    if (password != nullptr) {
        const uint64_t flags = 1;
        auto callback = &answer_add_request;
        const void* user = password;
        std::memcpy(request, &flags, 8);
        std::memcpy(request + 16, &callback, 8);
        std::memcpy(request + 24, &user, 8);
    }
}

int cmd_create(PlugIn& p, const std::string& archive) {
    // Create request: flags, path, format code, callback, user value.
    unsigned char request[40] = {};
    const char* path = archive.c_str();
    const uint32_t zip = 0x0050495A;
    std::memcpy(request + 8, &path, 8);
    std::memcpy(request + 16, &zip, 4);
    void* handle = nullptr;
    const int32_t r = p.create_archive(request, &handle);
    if (handle != nullptr) p.close_archive(handle);
    if (r != 0) return report(p, "OXV_CreateArchive", r);
    return 0;
}

// The entry name of a path as given: '\' separators, no drive, no leading
// separators, no "." or ".." components.
std::string entry_name_of(const std::string& path) { return safe_relative(path); }

// Collects `path` and, for a folder, everything below it, with entry names
// built from the names as given.
void collect_sources(const std::string& path, const std::string& name, std::vector<std::string>& paths,
                     std::vector<std::string>& names) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    paths.push_back(path);
    names.push_back(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> children;
    do {
        const std::string child = found.cFileName;
        if (child != "." && child != "..") children.push_back(child);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    std::sort(children.begin(), children.end());
    for (const std::string& child : children)
        collect_sources(path + "\\" + child, name.empty() ? child : name + "\\" + child, paths, names);
}

int cmd_add(PlugIn& p, const std::string& archive, const std::vector<std::string>& given, int32_t level,
            const std::string* password, bool aes) {
    if (GetFileAttributesA(archive.c_str()) == INVALID_FILE_ATTRIBUTES && cmd_create(p, archive) != 0) return 1;
    std::vector<std::string> paths, names;
    for (std::string path : given) {
        while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
               !(path.size() == 3 && path[1] == ':'))
            path.pop_back();
        const std::string name = entry_name_of(path);
        if (name.empty()) {
            std::fprintf(stderr, "oxvhost: %s: no entry name\n", path.c_str());
            return 1;
        }
        collect_sources(path, name, paths, names);
    }
    std::vector<const char*> path_list, name_list;
    for (const std::string& s : paths) path_list.push_back(s.c_str());
    for (const std::string& s : names) name_list.push_back(s.c_str());
    path_list.push_back(nullptr);
    name_list.push_back(nullptr);

    unsigned char open[32] = {};
    const char* archive_path = archive.c_str();
    fill_open_request(open, archive_path, password);
    void* handle = nullptr;
    int32_t r = p.open_archive(open, &handle);
    if (r != 0) return report(p, "OXV_OpenArchive", r);
    // Add parameters: reserved word, settings flags, compression level.
    unsigned char params[12] = {};
    const uint32_t settings = aes ? 0x2 : 0;
    std::memcpy(params + 4, &settings, 4);
    std::memcpy(params + 8, &level, 4);
    // Add request: reserved, paths, names, progress callback, user value.
    UpdateProgress progress;
    unsigned char request[40] = {};
    const char* const* path_array = path_list.data();
    const char* const* name_array = name_list.data();
    auto callback = &show_update_progress;
    void* user = &progress;
    std::memcpy(request + 8, &path_array, 8);
    std::memcpy(request + 16, &name_array, 8);
    std::memcpy(request + 24, &callback, 8);
    std::memcpy(request + 32, &user, 8);
    unsigned char* added = nullptr;
    r = p.add_files(handle, params, request, &added);
    end_progress(progress);
    p.close_archive(handle);
    if (r != 0) return report(p, "OXV_AddFiles", r);
    return 0;
}

// The listed entries with the given names, in the order of the names; the
// first name not found is reported.
bool find_entries(Archive& a, const std::vector<std::string>& wanted, std::vector<unsigned char*>& out) {
    for (const std::string& w : wanted) {
        unsigned char* found = nullptr;
        for (int32_t i = 0; i < a.count && found == nullptr; ++i) {
            unsigned char* e = a.entries + static_cast<size_t>(i) * 368;
            if (name_matches(text_at(e, 64, 260), {w})) found = e;
        }
        if (found == nullptr) {
            std::fprintf(stderr, "oxvhost: no entry %s\n", shown_name(w).c_str());
            return false;
        }
        out.push_back(found);
    }
    return true;
}

int cmd_delete(PlugIn& p, const std::string& archive, const std::vector<std::string>& names) {
    Archive a;
    if (open_listing(p, archive.c_str(), nullptr, a) != 0) return 1;
    std::vector<unsigned char*> entries;
    if (!find_entries(a, names, entries)) {
        p.close_archive(a.handle);
        return 1;
    }
    // Delete request: reserved, count, entry records, progress callback, user.
    UpdateProgress progress;
    unsigned char request[32] = {};
    const int32_t count = static_cast<int32_t>(entries.size());
    unsigned char** records = entries.data();
    auto callback = &show_update_progress;
    void* user = &progress;
    std::memcpy(request + 4, &count, 4);
    std::memcpy(request + 8, &records, 8);
    std::memcpy(request + 16, &callback, 8);
    std::memcpy(request + 24, &user, 8);
    const int32_t r = p.delete_files(a.handle, request);
    end_progress(progress);
    p.close_archive(a.handle);
    if (r != 0) return report(p, "OXV_DeleteFiles", r);
    return 0;
}

int cmd_rename(PlugIn& p, const std::string& archive, const std::vector<std::string>& pairs) {
    if (pairs.empty() || pairs.size() % 2 != 0) {
        std::fprintf(stderr, "oxvhost: rename takes pairs of OLD NEW\n");
        return 2;
    }
    Archive a;
    if (open_listing(p, archive.c_str(), nullptr, a) != 0) return 1;
    std::vector<std::string> old_names;
    std::string new_names;  // one after another, each with its terminator
    for (size_t i = 0; i < pairs.size(); i += 2) {
        old_names.push_back(pairs[i]);
        new_names += pairs[i + 1];
        new_names += '\0';
    }
    std::vector<unsigned char*> listed;
    if (!find_entries(a, old_names, listed)) {
        p.close_archive(a.handle);
        return 1;
    }
    // The records are the host's own copies: the listing goes after the update.
    std::vector<unsigned char> copies(listed.size() * 368);
    std::vector<unsigned char*> entries;
    for (size_t i = 0; i < listed.size(); ++i) {
        std::memcpy(copies.data() + i * 368, listed[i], 368);
        entries.push_back(copies.data() + i * 368);
    }
    // Rename request: reserved, count, entry records, new names, callback, user.
    UpdateProgress progress;
    unsigned char request[40] = {};
    const int32_t count = static_cast<int32_t>(entries.size());
    unsigned char** records = entries.data();
    const char* names = new_names.data();
    auto callback = &show_update_progress;
    void* user = &progress;
    std::memcpy(request + 4, &count, 4);
    std::memcpy(request + 8, &records, 8);
    std::memcpy(request + 16, &names, 8);
    std::memcpy(request + 24, &callback, 8);
    std::memcpy(request + 32, &user, 8);
    const int32_t r = p.rename_files(a.handle, request);
    end_progress(progress);
    p.close_archive(a.handle);
    if (r != 0) return report(p, "OXV_RenameFiles", r);
    return 0;
}

// A visible main window for the plug-in's dialogs to hang off, titled like
// the host's own.
HWND make_main_window() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OxvHostMain";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "OxvHostMain", "Quorvi - oxvhost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, 640, 480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// settings: the default add parameters, the settings dialog over them, and
// the 12-byte record as it comes back (reserved word, flags, level).
int cmd_settings(PlugIn& p) {
    using DefaultsFn = int32_t (*)(uint32_t, uint32_t*, unsigned char*);
    using ShowFn = int32_t (*)(uint32_t, HWND, unsigned char*);
    DefaultsFn defaults = nullptr;
    ShowFn show = nullptr;
    if (!resolve(p.module, "OXV_GetDefaultAddParams", defaults) ||
        !resolve(p.module, "OXV_ShowAddParamsDialog", show))
        return 1;
    const uint32_t zip = 0x0050495A;
    uint32_t size = 0;
    defaults(zip, &size, nullptr);  // asks for the size: 12
    std::vector<unsigned char> record(std::max<uint32_t>(size, 12), 0);
    int32_t r = defaults(zip, &size, record.data());
    if (r != 0) return report(p, "OXV_GetDefaultAddParams", r);
    HWND window = make_main_window();
    r = show(zip, window, record.data());
    DestroyWindow(window);
    char line[160];
    std::snprintf(line, sizeof line, "result %d  reserved %u  flags 0x%08X  save %s  level %d\n", r,
                  u32_at(record.data(), 0), u32_at(record.data(), 4), (u32_at(record.data(), 4) & 1) ? "yes" : "no",
                  static_cast<int32_t>(u32_at(record.data(), 8)));
    print(line);
    return r == 0 || r == -9 ? 0 : report(p, "OXV_ShowAddParamsDialog", r);
}

// about: the plug-in's About box over a main window.
int cmd_about(PlugIn& p) {
    using AboutFn = int32_t (*)(HWND);
    AboutFn about = nullptr;
    if (!resolve(p.module, "OXV_ShowPlugInDialog", about)) return 1;
    HWND window = make_main_window();
    const int32_t r = about(window);
    DestroyWindow(window);
    return r == 0 ? 0 : report(p, "OXV_ShowPlugInDialog", r);
}

// The visible top-level windows of this thread other than `except`.
std::vector<HWND> visible_windows(HWND except) {
    std::vector<HWND> found;
    struct Search {
        HWND except;
        std::vector<HWND>* found;
    } search{except, &found};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (window != s->except && IsWindowVisible(window)) s->found->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return found;
}

// help: the plug-in's help over a main window. The viewer runs on this
// thread, so messages are pumped until the last of its windows is closed.
int cmd_help(PlugIn& p) {
    using HelpFn = int32_t (*)(HWND, int32_t);
    HelpFn help = nullptr;
    if (!resolve(p.module, "OXV_Help", help)) return 1;
    HWND window = make_main_window();
    const int32_t r = help(window, 1);
    if (r != 0) {
        DestroyWindow(window);
        return report(p, "OXV_Help", r);
    }
    if (visible_windows(window).empty()) {
        DestroyWindow(window);
        std::fprintf(stderr, "oxvhost: help: the help viewer did not open\n");
        return 1;
    }
    print("help viewer open\n");
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
    MSG msg;
    while (!visible_windows(window).empty() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    KillTimer(nullptr, timer);
    DestroyWindow(window);
    print("help viewer closed\n");
    return 0;
}

std::string default_dll_path() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return dir + "oxvzip.dll";
}

int usage() {
    std::fprintf(stderr,
                 "usage: oxvhost [--dll PATH] [--utf8] info\n"
                 "       oxvhost [--dll PATH] [--utf8] [--time] list ARCHIVE [--tsv]\n"
                 "       oxvhost [--dll PATH] [--utf8] extract ARCHIVE [NAMES...] [-d DIR] [--password P] [--memory]\n"
                 "       oxvhost [--dll PATH] [--utf8] test ARCHIVE [--password P]\n"
                 "       oxvhost [--dll PATH] [--utf8] create ARCHIVE\n"
                 "       oxvhost [--dll PATH] [--utf8] add ARCHIVE PATHS... [--level N] [--password P] [--aes]\n"
                 "       oxvhost [--dll PATH] [--utf8] delete ARCHIVE NAMES...\n"
                 "       oxvhost [--dll PATH] [--utf8] rename ARCHIVE OLD NEW [OLD NEW...]\n"
                 "       oxvhost [--dll PATH] settings\n"
                 "       oxvhost [--dll PATH] about\n"
                 "       oxvhost [--dll PATH] help\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::string dll = default_dll_path();
    std::vector<std::string> args;
    bool tsv = false, to_memory = false, have_password = false, aes = false;
    int32_t level = 6;
    std::string dir, password;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dll" && i + 1 < argc) dll = argv[++i];
        else if (a == "-d" && i + 1 < argc) dir = argv[++i];
        else if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
            have_password = true;
        }
        else if (a == "--level" && i + 1 < argc) level = std::atoi(argv[++i]);
        else if (a == "--memory") to_memory = true;
        else if (a == "--aes") aes = true;
        else if (a == "--utf8") g_utf8 = true;
        else if (a == "--time") g_time = true;
        else if (a == "--tsv") tsv = true;
        else args.push_back(a);
    }
    if (args.empty()) return usage();

    PlugIn p;
    if (!load_plugin(dll, p)) return 1;
    int32_t r = p.init(nullptr);
    if (r != 0) {
        std::fprintf(stderr, "oxvhost: OXV_Init: result %d\n", r);
        return 1;
    }
    if (args[0] == "info" && args.size() == 1) return cmd_info(p);
    if (args[0] == "list" && args.size() == 2) return cmd_list(p, args[1].c_str(), tsv);
    const std::string* given = have_password ? &password : nullptr;
    if (args[0] == "extract" && args.size() >= 2)
        return cmd_extract(p, args[1], std::vector<std::string>(args.begin() + 2, args.end()), dir, given, to_memory);
    if (args[0] == "test" && args.size() == 2) return cmd_test(p, args[1], given);
    if (args[0] == "create" && args.size() == 2) return cmd_create(p, args[1]);
    if (args[0] == "add" && args.size() >= 3)
        return cmd_add(p, args[1], std::vector<std::string>(args.begin() + 2, args.end()), level, given, aes);
    if (args[0] == "delete" && args.size() >= 3)
        return cmd_delete(p, args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (args[0] == "rename" && args.size() >= 4)
        return cmd_rename(p, args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (args[0] == "settings" && args.size() == 1) return cmd_settings(p);
    if (args[0] == "about" && args.size() == 1) return cmd_about(p);
    if (args[0] == "help" && args.size() == 1) return cmd_help(p);
    return usage();
}
