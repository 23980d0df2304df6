#include "zipread/decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <array>
#include <cstdlib>
#include <iterator>
#include <new>

extern "C" {
#include <Ppmd8.h>
}

#include "zipread/deflate64.h"
#include "zipread/format.h"

#ifdef BZ_NO_STDIO
// libbz2 built without stdio reports a broken internal invariant here
// instead of printing it and ending the process. The host's process must go
// on: the decoder's output is still checked against the entry's CRC.
extern "C" void bz_internal_error(int) {}
#endif

namespace oxv::zip {

namespace {

// Deflate through zlib's streaming inflate. Data that ends before the
// declared size leaves inflate without progress, which counts as damage,
// as entries have always been read.
class ZlibInflate final : public Decoder {
public:
    ZlibInflate() { ready_ = inflateInit2(&z_, -15) == Z_OK; }
    ~ZlibInflate() override {
        if (ready_) inflateEnd(&z_);
    }
    bool reuse(uint32_t, uint64_t) override { return ready_ && inflateReset(&z_) == Z_OK; }
    // The inflate state and its 32 KiB window.
    uint64_t retained_bytes() const override { return 48u << 10; }

    DecodeStatus decode(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered) override {
        // A failed init surfaces at the first read.
        if (!ready_) return DecodeStatus::kNoMemory;
        delivered = 0;
        while (delivered < count) {
            if (in.avail == 0 && !in.fill() && in.read_status != 0) return DecodeStatus::kReadFailed;
            z_.next_in = const_cast<unsigned char*>(in.next);
            z_.avail_in = in.avail;
            z_.next_out = out + delivered;
            z_.avail_out = count - delivered;
            const int r = inflate(&z_, Z_SYNC_FLUSH);
            delivered = count - z_.avail_out;
            in.next = z_.next_in;
            in.avail = z_.avail_in;
            if (r == Z_STREAM_END) break;
            if (r == Z_MEM_ERROR) return DecodeStatus::kNoMemory;
            if (r != Z_OK) return DecodeStatus::kDamaged;
        }
        return DecodeStatus::kOk;
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

// Implode: the decoder reads its code trees in start.
class ImplodeMethod final : public Decoder {
public:
    ImplodeMethod(uint32_t flags, uint64_t size) : flags_(flags), size_(size) {}
    bool reuse(uint32_t flags, uint64_t size) override {
        flags_ = flags;
        size_ = size;
        return true;
    }
    uint64_t retained_bytes() const override { return sizeof *this; }
    DecodeStatus start(CompressedInput& in) override {
        // Implode comes from before ZIP64: its entries are below 4 GiB.
        const bool ok = size_ <= 0xFFFFFFFFu && implode_.start(in, flags_, static_cast<uint32_t>(size_)) == 0;
        return ok ? DecodeStatus::kOk : DecodeStatus::kDamaged;
    }
    DecodeStatus decode(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered) override {
        delivered = implode_.read(in, out, count);
        return DecodeStatus::kOk;
    }
    bool overran() const override { return implode_.overran(); }

private:
    ImplodeDecoder implode_;
    uint32_t flags_;
    uint64_t size_;
};

// The loop every library decoder shares: input is handed over a block at a
// time until the step is full or the data ends. `step` runs the library
// once on (in, out) and says whether its data ended, failed or goes on.
enum class Step { More, End, Failed };

template <typename Run>
DecodeStatus run_library(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered, bool& ended,
                         DecodeStatus& failure, Run step) {
    delivered = 0;
    while (delivered < count && !ended) {
        if (in.avail == 0 && !in.fill() && in.read_status != 0) return DecodeStatus::kReadFailed;
        const bool input_ended = in.avail == 0;
        const uint32_t before_in = in.avail;
        uint32_t produced = 0;
        const Step s = step(out + delivered, count - delivered, produced);
        delivered += produced;
        if (s == Step::Failed) return failure;
        if (s == Step::End) ended = true;
        // No input left and nothing coming out: the data was cut short.
        else if (input_ended && produced == 0 && before_in == in.avail) return DecodeStatus::kDamaged;
    }
    return DecodeStatus::kOk;
}

// bzip2 through libbz2, which has no reset: a new entry ends the stream
// and starts another. Its two large allocations (its state, and the block
// array sized by the stream's block size, 3.6 MB at level 9) go through
// allocation functions of this decoder's own, which keep the blocks when
// the stream ends, so that the next entry's stream gets them back.
class Bzip2Method final : public Decoder {
public:
    Bzip2Method() { init(); }
    ~Bzip2Method() override {
        if (ready_) BZ2_bzDecompressEnd(&bz_);
        for (Block& b : blocks_) std::free(b.memory);
    }
    bool reuse(uint32_t, uint64_t) override {
        if (ready_) BZ2_bzDecompressEnd(&bz_);
        init();
        return ready_;
    }
    uint64_t retained_bytes() const override { return blocks_[0].size + blocks_[1].size; }

    DecodeStatus decode(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered) override {
        if (!ready_) return DecodeStatus::kNoMemory;
        return run_library(in, out, count, delivered, ended_, failure_,
                           [&](unsigned char* to, uint32_t room, uint32_t& made) {
            bz_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in.next));
            bz_.avail_in = in.avail;
            bz_.next_out = reinterpret_cast<char*>(to);
            bz_.avail_out = room;
            const int r = BZ2_bzDecompress(&bz_);
            made = room - bz_.avail_out;
            in.next += in.avail - bz_.avail_in;
            in.avail = bz_.avail_in;
            if (r == BZ_STREAM_END) return Step::End;
            if (r == BZ_OK) return Step::More;
            failure_ = r == BZ_MEM_ERROR ? DecodeStatus::kNoMemory : DecodeStatus::kDamaged;
            return Step::Failed;
        });
    }

private:
    // A block libbz2 asked for, kept while it is not in use.
    struct Block {
        void* memory = nullptr;
        size_t size = 0;
        bool used = false;
    };

