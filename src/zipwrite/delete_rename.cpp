#include "zipwrite/delete_rename.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zipread/format.h"
#include "zipwrite/names.h"
#include "zipwrite/records.h"

namespace oxv::zipwrite {

namespace {

using zip::load_u16;
using zip::load_u32;

// The data descriptor after the data of an entry with flag bit 3: CRC,
// compressed size and uncompressed size, 32 bits each, optionally preceded
// by this signature (which APPNOTE recommends and most writers add).
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kDescriptorSize = 12;

// What ZIP64 adds (APPNOTE 4.3.14, 4.3.15, 4.5.3). The engine writes none of
// it, but archives from zippers that stream from a pipe carry it even when
// small: a ZIP64 end record and its locator before the end record, a ZIP64
// extra field (ID 1) in local headers, and then 8-byte sizes in the data
// descriptor. The walk keeps these and brings the end record and locator up
// to date, since readers that find them believe them over the end record.
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64EndFixedSize = 56;  // then extensible data
constexpr int kZip64EndRecordSize = 4;       // 8 bytes: the size of the rest, after this field
constexpr int kZip64EndEntriesThisDisk = 24;
constexpr int kZip64EndEntriesTotal = 32;
constexpr int kZip64EndCentralDirSize = 40;
constexpr int kZip64EndCentralDirOffset = 48;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64LocatorSize = 20;
constexpr int kZip64LocatorEndOffset = 8;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64DescriptorSize = 20;

uint64_t load_u64(const unsigned char* p) { return load_u32(p) | static_cast<uint64_t>(load_u32(p + 4)) << 32; }
void store_u64(unsigned char* p, uint64_t v) {
    store_u32(p, static_cast<uint32_t>(v));
    store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// True when an extra field holds a ZIP64 extended information block.
bool has_zip64_extra(const unsigned char* extra, uint32_t length) {
    for (uint32_t at = 0; at + 4 <= length; at += 4 + load_u16(extra + at + 2))
        if (load_u16(extra + at) == kZip64ExtraId) return true;
    return false;
}

// The longest variable part of a header: name, extra field and comment,
// each with a 16-bit length.
constexpr uint32_t kMaxVariablePart = 3 * 65535;

// Sizes and offsets are 32-bit; File positions stop at 2^32 - 2.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFEu;
constexpr uint64_t kMaxResultSize = 0xFFFFFFFFu;

// Reading the source sequentially through a block, so that parsing a header
// costs no system call of its own. Unlike a plain block reader it knows the
// file's size, so a record that would run past the end is told from a read
// that fails (both are refused, but a short read must never pass for the end
// of the archive), and it reads large spans straight into the caller's
// memory. After a jump it reads a small block first: a walk that skips
// entry data needs only the next header.
class SourceReader {
public:
    static constexpr uint32_t kBlock = 64 * 1024;
    static constexpr uint32_t kProbe = 4 * 1024;

    SourceReader(platform::File& file, uint32_t size) : file_(file), size_(size), block_(new unsigned char[kBlock]) {}

    uint32_t size() const { return size_; }
    uint32_t position() const { return block_start_ + used_; }
    uint32_t remaining() const { return size_ - position(); }
    uint32_t buffered() const { return length_ - used_; }
    const unsigned char* data() const { return block_.get() + used_; }
    void consume(uint32_t n) { used_ += n; }

    void go_to(uint32_t position) {
        if (position >= block_start_ && position <= block_start_ + length_) {
            used_ = position - block_start_;
        } else {
            block_start_ = position;
            length_ = used_ = 0;
        }
    }

    // Exactly `n` bytes; false when the file ends first or a read fails.
    bool read(void* out, uint32_t n) {
        if (n > remaining()) return false;
        auto* dest = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (buffered() == 0) {
                if (n >= kBlock) return read_direct(dest, n);
                if (!refill()) return false;
            }
            const uint32_t m = std::min(n, buffered());
            std::memcpy(dest, data(), m);
            consume(m);
            dest += m;
            n -= m;
        }
        return true;
    }

    bool skip(uint32_t n) {
        if (n > remaining()) return false;
        go_to(position() + n);
        return true;
    }

    // Makes at least one byte available; false at the end or on a failure.
    bool refill() {
        const uint32_t start = position();
        const bool sequential = length_ != 0 && start == block_start_ + length_;
        const uint32_t want = std::min(sequential ? kBlock : kProbe, size_ - start);
        if (want == 0 || !place(start)) return false;
        uint32_t got = 0;
        const bool ok = file_.read_part(block_.get(), want, got) && got == want;
        block_start_ = start;
        used_ = 0;
        length_ = ok ? got : 0;
        file_position_ = ok ? start + got : kUnknown;
        return ok;
    }

    // `n` bytes into `out` without the block; the block must be used up.
    bool read_direct(void* out, uint32_t n) {
        const uint32_t start = position();
        if (n > remaining() || !place(start)) return false;
        uint32_t got = 0;
        const bool ok = file_.read_part(out, n, got) && got == n;
        file_position_ = ok ? start + n : kUnknown;
        go_to(start + n);
        return ok;
    }

private:
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu;

    // The operating system's file position, moved only when it must be.
    bool place(uint32_t position) {
        if (file_position_ == position) return true;
        if (!file_.seek_to(position)) {
            file_position_ = kUnknown;
            return false;
        }
        file_position_ = position;
        return true;
    }

    platform::File& file_;
    const uint32_t size_;
    std::unique_ptr<unsigned char[]> block_;
    uint32_t block_start_ = 0;  // file position of block_[0]
    uint32_t length_ = 0;       // valid bytes in the block
    uint32_t used_ = 0;         // bytes of the block consumed
    uint32_t file_position_ = kUnknown;
};

// Where the rewritten archive goes: gathered into a buffer and written in
// large pieces, or, for the rehearsal that checks the limits, only counted.
class OutputSink {
public:
    static constexpr uint32_t kBuffer = 256 * 1024;

