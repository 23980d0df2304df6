#include "zipwrite/deflate_ahead.h"

#include "zipwrite/chunk_deflate.h"
#include "zipwrite/update_context.h"

namespace oxv::zipwrite {

namespace {
// The sources are read in the blocks the single-stream writer reads.
constexpr uint32_t kReadBlockSize = 64 * 1024;
// The data read ahead and not yet taken back stops growing here (a source
// being read may still add one whole entry's worth).
constexpr uint64_t kMaxBytesInFlight = 32 * 1024 * 1024;
// Chunks read ahead go to the pool in batches of this much data at least
// (a chunk of a large entry alone): small entries one by one would cost a
// wake-up of a worker each. Each batch is handed over at the latest when
// the calling thread stops reading ahead or waits for one of its chunks.
constexpr uint64_t kBatchBytes = 512 * 1024;
// Chunks in flight per worker, whatever their size: many small entries.
constexpr size_t kChunksPerWorker = 64;
}  // namespace

DeflateAhead::DeflateAhead(const char* const* source_paths, size_t count, int level, unsigned threads)
    : paths_(source_paths), count_(count), level_(level), max_in_flight_(0), pool_(threads) {
    // Without workers nothing is read before it is needed: the calling
    // thread compresses each chunk as it comes to it.
    if (pool_.workers() != 0) max_in_flight_ = kChunksPerWorker * static_cast<size_t>(pool_.workers());
    block_.reset(new unsigned char[kReadBlockSize]);
}

DeflateAhead::~DeflateAhead() { cancel(); }

DeflateAhead::Source& DeflateAhead::current() { return sources_[reading_index_ - first_index_]; }

void DeflateAhead::start_source() {
    sources_.emplace_back();
    Source& s = sources_.back();
    const char* path = paths_[reading_index_];
    // A path whose attributes cannot be read is taken for a file, which then
    // cannot be opened.
    s.directory = platform::is_directory(path);
    uint64_t size = 0;
    if (!s.directory && platform::path_size(path, size) && size <= kWholeEntryLimit) {
        // Small enough to be one job: a worker opens and reads it. Whether
        // it opens shows in the job.
        s.read_by_worker = true;
        s.opened = true;
        filling_ = std::make_unique<ChunkJob>();
        filling_->level = level_;
        filling_->source_path = path;
        filling_->reserved = size;
        hand_over(true);
        return;
    }
    if (!s.directory) {
        file_ = platform::File::open_read(path, true);
        s.opened = file_.valid();
    }
    if (!s.opened) {
        s.complete = true;
        ++reading_index_;
        return;
    }
    filling_ = std::make_unique<ChunkJob>();
    filling_->level = level_;
}

void DeflateAhead::hand_over(bool last) {
    Source& s = current();
    filling_->last = last;
    if (filling_->source_path == nullptr) {
        filling_->data_size = static_cast<uint32_t>(filling_->bytes.size() - filling_->dictionary_size);
        filling_->reserved = filling_->data_size;
    }
    ChunkJob* job = filling_.get();
    s.chunks.push_back(std::move(filling_));
    batch_.push_back(job);
    batch_bytes_ += job->reserved;
    if (batch_bytes_ >= kBatchBytes) submit_batch();
    ++in_flight_;
    in_flight_bytes_ += job->reserved;
    if (!last) return;
    if (file_.valid()) file_.close();
    s.complete = true;
    ++reading_index_;
}

void DeflateAhead::give_up_source(bool read_failed) {
    Source& s = current();
    filling_.reset();
    file_.close();
    s.read_failed = read_failed;
    s.complete = true;
    ++reading_index_;
}

bool DeflateAhead::read_step() {
    if (cancelled_ || reading_index_ >= count_) return false;
    if (!file_.valid()) {
        start_source();
        return true;
    }
    Source& s = current();
    uint32_t got = 0;
    if (!file_.read_part(block_.get(), kReadBlockSize, got)) {
        give_up_source(true);
        return true;
    }
    // The end of a chunk's data is only known to be the end of the entry
    // when the read after it finds nothing more.
    if (got == 0) {
        hand_over(true);
        return true;
    }
    s.size += got;
    // The uncompressed size goes into a 32-bit field.
    if (s.size > kMaxArchiveSize) {
        give_up_source(true);
        return true;
    }
    const bool first = filling_->dictionary_size == 0;
    const size_t held = filling_->bytes.size() - filling_->dictionary_size;
    if (first && held == kWholeEntryLimit) {
        // Too large to be compressed whole: what was read becomes the
        // entry's first chunks.
        cut_into_chunks();
    } else if (!first && held == kChunkSize) {
        start_next_chunk();
    }
    std::vector<unsigned char>& bytes = filling_->bytes;
    bytes.insert(bytes.end(), block_.get(), block_.get() + got);
    return true;
}

// Hands the full chunk over; its last 32 KiB start the next.
void DeflateAhead::start_next_chunk() {
    std::vector<unsigned char>& full = filling_->bytes;
    auto next = std::make_unique<ChunkJob>();
    next->level = level_;
    next->dictionary_size = kDictionarySize;
    next->bytes.reserve(kDictionarySize + kChunkSize);
    next->bytes.assign(full.end() - kDictionarySize, full.end());
    hand_over(false);
    filling_ = std::move(next);
}

void DeflateAhead::cut_into_chunks() {
    std::unique_ptr<ChunkJob> whole = std::move(filling_);
    const unsigned char* data = whole->bytes.data();
    for (uint32_t start = 0; start < kWholeEntryLimit; start += kChunkSize) {
        const uint32_t dictionary = start == 0 ? 0 : kDictionarySize;
        filling_ = std::make_unique<ChunkJob>();
        filling_->level = level_;
        filling_->dictionary_size = dictionary;
        filling_->bytes.reserve(dictionary + kChunkSize);
        filling_->bytes.assign(data + start - dictionary, data + start + kChunkSize);
        // The last one waits for the read that tells whether more follows.
        if (start + kChunkSize < kWholeEntryLimit) hand_over(false);
    }
    start_next_chunk();
}

void DeflateAhead::read_ahead() {
    // Reading starts again only once half the work in flight is taken, and
    // then fills it up: the batches stay large in the steady state too.
    if (in_flight_ > max_in_flight_ / 2 || in_flight_bytes_ > kMaxBytesInFlight / 2) return;
    while (in_flight_ < max_in_flight_ && in_flight_bytes_ < kMaxBytesInFlight && read_step()) {
    }
    submit_batch();
}

void DeflateAhead::submit_batch() {
    batch_bytes_ = 0;
    if (!batch_.empty()) pool_.submit(std::move(batch_));
    batch_.clear();
}

void DeflateAhead::release_taken() {
    if (taken_ && !taken_finished_) {
        submit_batch();
        pool_.wait(taken_.get());
    }
    taken_.reset();
    taken_finished_ = false;
}

DeflateAhead::Source& DeflateAhead::source(size_t index) {
    release_taken();
    while (index >= first_index_ + sources_.size() && read_step()) {
    }
    // Sources passed over: chunks of theirs that were never taken must be
    // out of the pool's hands before they go.
    while (first_index_ < index && !sources_.empty()) {
        submit_batch();
        for (std::unique_ptr<ChunkJob>& chunk : sources_.front().chunks) {
            pool_.wait(chunk.get());
            --in_flight_;
            in_flight_bytes_ -= chunk->reserved;
        }
        sources_.pop_front();
        ++first_index_;
    }
    if (sources_.empty() || first_index_ != index) {
        // Only after a cancel: nothing more is read, and the source counts
        // as failed.
        given_up_ = Source{.opened = true, .read_failed = true, .complete = true};
        return given_up_;
    }
    read_ahead();
    return sources_.front();
}

ChunkJob* DeflateAhead::next_chunk(size_t index) {
    release_taken();
    if (index != first_index_ || sources_.empty()) return nullptr;
    Source& s = sources_.front();
    while (s.chunks.empty() && !s.complete && read_step()) {
    }
    if (s.chunks.empty()) return nullptr;
    taken_ = std::move(s.chunks.front());
    s.chunks.pop_front();
    --in_flight_;
    in_flight_bytes_ -= taken_->reserved;
    read_ahead();
    return taken_.get();
}

void DeflateAhead::wait(ChunkJob* chunk) {
    if (chunk != taken_.get() || taken_finished_) return;
    submit_batch();
    pool_.wait(chunk);
    taken_finished_ = true;
}

void DeflateAhead::cancel() {
    cancelled_ = true;
    // Never handed over: nobody but this thread knows them.
    for (ChunkJob* job : batch_) job->failed = job->finished = true;
    batch_.clear();
    pool_.cancel();
    filling_.reset();
    file_.close();
}

}  // namespace oxv::zipwrite