    void init() {
        bz_ = bz_stream{};
        bz_.bzalloc = allocate;
        bz_.bzfree = release;
        bz_.opaque = this;
        ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
        ended_ = false;
        failure_ = DecodeStatus::kDamaged;
    }

    static void* allocate(void* opaque, int items, int size) {
        auto& self = *static_cast<Bzip2Method*>(opaque);
        const size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(size);
        for (Block& b : self.blocks_) {
            if (!b.used && b.memory != nullptr && b.size == bytes) {
                b.used = true;
                return b.memory;
            }
        }
        void* memory = std::malloc(bytes);
        if (memory == nullptr) return nullptr;
        // Kept in place of an idle block of another size, if there is one.
        for (Block& b : self.blocks_) {
            if (!b.used) {
                std::free(b.memory);
                b = Block{memory, bytes, true};
                break;
            }
        }
        return memory;
    }

    static void release(void* opaque, void* memory) {
        for (Block& b : static_cast<Bzip2Method*>(opaque)->blocks_) {
            if (b.memory == memory) {
                b.used = false;
                return;
            }
        }
        std::free(memory);
    }

    bz_stream bz_{};
    Block blocks_[2];
    bool ready_ = false;
    bool ended_ = false;
    DecodeStatus failure_ = DecodeStatus::kDamaged;
};

// LZMA and xz through liblzma. For method 14 the data starts with a header
// of its own: the encoder's version (2 bytes), the size of the properties
// (2 bytes, 5), then the properties (lc/lp/pb in one byte and the
// dictionary size) of the raw LZMA stream that follows. The stream may end
// with an end marker (general purpose bit 1) or not; either way it is read
// only as far as the declared size. Starting the same lzma_stream again
// keeps its coder, and its dictionary when the size is the same.
class LzmaMethod final : public Decoder {
public:
    LzmaMethod(bool xz, uint64_t size) : xz_(xz), size_(size) {}
    ~LzmaMethod() override { lzma_end(&strm_); }

    bool reuse(uint32_t, uint64_t size) override {
        size_ = size;
        ended_ = false;
        failure_ = DecodeStatus::kDamaged;
        return true;
    }
    uint64_t retained_bytes() const override { return lzma_memusage(&strm_); }

