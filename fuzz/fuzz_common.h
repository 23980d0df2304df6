// Helpers shared by the fuzz targets: a scratch folder of the process's own
// (in memory where the system has one, since the code under test works on
// files), whole-file writes and reads, the archive reader's view of an
// archive, and choices taken from the input.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/password_prompt.h"
#include "zipread/archive_reader.h"
#include "zipread/entry_name.h"
#include "zipread/entry_stream.h"
#include "zipread/traditional_cipher.h"

namespace fuzz {

// The longest name the plug-in's records hold, which the plug-in gives the
// engine (its entry record's name field less the terminator).
constexpr uint32_t kRecordLimit = 259;

// "<base>/oxv-fuzz-<pid>/": each worker of a parallel run has its own. The
// base is $OXV_FUZZ_SCRATCH when set (scripts/fuzz.sh gives one folder per
// run and removes it afterwards), else /dev/shm or /tmp.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        const char* base = std::getenv("OXV_FUZZ_SCRATCH");
        if (base == nullptr || *base == '\0') base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        mkdir(base, 0700);
        std::string d = std::string(base) + "/oxv-fuzz-" + std::to_string(getpid()) + "/";
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

inline std::string scratch(const char* name) { return scratch_dir() + name; }

inline bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The file's bytes; `ok` false when it cannot be read.
inline std::string read_file(const std::string& path, bool& ok) {
    std::string bytes;
    ok = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
    ok = !std::ferror(f);
    std::fclose(f);
    return bytes;
}

// Choices that stay put while the fuzzer mutates the body of an input: they
// come from its size and its last bytes only (an archive's end record and
// comment), so an input keeps its operation while its entries change.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) : state_(size * 0x9E3779B97F4A7C15ull + 1) {
        const size_t tail = size < 8 ? size : 8;
        for (size_t i = size - tail; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3ull;
    }
    // The next choice in [0, n).
    uint32_t next(uint32_t n) {
        state_ ^= state_ >> 29;
        state_ *= 0xBF58476D1CE4E5B9ull;
        state_ ^= state_ >> 32;
        return n == 0 ? 0 : static_cast<uint32_t>(state_ % n);
    }

private:
    uint64_t state_;
};

// Thrown by fail() when OXV_FUZZ_REPORT_ONLY is set: the target then goes
// on with the next input, so that a run over known findings can measure
// speed and count kinds of findings.
struct Finding {};

// Stops the run with a message, so a finding says what was wrong.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
    static const bool report_only = std::getenv("OXV_FUZZ_REPORT_ONLY") != nullptr;
    std::fprintf(stderr, "FUZZ ORACLE: %s %s\n", what, detail.c_str());
    if (report_only) throw Finding{};
    __builtin_trap();
}

// One entry as the project's own reader sees it.
struct ListedEntry {
    // The name as the host is shown it: a stand-in where the entry's own
    // cannot be placed (zip::stand_in_names), which the updates match.
    std::string name;
    // The name its own fields give, which an update keeps.
    std::string own_name;
    bool folder = false;
    bool plain_name = false;  // no NUL inside, so the text is the whole name
    // Listed by its Unicode Path field: renaming another entry leaves its
    // name as it stands, backslashes and all (the field's CRC covers it).
    bool named_by_field = false;
    bool readable = false;    // extracted completely with a matching CRC
    std::string data;         // what it extracted to, when readable
};

struct Listing {
    bool opened = false;
    std::vector<ListedEntry> entries;
};

// Lists the archive and extracts every entry of at most `entry_limit`
// bytes while `budget` lasts, refusing entries that overlap others as the
// plug-in's extraction does (an entry the host cannot extract is no
// entry an update must keep readable). An encrypted entry is read only when
// `password_known` says so for its name (the password must be in the
// password cache under `path`); otherwise it counts as unreadable.
template <typename PasswordKnown>
Listing read_archive(const std::string& path, uint32_t entry_limit, uint64_t budget, PasswordKnown password_known) {
    using namespace oxv::zip;
    Listing listing;
    auto reader = ArchiveReader::open(path.c_str());
    if (!reader) return listing;
    listing.opened = true;
    std::vector<unsigned char> block(kEntryBlockSize);
    std::string room;
    for (uint32_t i = 0; i < reader->entry_count() && reader->current_valid(); ++i) {
        const Entry& info = reader->current_entry();
        // The names as the host is shown them (UTF-8 names converted): the
        // names the updates match.
        NameSource source = NameSource::kRawBytes;
        const std::string_view listed = listed_name(reader->model().bytes, info, room, &source);
        ListedEntry& e = listing.entries.emplace_back();
        e.name = e.own_name = std::string(listed);
        e.folder = lists_as_folder(e.name, info.external_attributes, info.uncompressed_size);
        e.plain_name = reader->current_name().find('\0') == std::string_view::npos;
        e.named_by_field = source == NameSource::kUnicodePath;
        const bool encrypted = (info.flags & 1) != 0;
        if (info.uncompressed_size <= entry_limit && info.uncompressed_size <= budget &&
            (!encrypted || password_known(e.name)) && open_entry(reader.get(), reader->entry_extents()) == kReaderOk) {
            DecryptionContext context;
            context.entry_name = e.name.c_str();
            context.archive_path = path.c_str();
            context.prompt = &oxv::password_prompt();
            bool ok = !encrypted || check_encryption_header(reader.get(), context, false) == 0;
            while (ok && e.data.size() <= info.uncompressed_size) {
                const int32_t n = read_entry(reader.get(), block.data(), kEntryBlockSize, encrypted ? &context : nullptr);
                if (n < 0) ok = false;
                if (n <= 0) break;
                e.data.append(reinterpret_cast<char*>(block.data()), static_cast<size_t>(n));
            }
            ok = close_entry(reader.get()) == kReaderOk && ok;
            e.readable = ok && e.data.size() == info.uncompressed_size;
            budget -= e.data.size() < budget ? e.data.size() : budget;
            if (!e.readable) e.data.clear();
        }
        if (reader->go_to_next_entry() != kReaderOk) break;
    }
    std::vector<ListedEntryName> names;
    for (const ListedEntry& e : listing.entries) names.push_back({e.own_name, e.folder});
    for (auto& [i, stand_in] : stand_in_names(names, fuzz::kRecordLimit)) listing.entries[i].name = std::move(stand_in);
    return listing;
}

}  // namespace fuzz
