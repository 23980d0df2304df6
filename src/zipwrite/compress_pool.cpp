#include "zipwrite/compress_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <span>

#include "platform/platform.h"
#include "zipread/crc32.h"
#include "zipwrite/chunk_deflate.h"

namespace oxv::zipwrite {

namespace {
std::atomic<unsigned> g_thread_count_for_testing{0};
std::atomic<uint64_t> g_failing_job{0};
std::atomic<uint64_t> g_jobs_run{0};

// A source the worker reads comes in reads of this size.
constexpr uint32_t kSourceReadSize = 1024 * 1024;
constexpr uint32_t kProbeSize = 4096;

// Below this many bytes an entry is compressed by zlib.
constexpr size_t kShortEntry = 64;

// OXV_THREADS as a count, 0 when it is not set or no positive number.
unsigned thread_cap_from_environment() {
    const char* text = std::getenv("OXV_THREADS");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0) return 0;
    return value > kMaxWorkers ? kMaxWorkers : static_cast<unsigned>(value);
}
}  // namespace

unsigned compress_thread_count() {
    if (const unsigned forced = g_thread_count_for_testing.load(); forced != 0) return std::min(forced, kMaxWorkers);
    unsigned count = std::thread::hardware_concurrency();
    if (count == 0) count = 1;
    count = std::min(count, kMaxWorkers);
    if (const unsigned cap = thread_cap_from_environment(); cap != 0) count = std::min(count, cap);
    return count;
}

void set_compress_threads_for_testing(unsigned count) { g_thread_count_for_testing = count; }

void fail_compress_job_for_testing(uint64_t number) {
    g_jobs_run = 0;
    g_failing_job = number;
}

CompressPool::CompressPool(unsigned threads) {
    if (threads <= 1) return;
    try {
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
        // Fewer workers than asked for, or none: the calling thread makes up
        // for them in wait().
    }
}

CompressPool::~CompressPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cancel();
    job_queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

bool CompressPool::read_source(ChunkJob& job) {
    platform::File file = platform::File::open_read(job.source_path, true);
    if (!file.valid()) {
        job.opened = false;
        job.failed = true;
        return false;
    }
    // Read to the end, which a read that finds nothing more tells. The
    // first read asks for one byte more than the size taken, and the one
    // that should find the end goes to a small buffer of its own, so that
    // a file of the size taken costs no more memory than it holds.
    bool ok = true;
    for (uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(job.reserved, kWholeEntryLimit) + 1);
         ok && job.bytes.size() <= kWholeEntryLimit;) {
        const size_t held = job.bytes.size();
        uint32_t got = 0;
        if (held != 0 && want == kProbeSize) {
            unsigned char probe[kProbeSize];
            ok = file.read_part(probe, kProbeSize, got);
            job.bytes.insert(job.bytes.end(), probe, probe + got);
        } else {
            job.bytes.resize(held + want);
            ok = file.read_part(job.bytes.data() + held, want, got);
            job.bytes.resize(held + got);
        }
        if (ok && got == 0) {
            job.data_size = static_cast<uint32_t>(held);
            return true;
        }
        // After a short read the end is near; after a full one, more may come.
        want = got < want ? kProbeSize : kSourceReadSize;
    }
    // A failed read, or a source that has grown past what one job holds
    // since its size was taken: the entry fails as for a failed read.
    job.data_size = static_cast<uint32_t>(std::min<size_t>(job.bytes.size(), kWholeEntryLimit));
    job.read_failed = true;
    job.failed = true;
    std::vector<unsigned char>().swap(job.bytes);
    return false;
}

void CompressPool::run(ChunkJob& job, Compressors& compressors) {
    try {
        const uint64_t number = ++g_jobs_run;
        if (number == g_failing_job.load()) throw std::bad_alloc();
        if (job.source_path != nullptr && !read_source(job)) return;
        const std::span<const unsigned char> all(job.bytes);
        const std::span<const unsigned char> data = all.subspan(job.dictionary_size);
        job.crc32 = zip::crc32_update(0, data.data(), data.size());
        // Very short entries go to zlib too: libdeflate stores up to 51
        // bytes as they are (and an empty entry in five bytes, where zlib's
        // empty fixed block takes two), zlib codes them.
        if (job.dictionary_size != 0 || !job.last || data.size() < kShortEntry) {
            job.failed = !deflate_chunk(job.level, all.first(job.dictionary_size), data, job.last, job.output);
        } else {
            // A whole entry.
            if (compressors.level != job.level) {
                compressors.level = 0;
                if (!compressors.whole.start(job.level)) throw std::bad_alloc();
                compressors.level = job.level;
            }
            job.output.resize(compressors.whole.bound(data.size()));
            const size_t size = compressors.whole.compress(data.data(), data.size(), job.output.data(), job.output.size());
            job.output.resize(size);
            job.failed = size == 0;
        }
    } catch (const std::exception&) {
        job.failed = true;
    }
    // The input is not needed any more: its memory goes back at once.
    std::vector<unsigned char>().swap(job.bytes);
}

void CompressPool::run_batch(const std::vector<ChunkJob*>& batch, Compressors& compressors) {
    for (ChunkJob* job : batch) run(*job, compressors);
    {
        std::lock_guard lock(mutex_);
        for (ChunkJob* job : batch) job->finished = true;
    }
    job_finished_.notify_all();
}

void CompressPool::submit(std::vector<ChunkJob*> batch) {
    if (batch.empty()) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(batch));
    }
    job_queued_.notify_one();
}

void CompressPool::wait(ChunkJob* job) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (job->finished) return;
        // Not taken by a worker yet (or there are none): run it here.
        for (auto queued = queue_.begin(); queued != queue_.end(); ++queued) {
            if (std::find(queued->begin(), queued->end(), job) == queued->end()) continue;
            std::vector<ChunkJob*> batch = std::move(*queued);
            queue_.erase(queued);
            lock.unlock();
            run_batch(batch, calling_thread_);
            return;
        }
        job_finished_.wait(lock);
    }
}

void CompressPool::cancel() {
    std::lock_guard lock(mutex_);
    for (const std::vector<ChunkJob*>& batch : queue_) {
        for (ChunkJob* job : batch) {
            job->failed = true;
            job->finished = true;
        }
    }
    queue_.clear();
}

void CompressPool::work() {
    Compressors compressors;
    std::unique_lock lock(mutex_);
    for (;;) {
        job_queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        std::vector<ChunkJob*> batch = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_batch(batch, compressors);
        lock.lock();
    }
}

}  // namespace oxv::zipwrite