    DecodeStatus start(CompressedInput& in) override {
        if (xz_) {
            const lzma_ret r = lzma_stream_decoder(&strm_, kDecoderMemoryLimit, 0);
            return r == LZMA_OK ? DecodeStatus::kOk : DecodeStatus::kNoMemory;
        }
        unsigned char header[9];
        for (unsigned char& b : header) {
            const int c = in.next_byte();
            if (c < 0) return in.read_status != 0 ? DecodeStatus::kReadFailed : DecodeStatus::kDamaged;
            b = static_cast<unsigned char>(c);
        }
        if (load_u16(header + 2) != 5) return DecodeStatus::kDamaged;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) return DecodeStatus::kDamaged;
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // No match reaches further back than the entry's size, so a larger
        // dictionary is never needed; what is left must stay in bounds.
        const uint64_t needed = size_ < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : size_;
        if (options->dict_size > needed) options->dict_size = static_cast<uint32_t>(needed);
        DecodeStatus status = DecodeStatus::kOk;
        if (options->dict_size > kDecoderMemoryLimit || lzma_raw_decoder(&strm_, filters) != LZMA_OK)
            status = DecodeStatus::kNoMemory;
        free(options);
        return status;
    }

    DecodeStatus decode(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered) override {
        return run_library(in, out, count, delivered, ended_, failure_,
                           [&](unsigned char* to, uint32_t room, uint32_t& made) {
            strm_.next_in = in.next;
            strm_.avail_in = in.avail;
            strm_.next_out = to;
            strm_.avail_out = room;
            const lzma_ret r = lzma_code(&strm_, LZMA_RUN);
            made = room - static_cast<uint32_t>(strm_.avail_out);
            in.next = strm_.next_in;
            in.avail = static_cast<uint32_t>(strm_.avail_in);
            if (r == LZMA_STREAM_END) return Step::End;
            if (r == LZMA_OK) return Step::More;
            failure_ = r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR ? DecodeStatus::kNoMemory
                                                                       : DecodeStatus::kDamaged;
            return Step::Failed;
        });
    }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
    bool xz_;
    uint64_t size_;
    bool ended_ = false;
    DecodeStatus failure_ = DecodeStatus::kDamaged;
};

// PPMd variant I, revision 1 (method 98), through the LZMA SDK's decoder.
// The data starts with two bytes of properties, little-endian: bits 0-3
// are the model order minus 1, bits 4-11 the model's memory in MiB minus 1
// (so at most 256 MiB, kDecoderMemoryLimit), bits 12-15 how the model is
// restored when that memory is full (0 starts it again, 1 cuts it off; the
// freeze method of the original coder differs between its revisions and
// is refused, as is an order below 2). The range coder's bytes follow.
// 7-Zip ends the stream with an end mark (the symbol -1, after which the
// coder's code must be 0); an entry is also complete at its declared size,
// where the decoder stops without looking for the mark, so that a writer
// without one is read too. A decoder is reused for the next entry and
// keeps its model's memory when the size is the same.
class PpmdMethod final : public Decoder {
public:
    explicit PpmdMethod(uint64_t size) : size_(size) {
        Ppmd8_Construct(&ppmd_);
        reader_.vtable.Read = read_byte;
    }
    ~PpmdMethod() override { Ppmd8_Free(&ppmd_, &kAllocator); }

    bool reuse(uint32_t, uint64_t size) override {
        size_ = size;
        produced_ = 0;
        ended_ = started_ = false;
        return true;
    }
    uint64_t retained_bytes() const override { return sizeof *this + (Ppmd8_WasAllocated(&ppmd_) ? ppmd_.Size : 0); }

