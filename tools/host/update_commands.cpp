// create, add, delete and rename: the exports that change an archive. Each
// prints the plug-in's progress lines on stdout as they come, and its counts
// as a bar on stderr.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/console.h"
#include "host/records.h"
#include "host/safe_path.h"

namespace oxvhost {

namespace {

// The host progress callback of updates: the text of a line as it comes, or
// else the counts, shown as a bar of 20 cells and a percentage.
struct UpdateProgress {
    int shown = -1;
    ProgressLine bar;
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
        p->bar.clear();  // the bar makes room for the text, and comes back after it
        p->shown = -1;
        print(line);
        return 1;
    }
    const int percent = total ? static_cast<int>(std::min<uint64_t>(uint64_t{done} * 100 / total, 100)) : 100;
    if (percent != p->shown) {
        p->shown = percent;
        const size_t filled = static_cast<size_t>(percent / 5);
        char state[48];
        std::snprintf(state, sizeof state, "[%s%s] %3d%%", std::string(filled, '#').c_str(),
                      std::string(20 - filled, ' ').c_str(), percent);
        p->bar.show(state, percent == 100);
    }
    return 1;
}

// The callback and its user value, where `request` has them.
void put_progress(unsigned char* request, size_t callback_at, size_t user_at, UpdateProgress& progress) {
    const UpdateProgressFn callback = &show_update_progress;
    void* user = &progress;
    put(request, callback_at, callback);
    put(request, user_at, user);
}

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

// A null-terminated array of pointers to the strings.
std::vector<const char*> pointer_list(const std::vector<std::string>& strings) {
    std::vector<const char*> list;
    for (const std::string& s : strings) list.push_back(s.c_str());
    list.push_back(nullptr);
    return list;
}

}  // namespace

int cmd_create(PlugIn& p, const std::string& archive) {
    unsigned char request[create_request::kSize] = {};
    const char* path = archive.c_str();
    put(request, create_request::kPath, path);
    put(request, create_request::kFormat, kZipFormat);
    void* handle = nullptr;
    const int32_t r = p.create_archive(request, &handle);
    if (handle != nullptr) p.close_archive(handle);
    if (r != 0) return report(p, "OXV_CreateArchive", r);
    return 0;
}

int cmd_add(PlugIn& p, const std::string& archive, const std::vector<std::string>& given, int32_t level,
            const std::string* password, bool aes) {
    if (GetFileAttributesA(archive.c_str()) == INVALID_FILE_ATTRIBUTES && cmd_create(p, archive) != 0) return 1;
    std::vector<std::string> paths, names;
    for (std::string path : given) {
        while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
               !(path.size() == 3 && path[1] == ':'))
            path.pop_back();
        // The entry name of a path as given: '\' separators, no drive, no
        // leading separators, no "." or ".." components.
        const std::string name = safe_relative(path);
        if (name.empty()) {
            std::fprintf(stderr, "oxvhost: %s: no entry name\n", path.c_str());
            return 1;
        }
        collect_sources(path, name, paths, names);
    }
    const std::vector<const char*> path_list = pointer_list(paths), name_list = pointer_list(names);

    unsigned char open[open_request::kSize] = {};
    const char* archive_path = archive.c_str();
    fill_open_request(open, archive_path, password);
    void* handle = nullptr;
    int32_t r = p.open_archive(open, &handle);
    if (r != 0) return report(p, "OXV_OpenArchive", r);
    unsigned char params[add_params::kSize] = {};
    const uint32_t settings = aes ? add_params::kAes : 0;
    put(params, add_params::kSettings, settings);
    put(params, add_params::kLevel, level);
    UpdateProgress progress;
    unsigned char request[add_request::kSize] = {};
    const char* const* path_array = path_list.data();
    const char* const* name_array = name_list.data();
    put(request, add_request::kPaths, path_array);
    put(request, add_request::kNames, name_array);
    put_progress(request, add_request::kCallback, add_request::kUser, progress);
    unsigned char* added = nullptr;
    r = p.add_files(handle, params, request, &added);
    progress.bar.close();
    p.close_archive(handle);
    if (r != 0) return report(p, "OXV_AddFiles", r);
    return 0;
}

namespace {

// Delete and rename alike: the records of the entries listed under
// `old_names` go to the export with a count, and for a rename the new names
// one after another, each with its terminator. A rename hands over the
// host's own copies of the records, which the plug-in writes the new names
// into (the listing itself is the archive handle's, remade after the
// update); a delete the listing's records.
int change_entries(PlugIn& p, const std::string& archive, const std::vector<std::string>& old_names,
                   const std::string* new_names) {
    Archive a;
    if (open_listing(p, archive.c_str(), nullptr, a) != 0) return 1;
    std::vector<unsigned char*> entries;
    if (!find_entries(a, old_names, entries)) {
        p.close_archive(a.handle);
        return 1;
    }
    std::vector<unsigned char> copies;
    if (new_names != nullptr) {
        copies.resize(entries.size() * entry_record::kSize);
        for (size_t i = 0; i < entries.size(); ++i) {
            std::copy_n(entries[i], entry_record::kSize, copies.data() + i * entry_record::kSize);
            entries[i] = copies.data() + i * entry_record::kSize;
        }
    }
    // Delete request: reserved, count, records, callback, user value. Rename
    // request: the same with the new names before the callback.
    UpdateProgress progress;
    unsigned char request[rename_request::kSize] = {};
    const int32_t count = static_cast<int32_t>(entries.size());
    unsigned char** records = entries.data();
    static_assert(delete_request::kCount == rename_request::kCount &&
                  delete_request::kRecords == rename_request::kRecords);
    put(request, rename_request::kCount, count);
    put(request, rename_request::kRecords, records);
    int32_t r;
    if (new_names != nullptr) {
        const char* names = new_names->data();
        put(request, rename_request::kNewNames, names);
        put_progress(request, rename_request::kCallback, rename_request::kUser, progress);
        r = p.rename_files(a.handle, request);
    } else {
        put_progress(request, delete_request::kCallback, delete_request::kUser, progress);
        r = p.delete_files(a.handle, request);
    }
    progress.bar.close();
    p.close_archive(a.handle);
    if (r != 0) return report(p, new_names != nullptr ? "OXV_RenameFiles" : "OXV_DeleteFiles", r);
    return 0;
}

}  // namespace

int cmd_delete(PlugIn& p, const std::string& archive, const std::vector<std::string>& names) {
    return change_entries(p, archive, names, nullptr);
}

int cmd_rename(PlugIn& p, const std::string& archive, const std::vector<std::string>& pairs) {
    if (pairs.empty() || pairs.size() % 2 != 0) {
        std::fprintf(stderr, "oxvhost: rename takes pairs of OLD NEW\n");
        return 2;
    }
    std::vector<std::string> old_names;
    std::string new_names;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        old_names.push_back(pairs[i]);
        new_names += pairs[i + 1];
        new_names += '\0';
    }
    return change_entries(p, archive, old_names, &new_names);
}

}  // namespace oxvhost
