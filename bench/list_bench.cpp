// Times the listing path of the core in-process: OXV_OpenArchive,
// OXV_GetArchiveInfo and OXV_CloseArchive on one archive, RUNS times over.
//
//   oxv_list_bench ARCHIVE [RUNS]
//
// Prints one line of key=value pairs: the entry count, the best and median
// open+list+close times in milliseconds, the first (coldest) run, and the
// split of the best run into its three calls. A checksum over the records
// shows the listing was really built and is the same on every run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/exports.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Run {
    double open_ms = 0, info_ms = 0, close_ms = 0;
    double total() const { return open_ms + info_ms + close_ms; }
};

// Folds every field the host reads into one value.
uint64_t checksum(const oxv::ArchiveInfoRecord& info) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < info.count; ++i) {
        const oxv::EntryRecord& e = info.entries[i];
        sum = sum * 31 + e.flags + e.index + e.compressed_size + e.uncompressed_size + e.crc32;
        sum = sum * 31 + e.time;
        sum = sum * 31 + std::strlen(e.name) + static_cast<unsigned char>(e.method[0]);
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: oxv_list_bench ARCHIVE [RUNS]\n");
        return 2;
    }
    const int runs = argc == 3 ? std::atoi(argv[2]) : 1;
    if (runs < 1) {
        std::fprintf(stderr, "oxv_list_bench: RUNS must be at least 1\n");
        return 2;
    }
    if (int32_t r = OXV_Init(nullptr); r != 0) {
        std::fprintf(stderr, "oxv_list_bench: OXV_Init: %d\n", r);
        return 1;
    }

    oxv::OpenRequest request{};
    request.path = argv[1];
    std::vector<Run> times;
    int32_t count = -1;
    uint64_t sum = 0;
    for (int i = 0; i < runs; ++i) {
        Run run;
        oxv::ArchiveHandle* handle = nullptr;
        oxv::ArchiveInfoRecord info{};
        const auto t0 = Clock::now();
        int32_t r = OXV_OpenArchive(&request, &handle);
        const auto t1 = Clock::now();
        if (r != 0) {
            std::fprintf(stderr, "oxv_list_bench: OXV_OpenArchive: %d\n", r);
            return 1;
        }
        r = OXV_GetArchiveInfo(handle, &info);
        const auto t2 = Clock::now();
        if (r != 0) {
            std::fprintf(stderr, "oxv_list_bench: OXV_GetArchiveInfo: %d\n", r);
            return 1;
        }
        // Outside the timed calls: the records die with the handle.
        const uint64_t this_sum = checksum(info);
        if (i == 0) {
            count = info.count;
            sum = this_sum;
        } else if (info.count != count || this_sum != sum) {
            std::fprintf(stderr, "oxv_list_bench: run %d listed something else\n", i);
            return 1;
        }
        const auto t3 = Clock::now();
        r = OXV_CloseArchive(handle);
        const auto t4 = Clock::now();
        if (r != 0) {
            std::fprintf(stderr, "oxv_list_bench: OXV_CloseArchive: %d\n", r);
            return 1;
        }
        run.open_ms = ms_between(t0, t1);
        run.info_ms = ms_between(t1, t2);
        run.close_ms = ms_between(t3, t4);
        times.push_back(run);
    }

    const Run first = times.front();
    std::sort(times.begin(), times.end(),
              [](const Run& a, const Run& b) { return a.total() < b.total(); });
    const Run& best = times.front();
    const Run& median = times[times.size() / 2];
    std::printf("entries=%d runs=%d best_ms=%.3f median_ms=%.3f first_ms=%.3f "
                "open_ms=%.3f info_ms=%.3f close_ms=%.3f checksum=%016llx\n",
                count, runs, best.total(), median.total(), first.total(), best.open_ms,
                best.info_ms, best.close_ms, static_cast<unsigned long long>(sum));
    return 0;
}