    DecodeStatus start(CompressedInput& in) override {
        started_ = false;
        unsigned char props[2];
        for (unsigned char& b : props) {
            const int c = in.next_byte();
            if (c < 0) return in.read_status != 0 ? DecodeStatus::kReadFailed : DecodeStatus::kDamaged;
            b = static_cast<unsigned char>(c);
        }
        const unsigned value = props[0] | (props[1] << 8);
        const unsigned order = (value & 0x0F) + 1;
        const uint64_t memory = static_cast<uint64_t>(((value >> 4) & 0xFF) + 1) << 20;
        const unsigned restore = value >> 12;
        // Refused before any memory is taken for the model.
        if (order < PPMD8_MIN_ORDER || restore >= PPMD8_RESTORE_METHOD_UNSUPPPORTED) return DecodeStatus::kDamaged;
        if (memory > kDecoderMemoryLimit) return DecodeStatus::kNoMemory;
        if (!Ppmd8_Alloc(&ppmd_, static_cast<UInt32>(memory), &kAllocator)) return DecodeStatus::kNoMemory;
        reader_.in = &in;
        reader_.ran_out = false;
        ppmd_.Stream.In = &reader_.vtable;
        // The coder's first four bytes; all ones cannot start a stream.
        if (!Ppmd8_Init_RangeDec(&ppmd_)) return reader_.failure();
        if (reader_.ran_out) return reader_.failure();
        Ppmd8_Init(&ppmd_, order, restore);
        started_ = true;
        return DecodeStatus::kOk;
    }

    DecodeStatus decode(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered) override {
        reader_.in = &in;
        delivered = 0;
        // Without a model (no start, or one that failed) there is nothing to decode with.
        if (!started_) return DecodeStatus::kDamaged;
        while (delivered < count && produced_ < size_ && !ended_) {
            const int symbol = Ppmd8_DecodeSymbol(&ppmd_);
            // The data ran out under the coder: it decoded from zeros.
            if (reader_.ran_out) return reader_.failure();
            if (symbol >= 0) {
                out[delivered++] = static_cast<unsigned char>(symbol);
                ++produced_;
            } else if (symbol == PPMD8_SYM_END && Ppmd8_RangeDec_IsFinishedOK(&ppmd_)) {
                ended_ = true;
            } else {
                return DecodeStatus::kDamaged;
            }
        }
        return DecodeStatus::kOk;
    }

private:
    // The SDK's byte source over the entry's input. A read beyond the data
    // gives 0, as the SDK asks, and is remembered.
    struct Reader {
        IByteIn vtable;  // first, so that the SDK's pointer is the reader's
        CompressedInput* in = nullptr;
        bool ran_out = false;

        DecodeStatus failure() const {
            return in->read_status != 0 ? DecodeStatus::kReadFailed : DecodeStatus::kDamaged;
        }
    };
    static Byte read_byte(IByteInPtr p) {
        auto* reader = reinterpret_cast<Reader*>(const_cast<IByteIn*>(p));
        CompressedInput& in = *reader->in;
        if (in.avail == 0 && !in.fill()) {
            reader->ran_out = true;
            return 0;
        }
        --in.avail;
        return *in.next++;
    }

    static void* allocate(ISzAllocPtr, size_t size) { return std::malloc(size); }
    static void release(ISzAllocPtr, void* address) { std::free(address); }
    static constexpr ISzAlloc kAllocator{allocate, release};

    CPpmd8 ppmd_;
    Reader reader_;
    uint64_t size_;
    uint64_t produced_ = 0;
    bool started_ = false;
    bool ended_ = false;
};

// Zstandard: one frame or several, one after the other. A session reset
// keeps the context, its window limit and its buffers.
class ZstdMethod final : public Decoder {
public:
    explicit ZstdMethod(bool one_frame) : dctx_(ZSTD_createDCtx()), one_frame_(one_frame) {
        unsigned log = 10;
        while ((uint64_t{1} << (log + 1)) <= kDecoderMemoryLimit) ++log;
        if (dctx_ != nullptr && ZSTD_isError(ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, static_cast<int>(log)))) {
            ZSTD_freeDCtx(dctx_);
            dctx_ = nullptr;
        }
    }
    ~ZstdMethod() override { ZSTD_freeDCtx(dctx_); }