    OutputSink(platform::File* file, uint64_t start) : file_(file), position_(start) {
        if (file_ != nullptr) buffer_.reset(new unsigned char[kBuffer]);
    }

    uint64_t position() const { return position_; }
    bool writing() const { return file_ != nullptr; }

    bool put(const void* bytes, uint32_t n) {
        position_ += n;
        if (file_ == nullptr || n == 0) return true;
        if (used_ + n > kBuffer && !flush()) return false;
        if (n >= kBuffer) return file_->write(bytes, n) == n;
        std::memcpy(buffer_.get() + used_, bytes, n);
        used_ += n;
        return true;
    }

    bool flush() {
        if (file_ == nullptr || used_ == 0) return true;
        const uint32_t n = used_;
        used_ = 0;
        return file_->write(buffer_.get(), n) == n;
    }

private:
    platform::File* file_;
    std::unique_ptr<unsigned char[]> buffer_;
    uint32_t used_ = 0;
    uint64_t position_;
};

enum class Operation { kDelete, kRename };

// Which entries the operation touches. For delete, 1 means "leave out";
// for rename, k > 0 means "give it the k-th new name"; 0 leaves an entry as
// it is. The list is looked up by the names' keys, once per entry: the list
// may be long (adding replaces every entry it adds anew through delete).
class NameMatcher {
public:
    NameMatcher(Operation operation, const char* const* names, const char* const* new_names, int new_count)
        : operation(operation), new_names(new_names), new_count_(new_count) {
        for (int i = 0; names != nullptr && names[i] != nullptr; ++i)
            positions_.emplace(entry_name_key(names[i]), i + 1);  // the first of equal names stays
    }

