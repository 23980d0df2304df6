#include "host/plugin.h"

#include <algorithm>
#include <cstring>

#include "host/console.h"

namespace oxvhost {

bool load_plugin(const std::string& path, PlugIn& p) {
    p.module = LoadLibraryA(path.c_str());
    if (!p.module) {
        std::fprintf(stderr, "oxvhost: cannot load %s (error %lu)\n", path.c_str(), GetLastError());
        return false;
    }
    p.get_recovery_info = reinterpret_cast<GetRecoveryInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(p.module, "OXV_GetRecoveryInfo")));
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

namespace {

// Tells the user when the plug-in listed the archive from its entries' local
// headers (a download cut short, a damaged directory), and how many bytes at
// the end of the file held no whole entry.
void report_recovery(PlugIn& p, void* handle) {
    unsigned char record[recovery_info::kSize] = {};
    if (p.get_recovery_info == nullptr || p.get_recovery_info(handle, record) != 0 ||
        (u32_at(record, recovery_info::kFlags) & recovery_info::kRecovered) == 0)
        return;
    std::fprintf(stderr,
                 "oxvhost: the archive's directory is missing or damaged: entries recovered from their local "
                 "headers; %llu bytes at the end of the file hold no whole entry\n",
                 static_cast<unsigned long long>(u64_at(record, recovery_info::kUnusedTail)));
}

// The host request callback: requests 4 (a password for an entry) and 8 (a
// password for the entries about to be added) get the password given on the
// command line; any other request is declined.
int32_t answer_password(void* user, int32_t request, const char* /*text*/, int32_t size, char* buffer) {
    const std::string& password = *static_cast<const std::string*>(user);
    if ((request != kRequestEntryPassword && request != kRequestAddPassword) || buffer == nullptr || size <= 0)
        return 1;
    const size_t n = std::min<size_t>(password.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, password.data(), n);
    buffer[n] = '\0';
    return 0;
}

}  // namespace

void fill_open_request(unsigned char (&request)[open_request::kSize], const char* const& path,
                       const std::string* password) {
    put(request, open_request::kPath, path);
    if (password != nullptr) {
        const uint64_t flags = 1;
        const HostRequestFn callback = &answer_password;
        const void* user = password;
        put(request, open_request::kFlags, flags);
        put(request, open_request::kCallback, callback);
        put(request, open_request::kUser, user);
    }
}

int open_listing(PlugIn& p, const char* path, const std::string* password, Archive& a) {
    unsigned char request[open_request::kSize] = {};
    fill_open_request(request, path, password);
    int32_t r = p.open_archive(request, &a.handle);
    if (r != 0) return report(p, "OXV_OpenArchive", r);
    unsigned char info[archive_info::kSize] = {};
    r = p.get_archive_info(a.handle, info);
    if (r != 0) {
        report(p, "OXV_GetArchiveInfo", r);
        p.close_archive(a.handle);
        return 1;
    }
    a.count = static_cast<int32_t>(u32_at(info, archive_info::kCount));
    a.entries = const_cast<unsigned char*>(ptr_at(info, archive_info::kEntries));
    // Every command that reads an archive opens it here: a note on how the
    // listing as a whole came about goes to stderr before the command's own
    // output.
    report_recovery(p, a.handle);
    return 0;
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

bool find_entries(const Archive& a, const std::vector<std::string>& wanted, std::vector<unsigned char*>& out) {
    for (const std::string& w : wanted) {
        unsigned char* found = nullptr;
        for (int32_t i = 0; i < a.count && found == nullptr; ++i)
            if (name_matches(entry_name(a.entry(i)), {w})) found = a.entry(i);
        if (found == nullptr) {
            std::fprintf(stderr, "oxvhost: no entry %s\n", shown_name(w).c_str());
            return false;
        }
        out.push_back(found);
    }
    return true;
}

}  // namespace oxvhost