    bool reuse(uint32_t, uint64_t) override {
        if (dctx_ == nullptr || ZSTD_isError(ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only))) return false;
        ended_ = false;
        failure_ = DecodeStatus::kDamaged;
        return true;
    }
    uint64_t retained_bytes() const override { return ZSTD_sizeof_DCtx(dctx_); }

    DecodeStatus decode(CompressedInput& in, unsigned char* out, uint32_t count, uint32_t& delivered) override {
        if (dctx_ == nullptr) return DecodeStatus::kNoMemory;
        return run_library(in, out, count, delivered, ended_, failure_,
                           [&](unsigned char* to, uint32_t room, uint32_t& made) {
            ZSTD_inBuffer input{in.next, in.avail, 0};
            ZSTD_outBuffer output{to, room, 0};
            const size_t r = ZSTD_decompressStream(dctx_, &output, &input);
            made = static_cast<uint32_t>(output.pos);
            in.next += input.pos;
            in.avail -= static_cast<uint32_t>(input.pos);
            if (ZSTD_isError(r)) {
                const ZSTD_ErrorCode e = ZSTD_getErrorCode(r);
                failure_ = e == ZSTD_error_frameParameter_windowTooLarge || e == ZSTD_error_memory_allocation
                               ? DecodeStatus::kNoMemory
                               : DecodeStatus::kDamaged;
                return Step::Failed;
            }
            // A frame is complete; another may follow in the data. The
            // library stops at a frame's end, so the input is left right
            // behind it.
            if (r == 0 && one_frame_) return Step::End;
            if (r == 0 && in.avail == 0 && !in.fill()) {
                if (in.read_status == 0) return Step::End;
                failure_ = DecodeStatus::kReadFailed;
                return Step::Failed;
            }
            return Step::More;
        });
    }

private:
    ZSTD_DCtx* dctx_;
    bool one_frame_;
    bool ended_ = false;
    DecodeStatus failure_ = DecodeStatus::kDamaged;
};

// Each decoder as the table makes it.
template <typename D, typename... Args>
std::unique_ptr<Decoder> made(Args... args) {
    return std::unique_ptr<Decoder>(new (std::nothrow) D(args...));
}
std::unique_ptr<Decoder> make_implode(uint32_t flags, uint64_t size, bool) { return made<ImplodeMethod>(flags, size); }
std::unique_ptr<Decoder> make_inflate(uint32_t, uint64_t, bool) { return made<ZlibInflate>(); }
std::unique_ptr<Decoder> make_deflate64(uint32_t, uint64_t size, bool) { return made<Deflate64Decoder>(size); }
std::unique_ptr<Decoder> make_bzip2(uint32_t, uint64_t, bool) { return made<Bzip2Method>(); }
std::unique_ptr<Decoder> make_lzma(uint32_t, uint64_t size, bool) { return made<LzmaMethod>(false, size); }
std::unique_ptr<Decoder> make_xz(uint32_t, uint64_t size, bool) { return made<LzmaMethod>(true, size); }
std::unique_ptr<Decoder> make_zstd(uint32_t, uint64_t, bool one_frame) { return made<ZstdMethod>(one_frame); }
std::unique_ptr<Decoder> make_ppmd(uint32_t, uint64_t size, bool) { return made<PpmdMethod>(size); }

// Whether a Zstandard frame starts at `p`: its magic number, or that of a
// skippable frame (which the decoder steps over; its low 4 bits are free).
bool zstd_follows(const unsigned char* p) {
    constexpr uint32_t kFrameMagic = 0xFD2FB528;
    constexpr uint32_t kSkippableMagic = 0x184D2A50;
    const uint32_t m = load_u32(p);
    return m == kFrameMagic || (m & 0xFFFFFFF0u) == kSkippableMagic;
}

// A listing text for every level, or one by the level in bits 1-2 of the
// flags (normal, maximum, fast; superfast lists as fast).
constexpr std::array<const char*, 4> text(const char* t) { return {t, t, t, t}; }
constexpr std::array<const char*, 4> levels(const char* normal, const char* maximum, const char* fast) {
    return {normal, maximum, fast, fast};
}

