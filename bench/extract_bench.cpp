// The extraction benchmark's native program: the core linked straight in, no
// DLL and no wine, plus the bare zlib loops that bound what any extractor can
// do on this machine. bench/run.sh extract builds it and runs it; it is no
// test.
//
//   oxv_extract_bench memory ARCHIVE [RUNS] [--verify]
//   oxv_extract_bench files ARCHIVE DIR [RUNS] [--verify]
//   oxv_extract_bench limits ARCHIVE [RUNS]
//
// memory: OXV_OpenArchive, OXV_GetArchiveInfo, OXV_FileDecode of every file
//   entry into one buffer sized to the largest entry (allocated in the first
//   run and reused), OXV_CloseArchive.
// files: the same with every entry written to DIR/NAME; the folders are made
//   inside the timed run, as a host makes them; the files are removed
//   between runs, outside it, so that every run writes into an empty tree.
// limits: the archive's entries read from the file once, into memory, then
//   per entry raw inflate (one z_stream, reset per entry, 16 KiB output
//   chunks) or a 16 KiB memcpy, each chunk followed by crc32 of it. Also,
//   as a reference, the same loops reading the entries' data from the file
//   with pread (file_pass_*). And the limit of the library the core decodes
//   with (libdeflate_*): each deflated entry inflated in one call into an
//   entry-sized buffer, then its CRC-32; stored data as above with
//   libdeflate's CRC-32.
//
// Each mode prints one line of key=value pairs: best, median and first
// (coldest) run in milliseconds and the bytes delivered per run. --verify
// first does one unmeasured pass that checks every entry's output against
// the CRC-32 of its record (files are read back), so that a fast result can
// be trusted; it is left out of whole-process runs.
//
// The program also compiles with mingw-w64 against the Windows core (the
// limits then lack the pread reference), so that the core's own cost under
// wine can be told apart from the host's and from wine's process start.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if defined(_WIN32)
#include <direct.h>
#endif

#include "plugin/exports.h"
#include "zipread/crc32.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

[[noreturn]] void fail(const char* what, long long detail = 0) {
    std::fprintf(stderr, "oxv_extract_bench: %s (%lld)\n", what, detail);
    std::exit(1);
}

struct Times {
    std::vector<double> ms;
    void print(const char* mode, uint64_t bytes, uint32_t entries, const char* extra = "") const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("mode=%s entries=%u bytes=%llu runs=%zu best_ms=%.3f median_ms=%.3f first_ms=%.3f%s\n", mode,
                    entries, static_cast<unsigned long long>(bytes), ms.size(), sorted.front(),
                    sorted[sorted.size() / 2], ms.front(), extra);
    }
};

bool is_file_entry(const oxv::EntryRecord& e) { return (e.flags & oxv::kEntryFlagDirectory) == 0; }

// The entry's name below DIR, with slashes.
std::string output_path(const std::string& dir, const oxv::EntryRecord& e) {
    std::string name(e.name, strnlen(e.name, sizeof e.name));
    std::replace(name.begin(), name.end(), '\\', '/');
    return dir + "/" + name;
}

// mkdir -p of the folders above `path`, as a host does before each file.
void make_parents(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string folder = path.substr(0, i);
#if defined(_WIN32)
        const int made = _mkdir(folder.c_str());
#else
        const int made = mkdir(folder.c_str(), 0755);
#endif
        if (made != 0 && errno != EEXIST) fail("cannot make a folder", errno);
    }
}

uint32_t crc_of_file(const std::string& path, uint64_t& size) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read back an output file", errno);
    std::vector<unsigned char> chunk(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    size = 0;
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) {
        crc = crc32(crc, chunk.data(), static_cast<uInt>(n));
        size += n;
    }
    std::fclose(f);
    return static_cast<uint32_t>(crc);
}

struct Archive {
    oxv::ArchiveHandle* handle = nullptr;
    oxv::ArchiveInfoRecord info{};
};

Archive open_archive(const char* path) {
    oxv::OpenRequest request{};
    request.path = path;
    Archive a;
    if (int32_t r = OXV_OpenArchive(&request, &a.handle); r != 0) fail("OXV_OpenArchive", r);
    if (int32_t r = OXV_GetArchiveInfo(a.handle, &a.info); r != 0) fail("OXV_GetArchiveInfo", r);
    return a;
}

void close_archive(Archive& a) {
    if (int32_t r = OXV_CloseArchive(a.handle); r != 0) fail("OXV_CloseArchive", r);
}

