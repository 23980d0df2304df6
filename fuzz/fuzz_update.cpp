// Deletes and renames entries of arbitrary bytes taken for an archive. The
// input's first byte gives the length of a name taken from the input's end
// (so that names of the archive's own entries turn up as the fuzzer learns
// them); that name is deleted, and renamed to itself with a suffix and to a
// name with backslashes and a drive. The engine works on files, so the input
// is written to a scratch file first. Every run must end with result 0 or 2,
// and the source must not change.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/platform.h"
#include "zipwrite/delete_rename.h"

namespace {

std::string scratch(const char* what) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/oxv-fuzz-update-" + std::to_string(getpid()) + what;
}

void check(int32_t result) {
    if (result != 0 && result != 2) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string source_path = scratch(".zip"), output_path = scratch(".out");
    std::string name;
    if (size > 0) {
        const size_t length = data[0] % 64 < size - 1 ? data[0] % 64 : size - 1;
        name.assign(reinterpret_cast<const char*>(data + size - length), length);
        name.resize(std::strlen(name.c_str()));
    }
    FILE* f = std::fopen(source_path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    using oxv::platform::File;
    const std::string renamed = name + ".renamed", odd = "C:\\dir\\" + name;
    const char* names[] = {name.c_str(), "missing", nullptr};
    const char* new_names[] = {renamed.c_str(), odd.c_str(), nullptr};
    const char* swapped[] = {odd.c_str(), renamed.c_str(), nullptr};
    for (int pass = 0; pass < 3; ++pass) {
        File source = File::open_read(source_path.c_str());
        File output = File::create_always(output_path.c_str());
        if (!source.valid() || !output.valid()) return 0;
        if (pass == 0) check(oxv::zipwrite::delete_entries(source, output, names, nullptr, nullptr));
        if (pass == 1) check(oxv::zipwrite::rename_entries(source, output, names, new_names, nullptr, nullptr));
        if (pass == 2) check(oxv::zipwrite::rename_entries(source, output, names, swapped, nullptr, nullptr));
        uint64_t after = 0;
        if (!source.size(after) || after != size) __builtin_trap();
    }
    return 0;
}
