// The update benchmark's in-process program: the update engine called
// directly, and the same work through the update exports with the core
// linked in (no DLL), so that what the exports add over the engine shows
// apart from process start. bench/run.sh update builds it and runs it; it is
// no test.
//
//   oxv_update_bench add LIST DIR LEVEL RUNS
//   oxv_update_bench delete ARCHIVE DIR RUNS NAME
//   oxv_update_bench rename ARCHIVE DIR RUNS OLD NEW
//   oxv_update_bench raw LIST LEVEL RUNS
//   oxv_update_bench once engine|export add LIST OUT LEVEL
//   oxv_update_bench once engine delete|rename SOURCE OUT NAME [NEW]
//   oxv_update_bench once export delete|rename ARCHIVE NAME [NEW]
//   oxv_update_bench once export addto ARCHIVE LIST LEVEL
//   oxv_update_bench once export list ARCHIVE
//
// LIST holds the sources as a host hands them over: pairs of a path and its
// entry name (with '\' separators), each ended by a zero byte.
//
// The engine alone is what the exports call, on files opened as they open
// them: add_entries from an empty archive into a new file, delete_entries or
// rename_entries from the archive into a new file. The export path is what a
// host does: OXV_CreateArchive, OXV_AddFiles and OXV_CloseArchive for an
// add; for a delete or a rename OXV_OpenArchive and OXV_GetArchiveInfo to
// get the entry's record, then OXV_DeleteFiles or OXV_RenameFiles (which
// build beside the archive, flush and rename over it) and OXV_CloseArchive.
// Both get the same progress callback, one that counts like a host's bar.
//
// The timed modes take turns between the engine alone, the engine followed
// by a move of its output over the archive (replace_*: what replacing a file
// costs, apart from the rest of the exports' work) and the export path, in
// an order that turns every round; one unmeasured round first, then RUNS
// measured ones. Every run works on a fresh copy of ARCHIVE in DIR (copied
// outside the time) and into outputs removed outside the time. After the
// first round the three results must be byte for byte the same, or the
// times mean nothing. The modes print one line of key=value pairs in
// milliseconds: best and median of each path, of the export call alone
// (OXV_AddFiles, OXV_DeleteFiles, OXV_RenameFiles) and, for delete and
// rename, of the host's listing before it; overhead_* is the export path
// over the engine in percent, replace_overhead_* over engine and move.
// Replacing a large archive frees the old one's storage inside the call
// that replaces it, which the engine alone never does; unlink_ms is what
// removing a file of the archive's size costs here on its own.
//
// The once modes do one operation and nothing else, for whole-process
// timing by bench/measure_update.py and bench/measure_grow.py: addto is a
// host adding files to an archive it has open (OXV_OpenArchive,
// OXV_AddFiles, OXV_CloseArchive, as the reference host's add does), list
// the listing alone (OXV_OpenArchive, OXV_GetArchiveInfo), so that the
// time and memory of an add show against what listing the same archive
// takes.
//
// The raw mode is the compression library's own speed on one core on the
// same sources: each file read whole into memory, then its CRC-32 and one
// whole-buffer Deflate at LEVEL, with no archive around it (the files are
// read outside the time); it prints the best and median time, the input
// and the compressed bytes. The pool's thread count is OXV_THREADS for the
// other modes (unset: every processor).
//
// The program also compiles with mingw-w64 against the Windows core
// (bench/run.sh update does so), so that the same comparison can be made
// under wine, apart from wine's process start.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin/exports.h"
#include "zipread/crc32.h"
#include "zipwrite/add_entries.h"
#include "zipwrite/deflater.h"
#include "zipwrite/delete_rename.h"

namespace {

// The longest name the plug-in's records hold, which the plug-in gives the
// engine (its entry record's name field less the terminator).
constexpr uint32_t kRecordLimit = 259;

using Clock = std::chrono::steady_clock;
using oxv::platform::File;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

[[noreturn]] void fail(const std::string& what, long long detail = 0) {
    std::fprintf(stderr, "oxv_update_bench: %s (%lld)\n", what.c_str(), detail);
    std::exit(1);
}

// What a host does with progress: keeps the last count and looks at each
// line of text.
struct HostProgress {
    uint32_t done = 0, total = 0;
    size_t text_bytes = 0;
};

int32_t count_progress(void* user, uint32_t done, uint32_t total, int32_t, const char* text) {
    auto* p = static_cast<HostProgress*>(user);
    p->done = done;
    p->total = total;
    if (text != nullptr) p->text_bytes += std::strlen(text);
    return 1;
}

std::vector<char> read_whole(const std::string& path) {
    std::vector<char> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) fail("cannot read " + path);
    char block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

void write_whole(const std::string& path, const std::vector<char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        fail("cannot write " + path);
}

void remove_file(const std::string& path) { std::remove(path.c_str()); }

// The sources of an add, as null-terminated parallel lists.
struct Sources {
    std::vector<std::string> paths, names;
    std::vector<const char*> path_list, name_list;