// One pass over every file entry through the core. With `dir` empty into
// `buffer` (grown to the largest entry on first use), otherwise into files.
// With `verify` every output is checked against its record's CRC.
uint64_t extract_all(const char* archive, const std::string& dir, std::vector<unsigned char>& buffer,
                     bool verify, uint32_t& entries) {
    Archive a = open_archive(archive);
    if (dir.empty() && buffer.empty()) {
        uint32_t largest = 1;
        for (int32_t i = 0; i < a.info.count; ++i)
            largest = std::max(largest, a.info.entries[i].uncompressed_size);
        // Left untouched: its pages are first written by the first run.
        buffer.resize(largest);
    }
    uint64_t bytes = 0;
    entries = 0;
    for (int32_t i = 0; i < a.info.count; ++i) {
        oxv::EntryRecord& e = a.info.entries[i];
        if (!is_file_entry(e)) continue;
        oxv::DecodeRequest request{};
        std::string path;
        if (dir.empty()) {
            request.output_buffer = buffer.data();
        } else {
            path = output_path(dir, e);
            make_parents(path);
            request.output_path = path.c_str();
        }
        if (int32_t r = OXV_FileDecode(a.handle, &e, &request); r != 0) fail("OXV_FileDecode", r);
        if (verify) {
            uint64_t size = e.uncompressed_size;
            const uint32_t crc = dir.empty() ? static_cast<uint32_t>(crc32(0, buffer.data(), e.uncompressed_size))
                                             : crc_of_file(path, size);
            if (crc != e.crc32 || size != e.uncompressed_size) fail("wrong output for entry", i);
        }
        bytes += e.uncompressed_size;
        ++entries;
    }
    close_archive(a);
    return bytes;
}

void remove_outputs(const char* archive, const std::string& dir) {
    Archive a = open_archive(archive);
    for (int32_t i = 0; i < a.info.count; ++i) {
        if (is_file_entry(a.info.entries[i])) unlink(output_path(dir, a.info.entries[i]).c_str());
    }
    close_archive(a);
}

int run_core(const char* mode, const char* archive, const std::string& dir, int runs, bool verify) {
    if (int32_t r = OXV_Init(nullptr); r != 0) fail("OXV_Init", r);
    std::vector<unsigned char> buffer;
    uint32_t entries = 0;
    if (verify) {
        extract_all(archive, dir, buffer, true, entries);
        if (!dir.empty()) remove_outputs(archive, dir);
    }
    Times t;
    uint64_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        bytes = extract_all(archive, dir, buffer, false, entries);
        const auto t1 = Clock::now();
        t.ms.push_back(ms_between(t0, t1));
        if (!dir.empty() && i + 1 < runs) remove_outputs(archive, dir);
    }
    t.print(mode, bytes, entries, verify ? " verified=yes" : "");
    return 0;
}

// --- The raw limits -------------------------------------------------------

uint32_t u16(const unsigned char* p) { return p[0] | p[1] << 8; }
uint32_t u32(const unsigned char* p) { return u16(p) | u16(p + 2) << 16; }

struct RawEntry {
    uint32_t method, crc, compressed, uncompressed;
    size_t data;         // offset of the compressed bytes in the loaded block
    uint64_t file_offset;  // and in the archive
};

// Reads the central directory by itself (no ZIP64, no leading data) and
// loads every entry's data, back to back, into `data`.
std::vector<RawEntry> load_entries(const char* path, std::vector<unsigned char>& data) {
    FILE* f = std::fopen(path, "rb");
    if (!f) fail("cannot open the archive", errno);
    std::vector<unsigned char> file;
    std::fseek(f, 0, SEEK_END);
    file.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(file.data(), 1, file.size(), f) != file.size()) fail("cannot read the archive");
    std::fclose(f);

    size_t end = file.size() < 22 ? 0 : file.size() - 22;
    const size_t lowest = end > 65557 ? end - 65557 : 0;
    while (end > lowest && u32(&file[end]) != 0x06054B50) --end;
    if (u32(&file[end]) != 0x06054B50) fail("no end record");
    const uint32_t count = u16(&file[end + 10]);
    size_t at = u32(&file[end + 16]);

    std::vector<RawEntry> out;
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > file.size() || u32(&file[at]) != 0x02014B50) fail("bad central header", i);
        const unsigned char* h = &file[at];
        RawEntry e{u16(h + 10), u32(h + 16), u32(h + 20), u32(h + 24), 0, 0};
        const size_t local = u32(h + 42);
        at += 46 + u16(h + 28) + u16(h + 30) + u16(h + 32);
        if (local + 30 > file.size() || u32(&file[local]) != 0x04034B50) fail("bad local header", i);
        if (e.method != 0 && e.method != 8) fail("method neither stored nor deflated", i);
        if ((u16(h + 8) & 1) != 0) fail("encrypted entry", i);
        e.data = local + 30 + u16(&file[local + 26]) + u16(&file[local + 28]);
        e.file_offset = e.data;
        if (e.data + e.compressed > file.size()) fail("entry data past the end", i);
        if (u16(h + 28) > 0 && h[46 + u16(h + 28) - 1] == '/') continue;  // a folder
        out.push_back(e);
        total += e.compressed;
    }
    data.resize(total);
    size_t placed = 0;
    for (RawEntry& e : out) {
        std::memcpy(data.data() + placed, file.data() + e.data, e.compressed);
        e.data = placed;
        placed += e.compressed;
    }
    return out;
}

