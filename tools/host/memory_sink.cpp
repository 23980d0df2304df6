#include "host/memory_sink.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/safe_path.h"

namespace oxvhost {

namespace {

// Every tenth percent, so the line costs nothing next to the work; the
// complete entry is its line's final state.
int32_t show_progress(void* user, uint32_t delivered, uint32_t total) {
    auto* p = static_cast<EntryProgress*>(user);
    const uint32_t percent = total ? static_cast<uint32_t>(uint64_t{delivered} * 10 / total) * 10 : 100;
    if (percent != p->shown) {
        p->shown = percent;
        char state[16];
        std::snprintf(state, sizeof state, "%3u%%  ", percent);
        p->line.show(state + p->name, delivered >= total);
        if (delivered >= total) p->line.close();
    }
    return 1;
}

// Decode request: reserved, output path, output buffer, progress callback
// (with `progress` when given), user value.
void fill_decode_request(unsigned char (&request)[decode_request::kSize], const char* path, unsigned char* buffer,
                         EntryProgress* progress) {
    put(request, decode_request::kPath, path);
    put(request, decode_request::kBuffer, buffer);
    if (progress != nullptr) {
        const DecodeProgressFn callback = &show_progress;
        put(request, decode_request::kCallback, callback);
        put(request, decode_request::kUser, progress);
    }
}

bool write_all(HANDLE h, const unsigned char* data, uint32_t size) {
    DWORD n = 0;
    return size == 0 || (WriteFile(h, data, size, &n, nullptr) && n == size);
}

bool write_whole_file(const std::string& path, const unsigned char* data, uint32_t size) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = write_all(h, data, size);
    CloseHandle(h);
    return ok;
}

// Memory mode. The plug-in writes an entry into the host's buffer up to the
// entry record's uncompressed size, which comes from the archive and may be
// anything up to 4 GiB whatever the entry holds. What the data can expand to
// is bounded by its compressed size (less the 12-byte encryption header):
//  - stored: the compressed size;
//  - Deflate: 1032 times it. A match of the longest length (258) with the
//    shortest codes costs at least one bit for its length and one for its
//    distance, and every block's header costs more than the literals it
//    could save;
//  - Implode, and every other method ("???" does not tell Implode apart
//    from stored): a token is a flag bit and a literal or a match;
//    the longest match is 321 bytes (length code 63 plus 255 from eight extra
//    bits plus the minimum of 3) and costs at least 17 bits (flag, six low
//    distance bits, a distance and a length code of at least one bit each,
//    the eight extra bits): 321 bytes per 17 bits of the data and of the few
//    bytes the decoder may look ahead past its end. (Deflate64, bzip2, LZMA,
//    xz and Zstandard data can expand further: such an entry beyond this
//    bound goes in pieces, which only costs a little time.)
uint64_t producible_size(const unsigned char* entry) {
    uint64_t data = u32_at(entry, entry_record::kCompressedSize);
    if (u32_at(entry, entry_record::kFlags) & entry_record::kEncrypted)
        data = data > kEncryptionHeaderSize ? data - kEncryptionHeaderSize : 0;
    if (text_at(entry, entry_record::kMethod, entry_record::kMethodSize).compare(0, 4, "Defl") == 0)
        return data * 1032;
    constexpr uint64_t kLookAhead = 8;
    return ((data + kLookAhead) * 8 / 17 + 1) * 321;
}

// An entry goes into one buffer of its size when it is at most this large
// and its data can be that large; else it goes in pieces.
constexpr uint32_t kWholeBufferLimit = 16u << 20;
constexpr uint32_t kPieceSize = 4u << 20;   // a multiple of the page size
constexpr uint32_t kPageSize = 4096;

// An address range of an entry's size whose memory is committed a piece
// ahead of the plug-in's writes and given back behind the host's reads, so
// that the memory in use stays near two pieces whatever the size: each step
// writes at the buffer plus the bytes delivered so far, the buffer is fixed
// for the whole extraction.
class SlidingBuffer {
public:
    explicit SlidingBuffer(uint32_t size)
        : base_(static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))),
          end_((uint64_t{size} + kPageSize - 1) / kPageSize * kPageSize) {}
    SlidingBuffer(const SlidingBuffer&) = delete;
    SlidingBuffer& operator=(const SlidingBuffer&) = delete;
    ~SlidingBuffer() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    unsigned char* data() const { return base_; }
    // Memory for every byte below `to`.
    bool commit_to(uint64_t to) {
        while (committed_ < to) {
            const uint64_t next = std::min<uint64_t>(committed_ + kPieceSize, end_);
            if (!VirtualAlloc(base_ + committed_, next - committed_, MEM_COMMIT, PAGE_READWRITE)) return false;
            // Touched here, in one sweep: under wine a first touch inside the
            // plug-in's file read costs far more (a 200 MiB entry took a
            // quarter longer than into one buffer, now less).
            std::memset(base_ + committed_, 0, next - committed_);
            committed_ = next;
        }
        return true;
    }
    // Gives back the whole pages below `offset`.
    void release_below(uint64_t offset) {
        const uint64_t end = offset / kPageSize * kPageSize;
        if (end <= released_) return;
        VirtualFree(base_ + released_, end - released_, MEM_DECOMMIT);
        released_ = end;
    }