    int32_t match(const unsigned char* name, uint32_t length) const {
        if (positions_.empty()) return 0;
        candidate_.assign(reinterpret_cast<const char*>(name), length);
        const auto it = positions_.find(entry_name_key(candidate_.c_str()));
        if (it == positions_.end()) return 0;
        if (operation == Operation::kDelete) return 1;
        return it->second <= new_count_ ? it->second : 0;
    }

    const Operation operation;
    const char* const* const new_names;  // rename only, parallel to the old names

private:
    int new_count_;
    std::unordered_map<std::string, int> positions_;
    mutable std::string candidate_;
};

// One central directory header as read before the walk.
struct CentralEntry {
    uint32_t header_position;  // file position of the central header
    uint32_t local_position;   // file position of its local header
    uint32_t compressed_size;
    uint32_t crc32;
    int32_t match;
};

// What the central directory tells the walk. Offsets in it count from the
// start of the archive proper; when bytes were put in front of an archive
// without its offsets being fixed, every record sits `base` bytes later than
// its offset says (the directory then ends right at the end record).
class Directory {
public:
    // False only when a read fails; an archive without a readable directory
    // gives an empty one, and the walk then goes by the local headers alone.
    bool read(SourceReader& in, const NameMatcher& matcher) {
        const uint32_t size = in.size();
        if (size < zip::eocd::kSize) return true;
        // The end record: the last signature in the tail that a comment of
        // at most 65535 bytes leaves room for.
        const uint32_t window = zip::eocd::kSize + zip::eocd::kSearchWindow;
        const uint32_t tail_start = size > window ? size - window : 0;
        std::vector<unsigned char> tail(size - tail_start);
        in.go_to(tail_start);
        if (!in.read(tail.data(), static_cast<uint32_t>(tail.size()))) return false;
        std::optional<uint32_t> end;
        for (uint32_t i = static_cast<uint32_t>(tail.size()) - zip::eocd::kSize + 1; i-- > 0;) {
            if (load_u32(&tail[i]) == zip::eocd::kSignature) {
                end = i;
                break;
            }
        }
        if (!end) return true;
        const unsigned char* record = &tail[*end];
        const uint32_t end_position = tail_start + *end;
        const uint32_t cd_size = load_u32(record + zip::eocd::kCentralDirSize);
        const uint32_t cd_offset = load_u32(record + zip::eocd::kCentralDirOffset);
        if (static_cast<uint64_t>(cd_offset) + cd_size > end_position) {
            starts_.push_back(end_position);
            return true;
        }

        uint32_t base = 0;
        const uint32_t shifted = end_position - cd_size - cd_offset;
        if (cd_size >= zip::cdh::kSize && shifted != 0) {
            unsigned char signature[4];
            in.go_to(cd_offset);
            if (!in.read(signature, 4)) return false;
            if (load_u32(signature) != zip::cdh::kSignature) base = shifted;
        }
        const uint32_t cd_start = cd_offset + base;

        in.go_to(cd_start);
        std::vector<unsigned char> name;
        unsigned char header[zip::cdh::kSize];
        while (in.position() - cd_start + zip::cdh::kSize <= cd_size) {
            const uint32_t at = in.position();
            if (!in.read(header, sizeof header)) return false;
            if (load_u32(header) != zip::cdh::kSignature) break;
            name.resize(load_u16(header + zip::cdh::kNameLength));
            const uint32_t rest = static_cast<uint32_t>(load_u16(header + zip::cdh::kExtraLength)) +
                                  load_u16(header + zip::cdh::kCommentLength);
            if (name.size() + rest > in.remaining()) break;
            if (!in.read(name.data(), static_cast<uint32_t>(name.size())) || !in.skip(rest)) return false;
            const uint64_t local = static_cast<uint64_t>(load_u32(header + zip::cdh::kLocalHeaderOffset)) + base;
            if (local > size) continue;
            entries_.push_back({at, static_cast<uint32_t>(local), load_u32(header + zip::cdh::kCompressedSize),
                                load_u32(header + zip::cdh::kCrc32),
                                matcher.match(name.data(), static_cast<uint32_t>(name.size()))});
            starts_.push_back(static_cast<uint32_t>(local));
        }
        starts_.push_back(cd_start);
        starts_.push_back(end_position);
        base_ = base;
        // Both are in order already when the directory lists the entries in
        // the order of their local headers, as nearly every zipper does.
        by_local_.resize(entries_.size());
        for (uint32_t i = 0; i < by_local_.size(); ++i) by_local_[i] = i;
        const auto by_position = [this](uint32_t a, uint32_t b) {
            return entries_[a].local_position < entries_[b].local_position;
        };
        if (!std::is_sorted(by_local_.begin(), by_local_.end(), by_position))
            std::stable_sort(by_local_.begin(), by_local_.end(), by_position);
        if (!std::is_sorted(starts_.begin(), starts_.end())) std::sort(starts_.begin(), starts_.end());
        starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
        return true;
    }