    explicit Sources(const std::string& list_file) {
        const std::vector<char> bytes = read_whole(list_file);
        std::vector<std::string> fields;
        std::string field;
        for (char c : bytes) {
            if (c == '\0') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        if (fields.empty() || fields.size() % 2 != 0) fail("the list must hold pairs of path and name");
        for (size_t i = 0; i < fields.size(); i += 2) {
            paths.push_back(fields[i]);
            names.push_back(fields[i + 1]);
        }
        for (const std::string& s : paths) path_list.push_back(s.c_str());
        for (const std::string& s : names) name_list.push_back(s.c_str());
        path_list.push_back(nullptr);
        name_list.push_back(nullptr);
    }
};

// The 22-byte end record of an archive without entries, as the create
// export writes it.
const std::vector<char> kEmptyArchive = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};

void init_core() {
    if (int32_t r = OXV_Init(nullptr); r != 0) fail("OXV_Init", r);
}

// --- the engine alone -------------------------------------------------------

void engine_add(const Sources& s, const std::string& empty_archive, const std::string& out, int32_t level) {
    File old_archive = File::open_read_write(empty_archive.c_str());
    File output = File::create_always(out.c_str());
    if (!old_archive.valid() || !output.valid()) fail("cannot open " + empty_archive + " or " + out);
    HostProgress progress;
    std::vector<oxv::zipwrite::AddedEntry> added;
    const int32_t r = oxv::zipwrite::add_entries(old_archive, output, added, kRecordLimit, s.path_list.data(), s.name_list.data(),
                                                 nullptr, level, &count_progress, &progress);
    if (r != 0) fail("add_entries", r);
}

void engine_walk(bool rename, const std::string& source, const std::string& out, const char* name,
                 const char* new_name) {
    File archive = File::open_read_write(source.c_str());
    File output = File::create_always(out.c_str());
    if (!archive.valid() || !output.valid()) fail("cannot open " + source + " or " + out);
    HostProgress progress;
    const char* names[] = {name, nullptr};
    const char* new_names[] = {new_name, nullptr};
    const int32_t r = rename ? oxv::zipwrite::rename_entries(archive, output, names, new_names, kRecordLimit,
                                                             &count_progress, &progress)
                             : oxv::zipwrite::delete_entries(archive, output, names, kRecordLimit, &count_progress,
                                                             &progress);
    if (r != 0) fail(rename ? "rename_entries" : "delete_entries", r);
}

// --- the export path --------------------------------------------------------

struct ExportTimes {
    double total_ms = 0;  // everything the host calls
    double call_ms = 0;   // the update export alone
    double list_ms = 0;   // open and listing before it
};

// The host's add request for the sources, on an open handle.
void add_through_exports(oxv::ArchiveHandle* handle, const Sources& s, int32_t level) {
    oxv::AddParams params{};
    params.level = level;
    HostProgress progress;
    oxv::AddRequest request{};
    request.source_paths = s.path_list.data();
    request.entry_names = s.name_list.data();
    request.progress = &count_progress;
    request.user = &progress;
    oxv::EntryRecord* added = nullptr;
    const int32_t r = OXV_AddFiles(handle, &params, &request, &added);
    if (r != 0) fail("OXV_AddFiles", r);
}

ExportTimes export_add(const Sources& s, const std::string& out, int32_t level) {
    const auto t0 = Clock::now();
    oxv::CreateRequest create{};
    create.path = out.c_str();
    create.format_code = oxv::kFormatCodeZip;
    oxv::ArchiveHandle* handle = nullptr;
    int32_t r = OXV_CreateArchive(&create, &handle);
    if (r != 0) fail("OXV_CreateArchive", r);
    const auto t1 = Clock::now();
    add_through_exports(handle, s, level);
    const auto t2 = Clock::now();
    OXV_CloseArchive(handle);
    const auto t3 = Clock::now();
    return {ms_between(t0, t3), ms_between(t1, t2), 0};
}

// Finds the listed record of `name`, as a host picks the entry the user
// chose.
oxv::EntryRecord* find_record(const oxv::ArchiveInfoRecord& info, const char* name) {
    for (int32_t i = 0; i < info.count; ++i)
        if (std::strcmp(info.entries[i].name, name) == 0) return &info.entries[i];
    fail(std::string("no entry ") + name);
}

ExportTimes export_walk(bool rename, const std::string& archive, const char* name, const char* new_name) {
    const auto t0 = Clock::now();
    oxv::OpenRequest open{};
    open.path = archive.c_str();
    oxv::ArchiveHandle* handle = nullptr;
    int32_t r = OXV_OpenArchive(&open, &handle);
    if (r != 0) fail("OXV_OpenArchive", r);
    oxv::ArchiveInfoRecord info{};
    r = OXV_GetArchiveInfo(handle, &info);
    if (r != 0) fail("OXV_GetArchiveInfo", r);
    // A host renames its own copy of the record; the listing goes with the
    // update.
    oxv::EntryRecord copy = *find_record(info, name);
    oxv::EntryRecord* records[] = {rename ? &copy : find_record(info, name)};
    HostProgress progress;
    const auto t1 = Clock::now();
    if (rename) {
        std::string new_names(new_name);
        new_names += '\0';
        oxv::RenameRequest request{};
        request.count = 1;
        request.entries = records;
        request.new_names = new_names.data();
        request.progress = &count_progress;
        request.user = &progress;
        r = OXV_RenameFiles(handle, &request);
    } else {
        oxv::DeleteRequest request{};
        request.count = 1;
        request.entries = records;
        request.progress = &count_progress;
        request.user = &progress;
        r = OXV_DeleteFiles(handle, &request);
    }
    const auto t2 = Clock::now();
    if (r != 0) fail(rename ? "OXV_RenameFiles" : "OXV_DeleteFiles", r);
    OXV_CloseArchive(handle);
    const auto t3 = Clock::now();
    return {ms_between(t0, t3), ms_between(t1, t2), ms_between(t0, t1)};
}

// A host adding files to an archive it has open.
void export_add_to(const std::string& archive, const Sources& s, int32_t level) {
    oxv::OpenRequest open{};
    open.path = archive.c_str();
    oxv::ArchiveHandle* handle = nullptr;
    int32_t r = OXV_OpenArchive(&open, &handle);
    if (r != 0) fail("OXV_OpenArchive", r);
    add_through_exports(handle, s, level);
    OXV_CloseArchive(handle);
}

void export_list(const std::string& archive) {
    oxv::OpenRequest open{};
    open.path = archive.c_str();
    oxv::ArchiveHandle* handle = nullptr;
    int32_t r = OXV_OpenArchive(&open, &handle);
    if (r != 0) fail("OXV_OpenArchive", r);
    oxv::ArchiveInfoRecord info{};
    if ((r = OXV_GetArchiveInfo(handle, &info)) != 0) fail("OXV_GetArchiveInfo", r);
    OXV_CloseArchive(handle);
}

// --- timing -----------------------------------------------------------------

struct Series {
    std::vector<double> ms;
    double best() const { return *std::min_element(ms.begin(), ms.end()); }
    double median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

void same_bytes(const std::string& a, const std::string& b) {
    if (read_whole(a) != read_whole(b)) fail("the engine and the exports wrote different archives: " + a + ", " + b);
}

// Removing a file as large as `path`: what replacing an archive of that
// size frees.
double unlink_cost_ms(const std::string& path, const std::string& dir) {
    const std::string doomed = dir + "/unlink-probe.zip";
    write_whole(doomed, read_whole(path));
    const auto t0 = Clock::now();
    remove_file(doomed);
    return ms_between(t0, Clock::now());
}

void report(const Series& engine, const Series& replace, const Series& total, const Series& call,
            const Series* list, double unlink_ms) {
    auto pct = [](double a, double b) { return 100 * (a / b - 1); };
    std::printf("engine_best_ms=%.3f engine_median_ms=%.3f replace_best_ms=%.3f replace_median_ms=%.3f "
                "export_best_ms=%.3f export_median_ms=%.3f call_best_ms=%.3f call_median_ms=%.3f",
                engine.best(), engine.median(), replace.best(), replace.median(), total.best(), total.median(),
                call.best(), call.median());
    if (list != nullptr) std::printf(" list_best_ms=%.3f list_median_ms=%.3f", list->best(), list->median());
    std::printf(" overhead_best=%.2f overhead_median=%.2f call_overhead_best=%.2f call_overhead_median=%.2f "
                "replace_overhead_best=%.2f replace_overhead_median=%.2f unlink_ms=%.3f runs=%zu\n",
                pct(total.best(), engine.best()), pct(total.median(), engine.median()),
                pct(call.best(), engine.best()), pct(call.median(), engine.median()),
                pct(total.best(), replace.best()), pct(total.median(), replace.median()), unlink_ms,
                engine.ms.size());
}

// Moves the engine's output over the archive it was made from, as the
// exports do once the engine is done (without their flush of the file).
void replace_with(const std::string& made, const std::string& archive) {
    if (!oxv::platform::replace_file(made.c_str(), archive.c_str()))
        fail("cannot move " + made + " over " + archive);
}

// Runs the three paths RUNS + 1 times, the first round unmeasured, in an
// order that turns every round so that none of them always comes first.
// `prepare` readies path k's files outside the time; `run` times path k
// (0 engine, 1 engine and rename, 2 export path) and returns its times, and
// `check` looks at the outputs after the first round.
template <typename Prepare, typename Run, typename Check>
void alternate(int runs, Series (&series)[3], Series& call, Series& list, Prepare prepare, Run run, Check check) {
    for (int round = 0; round <= runs; ++round) {
        for (int i = 0; i < 3; ++i) {
            const int k = (round + i) % 3;
            prepare(k);
            const ExportTimes t = run(k);
            if (round == 0) continue;
            series[k].ms.push_back(t.total_ms);
            if (k == 2) {
                call.ms.push_back(t.call_ms);
                list.ms.push_back(t.list_ms);
            }
        }
        if (round == 0) check();
    }
}

ExportTimes timed(const std::function<void()>& work) {
    const auto t0 = Clock::now();
    work();
    return {ms_between(t0, Clock::now()), 0, 0};
}

int timed_add(const std::string& list, const std::string& dir, int32_t level, int runs) {
    const Sources s(list);
    init_core();
    const std::string engine_old = dir + "/engine-old.zip", engine_out = dir + "/engine.zip";
    const std::string replaced = dir + "/replaced.zip", made = dir + "/made.zip", export_out = dir + "/export.zip";
    Series series[3], call, list_unused;
    alternate(
        runs, series, call, list_unused,
        [&](int k) {
            if (k == 0) {
                write_whole(engine_old, kEmptyArchive);
                remove_file(engine_out);
            }
            if (k == 1) write_whole(replaced, kEmptyArchive);
            if (k == 2) remove_file(export_out);
        },
        [&](int k) {
            if (k == 0) return timed([&] { engine_add(s, engine_old, engine_out, level); });
            if (k == 1) return timed([&] {
                engine_add(s, replaced, made, level);
                replace_with(made, replaced);
            });
            return export_add(s, export_out, level);
        },
        [&] {
            same_bytes(engine_out, export_out);
            same_bytes(replaced, export_out);
        });
    report(series[0], series[1], series[2], call, nullptr, unlink_cost_ms(export_out, dir));
    for (const std::string& f : {engine_old, engine_out, replaced, export_out}) remove_file(f);
    return 0;
}

int timed_walk(bool rename, const std::string& archive, const std::string& dir, int runs, const char* name,
               const char* new_name) {
    init_core();
    const std::vector<char> original = read_whole(archive);
    const std::string source = dir + "/source.zip", engine_out = dir + "/engine.zip";
    const std::string replaced = dir + "/replaced.zip", made = dir + "/made.zip", victim = dir + "/victim.zip";
    Series series[3], call, list;
    alternate(
        runs, series, call, list,
        [&](int k) {
            if (k == 0) {
                write_whole(source, original);
                remove_file(engine_out);
            }
            if (k == 1) write_whole(replaced, original);
            if (k == 2) write_whole(victim, original);
        },
        [&](int k) {
            if (k == 0) return timed([&] { engine_walk(rename, source, engine_out, name, new_name); });
            if (k == 1) return timed([&] {
                engine_walk(rename, replaced, made, name, new_name);
                replace_with(made, replaced);
            });
            return export_walk(rename, victim, name, new_name);
        },
        [&] {
            same_bytes(engine_out, victim);
            same_bytes(replaced, victim);
        });
    report(series[0], series[1], series[2], call, &list, unlink_cost_ms(archive, dir));
    for (const std::string& f : {source, engine_out, replaced, victim}) remove_file(f);
    return 0;
}

int once(int argc, char** argv) {
    const std::string path = argv[2], op = argv[3];
    if (path != "engine" && path != "export") return -1;
    const bool engine = path == "engine";
    if (op == "add" && argc == 7) {
        const Sources s(argv[4]);
        const std::string out = argv[5];
        const int32_t level = std::atoi(argv[6]);
        if (engine) {
            const std::string empty = out + ".empty";
            write_whole(empty, kEmptyArchive);
            engine_add(s, empty, out, level);
            remove_file(empty);
        } else {
            init_core();
            export_add(s, out, level);
        }
        return 0;
    }
    if (!engine && op == "addto" && argc == 7) {
        init_core();
        export_add_to(argv[4], Sources(argv[5]), std::atoi(argv[6]));
        return 0;
    }
    if (!engine && op == "list" && argc == 5) {
        init_core();
        export_list(argv[4]);
        return 0;
    }
    const bool rename = op == "rename";
    if (!rename && op != "delete") return -1;
    if (engine && argc == (rename ? 8 : 7)) {
        engine_walk(rename, argv[4], argv[5], argv[6], rename ? argv[7] : nullptr);
        return 0;
    }
    if (!engine && argc == (rename ? 7 : 6)) {
        init_core();
        export_walk(rename, argv[4], argv[5], rename ? argv[6] : nullptr);
        return 0;
    }
    return -1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: oxv_update_bench add LIST DIR LEVEL RUNS\n"
                 "       oxv_update_bench delete ARCHIVE DIR RUNS NAME\n"
                 "       oxv_update_bench rename ARCHIVE DIR RUNS OLD NEW\n"
                 "       oxv_update_bench raw LIST LEVEL RUNS\n"
                 "       oxv_update_bench once engine|export add LIST OUT LEVEL\n"
                 "       oxv_update_bench once engine delete|rename SOURCE OUT NAME [NEW]\n"
                 "       oxv_update_bench once export delete|rename ARCHIVE NAME [NEW]\n"
                 "       oxv_update_bench once export addto ARCHIVE LIST LEVEL\n"
                 "       oxv_update_bench once export list ARCHIVE\n");
    return 2;
}

}  // namespace

