// info, list, extract and test: what a host does to show an archive and to
// take its entries out.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/console.h"
#include "host/memory_sink.h"
#include "host/records.h"
#include "host/safe_path.h"

namespace oxvhost {

// When set, cmd_list prints its timing on stderr, so the listing on stdout stays the same with or
// without it.
bool g_time = false;

// The plug-in hands back a pointer to its own record, which is read here by offset through the
// *_at helpers and not released.
int cmd_info(PlugIn& p) {
    namespace pi = plugin_info;
    namespace fi = format_info;
    const unsigned char* info = nullptr;
    int32_t r = p.get_plugin_info(&info);
    if (r != 0) return report(p, "OXV_GetPlugInInfo", r);
    char line[512];
    std::snprintf(line, sizeof line, "plug-in record  @0 %u  @4 %u  @48 %u  formats %u\n", u32_at(info, pi::kWord0),
                  u32_at(info, pi::kWord4), u32_at(info, pi::kWord48), u32_at(info, pi::kFormatCount));
    print(line);
    print("description     " + for_display(text_at(info, pi::kDescription, pi::kDescriptionSize)) + "\n");
    const unsigned char* fmt = ptr_at(info, pi::kFormats);
    // A null format pointer ends the loop at once, whatever the count says. The records lie one
    // after another, so each step moves by the size of a whole record.
    for (uint32_t i = 0; fmt && i < u32_at(info, pi::kFormatCount); ++i, fmt += fi::kSize) {
        std::snprintf(line, sizeof line, "format %u        @0 %u  code 0x%08X  @72 %llu\n", i,
                      u32_at(fmt, fi::kWord0), u32_at(fmt, fi::kCode),
                      static_cast<unsigned long long>(u64_at(fmt, fi::kValue72)));
        print(line);
        print("  description   " + for_display(text_at(fmt, fi::kDescription, fi::kDescriptionSize)) + "\n");
        print("  names         " + text_at(fmt, fi::kName, fi::kNameSize) + " / " +
              text_at(fmt, fi::kShortName, fi::kNameSize) + "\n");
        std::string exts;
        // The extensions are NUL-terminated strings in a row, closed by an empty one:
        // "zip\0jar\0\0" comes out as "zip jar". The + 1 steps over each terminator, and a null
        // pointer gives an empty list.
        for (const char* e = reinterpret_cast<const char*>(ptr_at(fmt, fi::kExtensions)); e && *e;
             e += std::strlen(e) + 1)
            exts += (exts.empty() ? "" : " ") + std::string(e);
        print("  extensions    " + exts + "\n");
        print("  mime type     " + std::string(reinterpret_cast<const char*>(ptr_at(fmt, fi::kMimeType))) + "\n");
    }
    return 0;
}

namespace {

// A raw counter value: only the difference of two calls means anything, and it takes
// QueryPerformanceFrequency to turn that into time.
LONGLONG ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

std::string local_time_text(uint64_t file_time) {
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(file_time);
    utc.dwHighDateTime = static_cast<DWORD>(file_time >> 32);
    SYSTEMTIME st;
    // A value that Windows cannot convert shows as "?" and the rest of the line is still listed.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

// One line of a listing: as a table, or with --tsv the index, flags,
// method, sizes, file time, CRC and name separated by tabs.
void append_entry_line(std::string& out, const unsigned char* e, bool tsv) {
    namespace er = entry_record;
    const uint64_t time = u64_at(e, er::kFileTime);
    if (tsv) {
        append_decimal(out, u32_at(e, er::kIndex));
        out += "\t0x";
        append_hex(out, u32_at(e, er::kFlags), 1);
        out += '\t';
        out += text_at(e, er::kMethod, er::kMethodSize);
        out += '\t';
        append_decimal(out, u32_at(e, er::kCompressedSize));
        out += '\t';
        append_decimal(out, u32_at(e, er::kUncompressedSize));
        out += '\t';
        append_decimal(out, time);
        out += '\t';
        append_hex(out, u32_at(e, er::kCrc), 8);
        out += '\t';
    } else {
        char line[256];
        // snprintf cuts an overlong line short instead of running past the buffer. The name is not
        // part of it: it is appended below, at whatever length it has.
        std::snprintf(line, sizeof line, "0x%03X  %-10s  %10u  %12u  %s  %08x  ", u32_at(e, er::kFlags),
                      text_at(e, er::kMethod, er::kMethodSize).c_str(), u32_at(e, er::kCompressedSize),
                      u32_at(e, er::kUncompressedSize), local_time_text(time).c_str(), u32_at(e, er::kCrc));
        out += line;
    }
    const std::string name = entry_name(e);
    // The name is converted only for UTF-8 output; the same flag goes along so that the filter
    // knows which of the two forms it gets.
    append_without_controls(out, g_utf8 ? for_display(name) : name, g_utf8);
    out += '\n';
}

}  // namespace

int cmd_list(PlugIn& p, const char* archive, bool tsv) {
    Archive a;
    LONGLONG start = ticks();
    if (open_listing(p, archive, nullptr, a) != 0) return 1;
    // Only open_listing and, further down, close_archive are timed. Building and printing the text
    // falls between the two measurements and is left out.
    LONGLONG spent = ticks() - start;
    std::string out;
    // The count is signed, and a negative one cast to size_t would ask for an enormous buffer, so
    // it counts as 0. Three entries reserve 3 * 96 + 128 = 416 bytes; this is an estimate, and the
    // string still grows if the names are longer.
    out.reserve(static_cast<size_t>(a.count > 0 ? a.count : 0) * 96 + 128);
    if (!tsv) out += "flags  method      compressed  uncompressed  modified             crc       name\n";
    for (int32_t i = 0; i < a.count; ++i) append_entry_line(out, a.entry(i), tsv);
    if (!tsv) {
        char line[64];
        std::snprintf(line, sizeof line, "%d entries\n", a.count);
        out += line;
    }
    // The text is complete before the archive is closed, because the entry records belong to the
    // open handle.
    print(out);
    start = ticks();
    const int32_t r = p.close_archive(a.handle);
    spent += ticks() - start;
    if (g_time) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        // Ticks divided by ticks per second, times 1000: 25000 ticks at 10000000 per second are
        // 2.5 ms.
        std::fprintf(stderr, "oxvhost: open+list+close %.3f ms\n",
                     1000.0 * static_cast<double>(spent) / static_cast<double>(frequency.QuadPart));
    }
    if (r != 0) return report(p, "OXV_CloseArchive", r);
    return 0;
}

namespace {

// Creates every folder on the way to `path`, each once per run: under wine
// every CreateDirectoryA costs a round trip to the server.
void make_parent_folders(const std::string& path) {
    static std::set<std::string> made;
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // The second byte of a double-byte character can have the value of '\\'. Without this skip
        // such a name would be cut in the middle of a character and a wrong folder made.
        if (IsDBCSLeadByte(c)) {
            ++i;
            continue;
        }
        // Every folder on the way, but not a drive ("C:") or the root.
        const bool drive = i == 2 && path[1] == ':';
        // "C:\out\a\b.txt" makes "C:\out" and then "C:\out\a". The last component is left to the
        // caller, unless a separator follows it.
        if ((c == '\\' || c == '/') && i > 0 && !drive) {
            std::string folder = path.substr(0, i);
            // The result is not looked at, since the call also fails for a folder that already
            // exists. The set compares spelling exactly, so "A" and "a" cost one call each.
            if (made.insert(folder).second) CreateDirectoryA(folder.c_str(), nullptr);
        }
    }
}

// An entry to extract and the path below the output folder it goes to.
struct Planned {
    // Points into the listing of the open archive, so a plan must not be used after close_archive.
    unsigned char* entry;
    std::string name;
    std::string relative;  // safe_relative() of the name
    std::string written;   // where it goes: as Windows can have it, and no other entry's file
    bool folder;
    bool unplaceable;  // not can_place(): not written, and failed
};

// The entries to extract and the paths they are written to.
std::vector<Planned> plan_extraction(const Archive& a, const std::vector<std::string>& names) {
    // Planning takes two passes: the first fixes the entries and registers every folder they need,
    // the second gives out file paths.
    std::vector<Planned> planned;
    OutputPaths paths;
    for (int32_t i = 0; i < a.count; ++i) {
        unsigned char* e = a.entry(i);
        std::string name = entry_name(e);
        // Entries that were not asked for reserve no path, so they never cause a selected file to
        // be numbered.
        if (!name_matches(name, names)) continue;
        std::string relative = safe_relative(name);
        const bool folder = is_directory(e);
        // A name such as ".." leaves nothing after safe_relative, and a file named "a\" would end
        // in a separator. Both stay in the plan with empty paths, so that cmd_extract reports and
        // counts them.
        if (!can_place(relative, folder)) {
            planned.push_back({e, std::move(name), {}, {}, folder, true});
            continue;
        }
        std::string written = windows_path(relative);
        paths.add_folder(folder ? written : folder_of(written));
        planned.push_back({e, std::move(name), std::move(relative), std::move(written), folder, false});
    }
    // Files are claimed only once all folders are known. With a file "a" listed before "a\b.txt",
    // the folder "a" is already registered and the file becomes "a (2)"; in a single pass the file
    // would take the name the folder needs.
    for (Planned& entry : planned)
        if (!entry.folder && !entry.unplaceable) entry.written = paths.claim_file(entry.written);
    return planned;
}

}  // namespace