    uint32_t base() const { return base_; }

    // The walk meets the records in order, so each lookup tries the one
    // after the last found before it searches.
    const CentralEntry* at_header(uint32_t position) const {
        if (header_next_ >= entries_.size() || entries_[header_next_].header_position != position) {
            auto it = std::lower_bound(entries_.begin(), entries_.end(), position,
                                       [](const CentralEntry& e, uint32_t p) { return e.header_position < p; });
            if (it == entries_.end() || it->header_position != position) return nullptr;
            header_next_ = static_cast<size_t>(it - entries_.begin());
        }
        return &entries_[header_next_++];
    }

    // The first central header that points at a local header here.
    const CentralEntry* at_local(uint32_t position) const {
        if (local_next_ >= by_local_.size() || entries_[by_local_[local_next_]].local_position != position ||
            (local_next_ > 0 && entries_[by_local_[local_next_ - 1]].local_position == position)) {
            auto it = std::lower_bound(by_local_.begin(), by_local_.end(), position,
                                       [this](uint32_t i, uint32_t p) { return entries_[i].local_position < p; });
            if (it == by_local_.end() || entries_[*it].local_position != position) return nullptr;
            local_next_ = static_cast<size_t>(it - by_local_.begin());
        }
        return &entries_[by_local_[local_next_++]];
    }

    bool starts_at(uint64_t position) const {
        return position <= 0xFFFFFFFFu && std::binary_search(starts_.begin(), starts_.end(), static_cast<uint32_t>(position));
    }

    // The first record known to start after `position`, or 0 when none is.
    uint32_t next_start_after(uint32_t position) const {
        auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
        return it != starts_.end() ? *it : 0;
    }

private:
    std::vector<CentralEntry> entries_;  // in the order of their headers
    std::vector<uint32_t> by_local_;     // indices, by local header position
    std::vector<uint32_t> starts_;       // local headers, directory, end record
    uint32_t base_ = 0;
    mutable size_t header_next_ = 0, local_next_ = 0;
};

// Engine results of the walk.
constexpr int32_t kDone = kSeverityNone;
constexpr int32_t kFailed = kSeverityWriteFailed;
constexpr int32_t kStopped = kSeverityStopped;

// One pass over the source from its first byte to its end, record by
// record, each recognised by its signature; a word that starts no record is
// copied as it is. The same pass runs twice: first as a rehearsal that only
// counts (so that every limit is checked before a byte is written), then
// for real.
class Walk {
public:
    Walk(SourceReader& in, OutputSink& out, const Directory& directory, const NameMatcher& matcher,
         HostProgressCallback callback, void* user_value)
        : in_(in),
          out_(out),
          directory_(directory),
          matcher_(matcher),
          callback_(out.writing() ? callback : nullptr),
          user_value_(user_value),
          variable_(kMaxVariablePart) {
        table_.reserve(1024);
    }