private:
    unsigned char* base_;
    uint64_t end_;
    uint64_t committed_ = 0;
    uint64_t released_ = 0;
};

// Memory mode through the step exports with a sliding buffer; each piece is
// written to `out` (when it is a file) once it is complete. The results are
// those of OXV_FileDecode in memory mode: the first failed step's, -1003
// when a step delivers nothing before the entry's size, else the stop's
// (-2 for a CRC mismatch).
int32_t decode_in_pieces(PlugIn& p, Archive& a, unsigned char* entry, EntryProgress* progress, HANDLE out) {
    const uint32_t size = u32_at(entry, entry_record::kUncompressedSize);
    SlidingBuffer buffer(size);
    if (buffer.data() == nullptr) return -1001;
    unsigned char request[decode_request::kSize] = {};
    fill_decode_request(request, nullptr, buffer.data(), progress);
    void* decode = nullptr;
    int32_t r = p.decode_start(a.handle, &decode, entry, request);
    if (r != 0) return r;
    uint32_t delivered = 0, written = 0;
    while (delivered < size) {
        if (!buffer.commit_to(std::min<uint64_t>(size, uint64_t{delivered} + kDecodeStepSize))) {
            r = -1001;
            break;
        }
        unsigned char record[decode_progress::kSize] = {};
        r = p.decode_step(decode, record);
        const uint32_t now = u32_at(record, decode_progress::kDelivered);
        if (r == 0 && now == delivered) r = -1003;  // the data ends before its size
        else if (r == 0 && (now < delivered || now - delivered > kDecodeStepSize)) r = -1000;
        if (r != 0) break;
        delivered = now;
        if (delivered - written >= kPieceSize || delivered == size) {
            if (out != INVALID_HANDLE_VALUE && !write_all(out, buffer.data() + written, delivered - written)) {
                r = -1009;
                break;
            }
            written = delivered;
            buffer.release_below(written);
        }
    }
    const int32_t stopped = p.decode_stop(decode);
    return r != 0 ? r : stopped;
}

}  // namespace

int32_t decode_entry(PlugIn& p, Archive& a, unsigned char* entry, const char* path, unsigned char* buffer,
                     EntryProgress* progress) {
    unsigned char request[decode_request::kSize] = {};
    fill_decode_request(request, path, buffer, progress);
    return p.decode(a.handle, entry, request);
}

int32_t extract_to_memory(PlugIn& p, Archive& a, unsigned char* entry, EntryProgress* progress,
                          std::vector<unsigned char>& buffer, const std::string* target) {
    const uint32_t size = u32_at(entry, entry_record::kUncompressedSize);
    if (size <= kWholeBufferLimit && size <= producible_size(entry)) {
        if (buffer.size() < size || buffer.empty()) buffer.resize(std::max<size_t>(size, 1));
        int32_t r = decode_entry(p, a, entry, nullptr, buffer.data(), progress);
        if (r == 0 && target != nullptr && !write_whole_file(*target, buffer.data(), size)) r = -1009;
        return r;
    }
    if (target == nullptr) return decode_in_pieces(p, a, entry, progress, INVALID_HANDLE_VALUE);
    char temporary[MAX_PATH];
    const std::string folder = folder_of(*target);
    if (!GetTempFileNameA(folder.empty() ? "." : folder.c_str(), "oxv", 0, temporary)) return -1009;
    HANDLE h = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    int32_t r = h == INVALID_HANDLE_VALUE ? -1009 : decode_in_pieces(p, a, entry, progress, h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (r == 0 && !MoveFileExA(temporary, target->c_str(), MOVEFILE_REPLACE_EXISTING)) r = -1009;
    if (r != 0) DeleteFileA(temporary);
    return r;
}

}  // namespace oxvhost