constexpr uint32_t kChunk = 16384;

// The limit proper: compressed data from memory, 16 KiB of output at a time
// into one small buffer, crc32 of each piece. Returns the milliseconds spent
// on deflated and on stored entries.
void limit_pass(const std::vector<RawEntry>& entries, const std::vector<unsigned char>& data, z_stream& z,
                double& inflate_ms, double& copy_ms) {
    static unsigned char chunk[kChunk];
    inflate_ms = copy_ms = 0;
    for (const RawEntry& e : entries) {
        const auto t0 = Clock::now();
        uLong crc = crc32(0, nullptr, 0);
        uint64_t produced = 0;
        if (e.method == 8) {
            inflateReset(&z);
            z.next_in = const_cast<unsigned char*>(data.data() + e.data);
            z.avail_in = e.compressed;
            int r = Z_OK;
            while (r == Z_OK) {
                z.next_out = chunk;
                z.avail_out = kChunk;
                r = inflate(&z, Z_SYNC_FLUSH);
                const uInt n = kChunk - z.avail_out;
                crc = crc32(crc, chunk, n);
                produced += n;
            }
            if (r != Z_STREAM_END) fail("inflate", r);
        } else {
            const unsigned char* in = data.data() + e.data;
            for (uint32_t left = e.compressed; left > 0;) {
                const uint32_t n = std::min(left, kChunk);
                std::memcpy(chunk, in, n);
                crc = crc32(crc, chunk, n);
                in += n;
                left -= n;
                produced += n;
            }
        }
        if (crc != e.crc || produced != e.uncompressed) fail("CRC or size differs from the record");
        (e.method == 8 ? inflate_ms : copy_ms) += ms_between(t0, Clock::now());
    }
}

// The same limit for the library the core decodes with: each deflated entry
// inflated by libdeflate in one call into an entry-sized buffer, then the
// CRC-32 of it; stored data copied 16 KiB at a time, each piece followed by
// libdeflate's CRC-32.
void libdeflate_pass(const std::vector<RawEntry>& entries, const std::vector<unsigned char>& data,
                     libdeflate_decompressor* d, std::vector<unsigned char>& out, double& inflate_ms,
                     double& copy_ms) {
    static unsigned char chunk[kChunk];
    inflate_ms = copy_ms = 0;
    for (const RawEntry& e : entries) {
        const auto t0 = Clock::now();
        uint32_t crc = 0;
        if (e.method == 8) {
            size_t produced = 0;
            if (libdeflate_deflate_decompress(d, data.data() + e.data, e.compressed, out.data(), e.uncompressed,
                                              &produced) != LIBDEFLATE_SUCCESS || produced != e.uncompressed)
                fail("libdeflate_deflate_decompress");
            crc = oxv::zip::crc32_update(0, out.data(), produced);
        } else {
            const unsigned char* in = data.data() + e.data;
            for (uint32_t left = e.compressed; left > 0;) {
                const uint32_t n = std::min(left, kChunk);
                std::memcpy(chunk, in, n);
                crc = oxv::zip::crc32_update(crc, chunk, n);
                in += n;
                left -= n;
            }
        }
        if (crc != e.crc) fail("CRC differs from the record (libdeflate pass)");
        (e.method == 8 ? inflate_ms : copy_ms) += ms_between(t0, Clock::now());
    }
}