    int32_t run() {
        in_.go_to(0);
        while (in_.remaining() > 0) {
            const uint32_t at = in_.position();
            unsigned char word[4];
            const uint32_t n = std::min<uint32_t>(4, in_.remaining());
            if (!in_.read(word, n)) return kFailed;
            int32_t result = kDone;
            switch (n == 4 ? load_u32(word) : 0) {
            case zip::lfh::kSignature: result = local_header(at); break;
            case zip::cdh::kSignature: result = central_header(at) ? kDone : kFailed; break;
            case zip::eocd::kSignature: result = end_record(at) ? kDone : kFailed; break;
            case kZip64EndSignature: result = zip64_end_record(at, word) ? kDone : kFailed; break;
            case kZip64LocatorSignature: result = zip64_locator(at, word) ? kDone : kFailed; break;
            default: result = other_bytes(at, word, n) ? kDone : kFailed; break;
            }
            if (result != kDone) return result;
        }
        return out_.position() > kMaxResultSize ? kFailed : kDone;
    }

private:
    // Reads the rest of a fixed header whose signature has been read.
    bool read_header(unsigned char* header, uint32_t size) { return in_.read(header + 4, size - 4); }

    int32_t local_header(uint32_t at) {
        if (callback_ != nullptr && callback_(user_value_, at + 4, in_.size(), kProgressKind, nullptr) == 0)
            return kStopped;
        unsigned char header[zip::lfh::kSize];
        store_u32(header, zip::lfh::kSignature);
        if (!read_header(header, sizeof header)) return kFailed;
        const uint32_t name_length = load_u16(header + zip::lfh::kNameLength);
        const uint32_t extra_length = load_u16(header + zip::lfh::kExtraLength);
        unsigned char* name = variable_.data();
        if (!in_.read(name, name_length + extra_length)) return kFailed;

        const bool descriptor = (load_u16(header + zip::lfh::kFlags) & zip::kFlagDataDescriptor) != 0;
        const bool zip64 = descriptor && has_zip64_extra(name + name_length, extra_length);
        const CentralEntry* central = directory_.at_local(at);
        // A streaming writer does not know the size when it writes the local
        // header; the central directory has it. Without it the end of the
        // data cannot be found, and guessing would mangle the rest.
        uint32_t compressed_size = load_u32(header + zip::lfh::kCompressedSize);
        if (descriptor && central != nullptr) compressed_size = central->compressed_size;
        else if (descriptor && compressed_size == 0) return kFailed;
        const int32_t match = central != nullptr ? central->match : matcher_.match(name, name_length);

        if (matcher_.operation == Operation::kDelete && match != 0) {
            if (!in_.skip(compressed_size)) return kFailed;
            return !descriptor || data_descriptor(central, zip64, false) ? kDone : kFailed;
        }
        if (table_.size() == kMaxLocalHeaders) return kFailed;
        table_.push_back({at, static_cast<uint32_t>(out_.position())});

        bool ok = true;
        if (matcher_.operation == Operation::kRename) {
            const unsigned char* new_name = name;
            uint32_t new_length = name_length;
            if (match != 0) {
                new_name = reinterpret_cast<const unsigned char*>(matcher_.new_names[match - 1]);
                new_length = static_cast<uint32_t>(std::strlen(matcher_.new_names[match - 1]));
            }
            store_u16(header + zip::lfh::kNameLength, new_length);
            ok = out_.put(header, sizeof header) && put_name(new_name, new_length) &&
                 out_.put(name + name_length, extra_length);
        } else {
            ok = out_.put(header, sizeof header) && out_.put(name, name_length + extra_length);
        }
        ok = ok && copy(compressed_size) && (!descriptor || data_descriptor(central, zip64, true));
        return ok ? kDone : kFailed;
    }