// The library alone, one core: see the raw mode above.
int timed_raw(const std::string& list_file, int32_t level, int runs) {
    const Sources s(list_file);
    std::vector<std::vector<unsigned char>> inputs;
    for (const std::string& path : s.paths) {
        File f = File::open_read(path.c_str());
        uint64_t size = 0;
        if (!f.valid() || !f.size(size)) continue;  // a folder
        std::vector<unsigned char> bytes(size);
        uint32_t got = 0;
        if (size != 0 && (!f.read_part(bytes.data(), static_cast<uint32_t>(size), got) || got != size))
            fail("cannot read " + path);
        inputs.push_back(std::move(bytes));
    }
    oxv::zipwrite::BufferDeflater deflater;
    if (!deflater.start(level)) fail("level refused");
    std::vector<unsigned char> out;
    std::vector<double> times;
    uint64_t in_bytes = 0, out_bytes = 0;
    for (int run = 0; run <= runs; ++run) {
        in_bytes = out_bytes = 0;
        uint32_t crc = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const std::vector<unsigned char>& in : inputs) {
            out.resize(deflater.bound(in.size()));
            crc ^= oxv::zip::crc32_update(0, in.data(), in.size());
            out_bytes += deflater.compress(in.data(), in.size(), out.data(), out.size());
            in_bytes += in.size();
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (run > 0) times.push_back(ms);  // the first round warms up
        if (crc == 0x12345678u) std::printf(" ");  // keeps the CRC from being optimised away
    }
    std::sort(times.begin(), times.end());
    std::printf("raw_best_ms=%.3f raw_median_ms=%.3f in_bytes=%llu out_bytes=%llu runs=%d\n", times.front(),
                times[times.size() / 2], static_cast<unsigned long long>(in_bytes),
                static_cast<unsigned long long>(out_bytes), runs);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "once" && argc >= 4) {
        const int r = once(argc, argv);
        return r < 0 ? usage() : r;
    }
    if (mode == "add" && argc == 6) {
        const int runs = std::atoi(argv[5]);
        if (runs < 1) return usage();
        return timed_add(argv[2], argv[3], std::atoi(argv[4]), runs);
    }
    if (mode == "raw" && argc == 5) {
        const int runs = std::atoi(argv[4]);
        if (runs < 1) return usage();
        return timed_raw(argv[2], std::atoi(argv[3]), runs);
    }
    const bool rename = mode == "rename";
    if ((mode == "delete" && argc == 6) || (rename && argc == 7)) {
        const int runs = std::atoi(argv[4]);
        if (runs < 1) return usage();
        return timed_walk(rename, argv[2], argv[3], runs, argv[5], rename ? argv[6] : nullptr);
    }
    return usage();
}
