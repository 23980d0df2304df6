// Opens arbitrary bytes as an archive, lists it and extracts every entry
// through the exports (with a password in the entry record for inputs of odd
// length, without for the others), then walks the central directory and
// checks every local header directly. The
// reader works on files, so each input is written to a scratch file first.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "plugin/exports.h"
#include "zipread/archive_reader.h"

namespace {

const std::string& scratch_path() {
    static const std::string path = [] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/oxv-fuzz-" + std::to_string(getpid()) + ".zip";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = (OXV_Init(nullptr), true);
    (void)initialised;
    const std::string& path = scratch_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    oxv::OpenRequest request{};
    request.path = path.c_str();
    oxv::ArchiveHandle* handle = nullptr;
    if (OXV_OpenArchive(&request, &handle) == 0) {
        oxv::ArchiveInfoRecord info{};
        if (OXV_GetArchiveInfo(handle, &info) == 0) {
            // Touch every record, so a listing that points nowhere shows up.
            uint32_t sum = 0;
            for (int32_t i = 0; i < info.count; ++i) sum += info.entries[i].flags + info.entries[i].name[0];
            [[maybe_unused]] static volatile uint32_t sink;
            sink = sum;
            // Extract into memory, the buffer exactly the listed size, so
            // that any write past it is caught.
            constexpr uint32_t kMaxEntry = 4u << 20;
            for (int32_t i = 0; i < info.count && i < 64; ++i) {
                oxv::EntryRecord entry = info.entries[i];
                if (entry.uncompressed_size > kMaxEntry) continue;
                if (size % 2 == 1) std::strcpy(entry.password, "fuzz");
                std::vector<unsigned char> out(entry.uncompressed_size);
                oxv::DecodeRequest decode{};
                unsigned char dummy = 0;
                decode.output_buffer = out.empty() ? &dummy : out.data();
                OXV_FileDecode(handle, &entry, &decode);
            }
        }
        OXV_CloseArchive(handle);
    }

    if (auto reader = oxv::zip::ArchiveReader::open(path.c_str())) {
        char name[256];
        oxv::zip::EntryInfo entry;
        oxv::zip::LocalHeaderLayout layout;
        for (uint32_t i = 0; i < reader->entry_count() && reader->current_valid(); ++i) {
            reader->get_entry_info(&entry, name, sizeof name);
            reader->check_local_header(layout);
            if (reader->go_to_next_entry() != 0) break;
        }
    }
    return 0;
}