    // The descriptor after the data of an entry with flag bit 3: 12 bytes,
    // or 16 with its optional signature. A descriptor without signature
    // whose CRC happens to equal the signature is told apart by the CRC the
    // central directory holds.
    bool data_descriptor(const CentralEntry* central, bool zip64, bool keep) {
        // 12 bytes, 16 with the signature; 20 or 24 with 8-byte sizes, which
        // APPNOTE asks for after a local header with a ZIP64 extra field but
        // not every writer gives. Where the directory knows the record that
        // follows, the length that ends there is the one; else the signature
        // decides, as for 4-byte sizes.
        const uint32_t at = in_.position();
        unsigned char bytes[kZip64DescriptorSize + 4];
        if (!in_.read(bytes, 4)) return false;
        const bool signature =
            load_u32(bytes) == kDescriptorSignature && (central == nullptr || central->crc32 != kDescriptorSignature ||
                                                        (in_.remaining() >= 4 && peek_u32() == central->crc32));
        uint32_t size = kDescriptorSize + (signature ? 4 : 0);
        if (zip64) {
            for (uint32_t candidate : {size, size + 8}) {
                if (directory_.starts_at(at + candidate)) {
                    size = candidate;
                    break;
                }
            }
        }
        if (!in_.read(bytes + 4, size - 4)) return false;
        return !keep || out_.put(bytes, size);
    }

    uint32_t peek_u32() {
        const uint32_t at = in_.position();
        unsigned char word[4];
        const bool ok = in_.read(word, 4);
        in_.go_to(at);
        return ok ? load_u32(word) : 0;
    }

    // The ZIP64 end record follows the central directory: its counts, size
    // and offset become those of the directory written. One whose size
    // field makes no sense is copied as other bytes.
    bool zip64_end_record(uint32_t at, const unsigned char* word) {
        unsigned char record[kZip64EndFixedSize];
        if (in_.remaining() < kZip64EndFixedSize - 4) return other_bytes(at, word, 4);
        store_u32(record, kZip64EndSignature);
        if (!read_header(record, sizeof record)) return false;
        const uint64_t rest = load_u64(record + kZip64EndRecordSize);
        if (rest < kZip64EndFixedSize - 12 || rest - (kZip64EndFixedSize - 12) > kMaxVariablePart) {
            in_.go_to(at + 4);
            return other_bytes(at, word, 4);
        }
        const uint32_t extensible = static_cast<uint32_t>(rest - (kZip64EndFixedSize - 12));
        if (!in_.read(variable_.data(), extensible)) return false;
        if (matcher_.operation == Operation::kDelete) {
            for (int field : {kZip64EndEntriesThisDisk, kZip64EndEntriesTotal}) {
                const uint64_t count = load_u64(record + field);
                store_u64(record + field, count - std::min<uint64_t>(count, deleted_central_));
            }
        }
        store_u64(record + kZip64EndCentralDirSize, directory_size_);
        store_u64(record + kZip64EndCentralDirOffset, directory_offset_);
        zip64_end_written_ = true;
        zip64_end_offset_ = out_.position();
        return out_.put(record, sizeof record) && out_.put(variable_.data(), extensible);
    }

    // The locator points at the ZIP64 end record, wherever it went.
    bool zip64_locator(uint32_t at, const unsigned char* word) {
        unsigned char locator[kZip64LocatorSize];
        if (in_.remaining() < kZip64LocatorSize - 4) return other_bytes(at, word, 4);
        store_u32(locator, kZip64LocatorSignature);
        if (!read_header(locator, sizeof locator)) return false;
        if (zip64_end_written_) store_u64(locator + kZip64LocatorEndOffset, zip64_end_offset_);
        return out_.put(locator, sizeof locator);
    }