// One entry's failure does not stop the others; it only makes the result 1. The plan's entry
// pointers need the archive open until the loop is done.
int cmd_extract(PlugIn& p, const std::string& archive, const std::vector<std::string>& names, std::string dir,
                const std::string* password, bool to_memory) {
    Archive a;
    if (open_listing(p, archive.c_str(), password, a) != 0) return 1;
    if (dir.empty()) dir = ".";
    // The target is formed by plain concatenation, so the folder has to end in a separator: "out"
    // becomes "out\", and an empty one ".\".
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    int failures = 0, extracted = 0;
    std::vector<unsigned char> data;  // one buffer for every entry, grown as needed
    for (const Planned& entry : plan_extraction(a, names)) {
        unsigned char* e = entry.entry;
        const std::string shown = shown_name(entry.name);
        if (entry.unplaceable) {
            ++failures;
            std::fprintf(stderr, "oxvhost: \"%s\": cannot be placed below %s\n", shown.c_str(),
                         shown_name(dir).c_str());
            continue;
        }
        const std::string target = dir + entry.written;
        // Tells the user when the file gets another name than expected, for example "nul.txt" as
        // "_nul.txt". The comparison is with the relative path, so a dropped drive or ".." alone
        // is not mentioned.
        if (entry.written != entry.relative)
            std::fprintf(stderr, "oxvhost: %s: written as %s\n", shown.c_str(), shown_name(entry.written).c_str());
        make_parent_folders(target);
        // Folder entries count neither as extracted nor as failed. If the path ends in a
        // separator, make_parent_folders has already made the folder and this call changes
        // nothing.
        if (entry.folder) {
            CreateDirectoryA(target.c_str(), nullptr);
            continue;
        }
        const uint32_t size = u32_at(e, entry_record::kUncompressedSize);
        EntryProgress progress{shown};
        // Small entries get a null progress pointer and so show no bar.
        EntryProgress* progress_shown = size >= kProgressFrom ? &progress : nullptr;
        // Both ways lead to the same target path; through memory, the shared buffer holds the data
        // on the way.
        const int32_t r = to_memory ? extract_to_memory(p, a, e, progress_shown, data, &target)
                                    : decode_entry(p, a, e, target.c_str(), nullptr, progress_shown);
        // The bar is ended before report prints, so that an error message starts on a line of its
        // own.
        progress.line.close();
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

// Decodes every file entry into memory, with a null target because nothing is to be written. The
// verdicts are collected and printed together at the end, apart from the progress bars; one
// failure makes the result 1.
int cmd_test(PlugIn& p, const std::string& archive, const std::string* password) {
    Archive a;
    if (open_listing(p, archive.c_str(), password, a) != 0) return 1;
    int failures = 0;
    std::string out;
    std::vector<unsigned char> data;  // one buffer for every entry, grown as needed
    for (int32_t i = 0; i < a.count; ++i) {
        unsigned char* e = a.entry(i);
        if (is_directory(e)) continue;
        const std::string name = shown_name(entry_name(e));
        const uint32_t size = u32_at(e, entry_record::kUncompressedSize);
        EntryProgress progress{name};
        const int32_t r = extract_to_memory(p, a, e, size >= kProgressFrom ? &progress : nullptr, data, nullptr);
        progress.line.close();
        // The plug-in checks the CRC itself: a mismatch comes back as -2.
        const char* verdict = r == 0 ? "OK" : r == -2 ? "CRC ERROR" : nullptr;
        char line[64];
        // Only the verdict goes through the fixed buffer; the name, which may be longer than 64
        // bytes, is appended to the string. A result of 5 gives "ERROR 5".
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

}  // namespace oxvhost