// The methods this code knows, one row each: the number, the listing's
// text, the decoder, how a walk of local headers finds the end of its data,
// the test for another stream behind one, whether it wraps another method,
// whether the add writes it. "???" is what listings have always shown for
// stored and Implode entries. PPMd's data ends with 7-Zip's end mark.
using enum DataEnd;
constexpr MethodRow kMethods[] = {
    {kMethodStored,    text("???"),                          nullptr,        kScanned,   nullptr,      false, true},
    {kMethodImploded,  text("???"),                          make_implode,   kUnmarked,  nullptr,      false, false},
    {kMethodDeflated,  levels("Defl:N", "Defl:X", "Defl:F"), make_inflate,   kDecoded,   nullptr,      false, true},
    {kMethodDeflate64, levels("Def64N", "Def64X", "Def64F"), make_deflate64, kDecoded,   nullptr,      false, false},
    {kMethodBzip2,     text("BZip2"),                        make_bzip2,     kDecoded,   nullptr,      false, false},
    {kMethodLzma,      text("LZMA"),                         make_lzma,      kEndMarker, nullptr,      false, false},
    {kMethodZstandard, text("Zstd"),                         make_zstd,      kDecoded,   zstd_follows, false, false},
    {kMethodXz,        text("xz"),                           make_xz,        kDecoded,   nullptr,      false, false},
    {kMethodPpmd,      text("PPMd"),                         make_ppmd,      kDecoded,   nullptr,      false, false},
    {kMethodAes,       text("???"),                          nullptr,        kUnmarked,  nullptr,      true,  false},
};

constexpr size_t decoded_methods() {
    size_t n = 0;
    for (const MethodRow& m : kMethods) n += m.make != nullptr ? 1 : 0;
    return n;
}
static_assert(decoded_methods() <= DecoderCache::kSlots, "the decoder cache needs a slot per decoded method");

constexpr bool ids_unique() {
    for (size_t i = 0; i < std::size(kMethods); ++i)
        for (size_t j = i + 1; j < std::size(kMethods); ++j)
            if (kMethods[i].id == kMethods[j].id) return false;
    return true;
}
static_assert(ids_unique(), "one row per method");

}  // namespace

const MethodRow* find_method(uint32_t id) {
    for (const MethodRow& m : kMethods)
        if (m.id == id) return &m;
    return nullptr;
}

bool method_supported(uint32_t method) {
    const MethodRow* m = find_method(method);
    return m != nullptr && !m->wraps;
}

bool method_known(uint32_t method) { return find_method(method) != nullptr; }

bool method_wraps(uint32_t method) {
    const MethodRow* m = find_method(method);
    return m != nullptr && m->wraps;
}

bool method_written(uint32_t method) {
    const MethodRow* m = find_method(method);
    return m != nullptr && m->written;
}

const char* method_listing_text(uint32_t method, uint32_t flags) {
    const MethodRow* m = find_method(method);
    return m != nullptr ? m->listed[(flags >> 1) & 3] : "???";
}

DataEnd method_data_end(uint32_t method, uint32_t flags) {
    const MethodRow* m = find_method(method);
    if (m == nullptr) return DataEnd::kUnmarked;
    if (m->data_end == DataEnd::kEndMarker) return (flags & 0x2) != 0 ? DataEnd::kDecoded : DataEnd::kUnmarked;
    return m->data_end;
}

std::unique_ptr<Decoder> make_decoder(uint32_t method, uint32_t flags, uint64_t uncompressed_size, bool one_frame) {
    const MethodRow* m = find_method(method);
    return m != nullptr && m->make != nullptr ? m->make(flags, uncompressed_size, one_frame) : nullptr;
}

std::unique_ptr<Decoder> DecoderCache::take(uint32_t method, uint32_t flags, uint64_t uncompressed_size) {
    std::unique_ptr<Decoder> kept;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Slot& slot : slots_)
            if (slot.decoder && slot.method == method) kept = std::move(slot.decoder);
    }
    if (kept && kept->reuse(flags, uncompressed_size)) return kept;
    return make_decoder(method, flags, uncompressed_size);
}

void DecoderCache::give_back(uint32_t method, std::unique_ptr<Decoder> decoder) {
    if (!decoder || decoder->retained_bytes() > kRetainLimit) return;
    std::lock_guard<std::mutex> guard(lock_);
    Slot* free_slot = nullptr;
    for (Slot& slot : slots_) {
        // One kept per method: a second entry read at the same time gives
        // its decoder back to nothing.
        if (slot.decoder && slot.method == method) return;
        if (!slot.decoder && free_slot == nullptr) free_slot = &slot;
    }
    if (free_slot == nullptr) return;
    free_slot->method = method;
    free_slot->decoder = std::move(decoder);
}

}  // namespace oxv::zip