    bool central_header(uint32_t at) {
        unsigned char header[zip::cdh::kSize];
        store_u32(header, zip::cdh::kSignature);
        if (!read_header(header, sizeof header)) return false;
        const uint32_t name_length = load_u16(header + zip::cdh::kNameLength);
        const uint32_t rest_length = static_cast<uint32_t>(load_u16(header + zip::cdh::kExtraLength)) +
                                     load_u16(header + zip::cdh::kCommentLength);
        unsigned char* name = variable_.data();
        if (!in_.read(name, name_length + rest_length)) return false;
        const CentralEntry* known = directory_.at_header(at);
        const int32_t match = known != nullptr ? known->match : matcher_.match(name, name_length);

        if (matcher_.operation == Operation::kDelete && match != 0) {
            ++deleted_central_;
            return true;
        }
        if (!directory_started_) {
            directory_offset_ = static_cast<uint32_t>(out_.position());
            directory_started_ = true;
        }
        store_u32(header + zip::cdh::kLocalHeaderOffset, new_local_offset(load_u32(header + zip::cdh::kLocalHeaderOffset)));
        ++written_central_;

        const unsigned char* new_name = name;
        uint32_t new_length = name_length;
        if (matcher_.operation == Operation::kRename && match != 0) {
            new_name = reinterpret_cast<const unsigned char*>(matcher_.new_names[match - 1]);
            new_length = static_cast<uint32_t>(std::strlen(matcher_.new_names[match - 1]));
        }
        store_u16(header + zip::cdh::kNameLength, new_length);
        directory_size_ += zip::cdh::kSize + new_length + rest_length;
        if (!out_.put(header, sizeof header)) return false;
        const bool name_ok = matcher_.operation == Operation::kRename ? put_name(new_name, new_length)
                                                                      : out_.put(new_name, new_length);
        return name_ok && out_.put(name + name_length, rest_length);
    }

    // Where the local header this central header points at was written: the
    // one that came from that source position, or, when no local header was
    // met there, the next one in order (which is right whenever the
    // directory lists the entries in the order of their local headers). An
    // offset that matches neither is kept.
    uint32_t new_local_offset(uint32_t stored) const {
        const uint64_t source = static_cast<uint64_t>(stored) + directory_.base();
        auto it = std::lower_bound(table_.begin(), table_.end(), source,
                                   [](const Moved& m, uint64_t p) { return m.from < p; });
        if (it != table_.end() && it->from == source) return it->to;
        return written_central_ < table_.size() ? table_[written_central_].to : stored;
    }

    bool end_record(uint32_t at) {
        unsigned char record[zip::eocd::kSize];
        store_u32(record, zip::eocd::kSignature);
        if (!read_header(record, sizeof record)) return false;
        const uint32_t comment_length = load_u16(record + zip::eocd::kCommentLength);
        unsigned char* comment = variable_.data();
        if (!in_.read(comment, comment_length)) return false;
        if (matcher_.operation == Operation::kDelete) {
            for (int field : {zip::eocd::kEntriesThisDisk, zip::eocd::kEntriesTotal}) {
                const uint32_t count = load_u16(record + field);
                store_u16(record + field, count - std::min(count, deleted_central_));
            }
        }
        // With no central header written the offset stays 0, also after
        // leading data: unzip takes an empty archive so (with a warning about
        // the leading bytes) but finds no directory at the end record's own
        // position.
        store_u32(record + zip::eocd::kCentralDirSize, directory_size_);
        store_u32(record + zip::eocd::kCentralDirOffset, directory_offset_);
        return out_.put(record, sizeof record) && out_.put(comment, comment_length);
    }

    // Bytes outside any record are copied a word at a time, but never past
    // the start of a record the directory knows: leading data whose length
    // is no multiple of four must not hide the records after it.
    bool other_bytes(uint32_t at, const unsigned char* word, uint32_t n) {
        const uint32_t next = directory_.next_start_after(at);
        if (next != 0 && next - at < n) {
            n = next - at;
            in_.go_to(at + n);
        }
        return out_.put(word, n);
    }

    bool put_name(const unsigned char* name, uint32_t length) {
        // The rewriting changes only backslashes and a leading drive; most
        // names have neither and go out as they are.
        if (std::memchr(name, '\\', length) == nullptr && !(length > 2 && name[1] == ':'))
            return out_.put(name, length);
        renamed_.assign(name, name + length);
        rewrite_entry_name(reinterpret_cast<char*>(renamed_.data()), length);
        return out_.put(renamed_.data(), length);
    }