#if !defined(_WIN32)
// What a streaming extractor can reach reading the archive itself: per
// entry, compressed data read with pread in 16 KiB blocks (stored data
// straight into the output), output into an entry-sized buffer 16 KiB at a
// time, crc32 of each piece. No headers are read: a reference point for the
// core, not a limit.
double file_pass(int fd, const std::vector<RawEntry>& entries, z_stream& z, std::vector<unsigned char>& out) {
    static unsigned char block[kChunk];
    const auto start = Clock::now();
    for (const RawEntry& e : entries) {
        uLong crc = crc32(0, nullptr, 0);
        uint64_t offset = e.file_offset;
        uint32_t in_left = e.compressed, produced = 0;
        if (e.method == 8) {
            inflateReset(&z);
            z.avail_in = 0;
            int r = Z_OK;
            while (r == Z_OK) {
                if (z.avail_in == 0 && in_left > 0) {
                    const uint32_t n = std::min(in_left, kChunk);
                    if (pread(fd, block, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) fail("pread");
                    offset += n;
                    in_left -= n;
                    z.next_in = block;
                    z.avail_in = n;
                }
                z.next_out = out.data() + produced;
                z.avail_out = std::min(kChunk, e.uncompressed - produced);
                r = inflate(&z, Z_SYNC_FLUSH);
                const uInt n = static_cast<uInt>(z.next_out - (out.data() + produced));
                crc = crc32(crc, out.data() + produced, n);
                produced += n;
                if (r == Z_BUF_ERROR && produced == e.uncompressed) r = Z_STREAM_END;
            }
            if (r != Z_STREAM_END) fail("inflate", r);
        } else {
            while (in_left > 0) {
                const uint32_t n = std::min(in_left, kChunk);
                if (pread(fd, out.data() + produced, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n))
                    fail("pread");
                crc = crc32(crc, out.data() + produced, n);
                offset += n;
                in_left -= n;
                produced += n;
            }
        }
        if (crc != e.crc || produced != e.uncompressed) fail("CRC or size differs from the record (file pass)");
    }
    return ms_between(start, Clock::now());
}
#endif

int run_limits(const char* archive, int runs) {
    std::vector<unsigned char> data;
    const std::vector<RawEntry> entries = load_entries(archive, data);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) fail("inflateInit2");

    uint64_t stored_bytes = 0, deflated_bytes = 0;
    uint32_t largest = 1;
    for (const RawEntry& e : entries) {
        (e.method == 8 ? deflated_bytes : stored_bytes) += e.uncompressed;
        largest = std::max(largest, e.uncompressed);
    }
    Times all, inflating, copying, from_file;
    for (int run = 0; run < runs; ++run) {
        double inflate_ms = 0, copy_ms = 0;
        const auto start = Clock::now();
        limit_pass(entries, data, z, inflate_ms, copy_ms);
        all.ms.push_back(ms_between(start, Clock::now()));
        inflating.ms.push_back(inflate_ms);
        copying.ms.push_back(copy_ms);
    }
    Times libdeflate_all;
    {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        if (d == nullptr) fail("libdeflate_alloc_decompressor");
        std::vector<unsigned char> out(largest);
        for (int run = 0; run < runs; ++run) {
            double inflate_ms = 0, copy_ms = 0;
            libdeflate_pass(entries, data, d, out, inflate_ms, copy_ms);
            libdeflate_all.ms.push_back(inflate_ms + copy_ms);
        }
        libdeflate_free_decompressor(d);
    }
    char extra[512];
    std::sort(inflating.ms.begin(), inflating.ms.end());
    std::sort(copying.ms.begin(), copying.ms.end());
    std::sort(libdeflate_all.ms.begin(), libdeflate_all.ms.end());
    int length = std::snprintf(extra, sizeof extra,
                               " inflate_bytes=%llu inflate_best_ms=%.3f copy_bytes=%llu copy_best_ms=%.3f"
                               " libdeflate_best_ms=%.3f libdeflate_median_ms=%.3f",
                               static_cast<unsigned long long>(deflated_bytes), inflating.ms.front(),
                               static_cast<unsigned long long>(stored_bytes), copying.ms.front(),
                               libdeflate_all.ms.front(), libdeflate_all.ms[libdeflate_all.ms.size() / 2]);
#if !defined(_WIN32)
    const int fd = open(archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open the archive", errno);
    std::vector<unsigned char> out(largest);
    for (int run = 0; run < runs; ++run) from_file.ms.push_back(file_pass(fd, entries, z, out));
    close(fd);
    std::sort(from_file.ms.begin(), from_file.ms.end());
    std::snprintf(extra + length, sizeof extra - length, " file_pass_best_ms=%.3f file_pass_median_ms=%.3f",
                  from_file.ms.front(), from_file.ms[from_file.ms.size() / 2]);
#else
    (void)length;
#endif
    inflateEnd(&z);
    all.print("limits", stored_bytes + deflated_bytes, static_cast<uint32_t>(entries.size()), extra);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: oxv_extract_bench memory ARCHIVE [RUNS] [--verify]\n"
                 "       oxv_extract_bench files ARCHIVE DIR [RUNS] [--verify]\n"
                 "       oxv_extract_bench limits ARCHIVE [RUNS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool verify = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verify") == 0) verify = true;
        else args.emplace_back(argv[i]);
    }
    if (args.size() < 2) return usage();
    const std::string& mode = args[0];
    const size_t fixed = mode == "files" ? 3 : 2;
    if (args.size() < fixed || args.size() > fixed + 1) return usage();
    const int runs = args.size() > fixed ? std::atoi(args[fixed].c_str()) : 1;
    if (runs < 1) return usage();
    const char* archive = args[1].c_str();
    if (mode == "memory") return run_core("memory", archive, "", runs, verify);
    if (mode == "files") return run_core("files", archive, args[2], runs, verify);
    if (mode == "limits" && !verify) return run_limits(archive, runs);
    return usage();
}
