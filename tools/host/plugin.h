// The plug-in as the reference host holds it: the DLL loaded by path, its
// exports found by name, result codes turned into messages, and an open
// archive with its listing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/records.h"

namespace oxvhost {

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
using GetRecoveryInfoFn = int32_t (*)(void*, unsigned char*);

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
    GetRecoveryInfoFn get_recovery_info = nullptr;  // optional
};

// Finds one export by its exact name; a missing one is reported.
template <typename Fn>
bool resolve(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!out) std::fprintf(stderr, "oxvhost: the plug-in has no export %s\n", name);
    return out != nullptr;
}

bool load_plugin(const std::string& path, PlugIn& p);

// Reports a result code with the plug-in's message for it; returns 1, the
// exit status of a failed command.
int report(PlugIn& p, const char* what, int32_t code);

// An open archive and its listing (the records belong to the handle).
struct Archive {
    void* handle = nullptr;
    unsigned char* entries = nullptr;
    int32_t count = 0;
    unsigned char* entry(int32_t i) const { return entries + static_cast<size_t>(i) * entry_record::kSize; }
};

// Open request for `path`; with a password, the host request callback that
// answers every password request (an entry's, and the one for new entries)
// with it. `path` and `password` must outlive the request.
void fill_open_request(unsigned char (&request)[open_request::kSize], const char* const& path,
                       const std::string* password);

// Opens the archive and lists it; failures are reported (returns 1).
int open_listing(PlugIn& p, const char* path, const std::string* password, Archive& a);

// Whether a listed name is one of `wanted` (every name when it is empty): as
// listed, with '/' for '\', or as shown with '?' for its control characters.
bool name_matches(const std::string& listed, const std::vector<std::string>& wanted);

// The listed entries with the given names, in the order of the names; the
// first name not found is reported.
bool find_entries(const Archive& a, const std::vector<std::string>& wanted, std::vector<unsigned char*>& out);

}  // namespace oxvhost