    // Entry data, as it is: in large pieces straight from the source to the
    // output, except what the header block already holds.
    bool copy(uint32_t size) {
        if (!out_.writing()) return in_.skip(size);
        if (size > in_.remaining()) return false;
        while (size > 0) {
            if (in_.buffered() > 0) {
                const uint32_t m = std::min(size, in_.buffered());
                if (!out_.put(in_.data(), m)) return false;
                in_.consume(m);
                size -= m;
            } else if (size >= SourceReader::kBlock) {
                if (!piece_) piece_.reset(new unsigned char[kPiece]);
                const uint32_t m = std::min(size, kPiece);
                if (!in_.read_direct(piece_.get(), m) || !out_.put(piece_.get(), m)) return false;
                size -= m;
            } else if (!in_.refill()) {
                return false;
            }
        }
        return true;
    }

    static constexpr uint32_t kPiece = 1024 * 1024;

    struct Moved {
        uint32_t from;  // source position of a local header
        uint32_t to;    // output position it was written at
    };

    SourceReader& in_;
    OutputSink& out_;
    const Directory& directory_;
    const NameMatcher& matcher_;
    HostProgressCallback callback_;  // none during the rehearsal
    void* user_value_;
    std::vector<unsigned char> variable_;
    std::vector<unsigned char> renamed_;
    std::unique_ptr<unsigned char[]> piece_;
    std::vector<Moved> table_;  // the offset table, in source order
    uint32_t written_central_ = 0;
    uint32_t deleted_central_ = 0;
    bool zip64_end_written_ = false;
    uint64_t zip64_end_offset_ = 0;
    bool directory_started_ = false;
    uint32_t directory_offset_ = 0;
    uint32_t directory_size_ = 0;
};

int32_t rewrite(platform::File& source, platform::File& output, const NameMatcher& matcher,
                HostProgressCallback callback, void* user_value) {
    uint64_t size = 0;
    if (!source.size(size) || size > kMaxFileSize) return kFailed;
    const uint32_t start = output.tell();
    if (start == 0xFFFFFFFFu) return kFailed;

    SourceReader in(source, static_cast<uint32_t>(size));
    Directory directory;
    if (!directory.read(in, matcher)) return kFailed;
    {
        OutputSink counter(nullptr, start);
        const int32_t rehearsal = Walk(in, counter, directory, matcher, nullptr, nullptr).run();
        if (rehearsal != kDone) return rehearsal;
    }
    OutputSink out(&output, start);
    const int32_t result = Walk(in, out, directory, matcher, callback, user_value).run();
    if (result != kDone) return result;
    return out.flush() ? kDone : kFailed;
}

}  // namespace

int32_t delete_entries(platform::File& source, platform::File& output, const char* const* names_to_delete,
                       HostProgressCallback callback, void* user_value) {
    const NameMatcher matcher(Operation::kDelete, names_to_delete, nullptr, 0);
    const int32_t result = rewrite(source, output, matcher, callback, user_value);
    if (result == kDone) {
        source.seek(0, platform::Origin::Begin);
        output.seek(0, platform::Origin::Begin);
    }
    return result;
}

int32_t rename_entries(platform::File& source, platform::File& output, const char* const* old_names,
                       const char* const* new_names, HostProgressCallback callback, void* user_value) {
    // A stored name has a 16-bit length, and the records that show names
    // to the host hold 259 bytes and a terminator.
    int new_count = 0;
    for (; new_names != nullptr && new_names[new_count] != nullptr; ++new_count)
        if (std::strlen(new_names[new_count]) > kMaxEntryName) return kFailed;
    const NameMatcher matcher(Operation::kRename, old_names, new_names, new_count);
    return rewrite(source, output, matcher, callback, user_value);
}

}  // namespace oxv::zipwrite
