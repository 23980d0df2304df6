// Opens arbitrary bytes as an archive through the exports, lists it and
// extracts its entries the ways a host can: into memory or into a file, in
// one call or step by step, with a host that answers password requests (or
// cancels them), a password in the entry record, or the password dialog and
// its Retry question (scripted). For unencrypted entries the ways must agree:
// stepping by hand gives the result and the bytes of the one call, and a
// file holds what memory got. Then walks the central directory with the
// reader (recovered from the local headers when the directory cannot be used) and
// checks every local header directly.
//
// Last, every unencrypted entry is read through the entry stream twice: in
// one read of its whole size, and in reads of random sizes with decoders
// kept from one entry to the next. The two must agree: the same bytes and
// verdict, or both a failure.
//
// Which ways, and which answers, are chosen from the input's size and last
// bytes, entry by entry.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_common.h"
#include "ui/dialogs.h"
#include "plugin/exports.h"
#include "zipread/archive_reader.h"
#include "zipread/entry_stream.h"
#include "zipread/decoders.h"
#include "zipread/format.h"
#include "plugin/password_cache.h"

namespace {

// The passwords of the encrypted archives in the seed corpus, traditional
// and AES alike (7-Zip's, libzip's and SharpCompress's AES archives take
// "secret", "foofoofoo" and "test"), so that mutated AES entries get past
// the verification value to the counter mode and the authentication code.
constexpr const char* kPasswords[] = {"secret", "password", "test",        "12345678", "1234",
                                      "foo",    "foofoofoo", "TestData",   "W4sF0rgotten", "crypt",
                                      "pass1",  "test123",  "no-entropy", "1"};
constexpr uint32_t kPasswordCount = sizeof kPasswords / sizeof kPasswords[0];

constexpr uint32_t kEntryLimit = 4u << 20;
constexpr uint64_t kBudget = 8u << 20;
constexpr int32_t kMaxEntries = 64;
constexpr int32_t kOk = 0;
constexpr int32_t kDamaged = -1003;
constexpr int32_t kDamagedData = -1000;

fuzz::Choices* g_choose = nullptr;
int g_retries_left = 0;

// The host's answer to request 4: a password, Cancel (-9), or "not now".
int32_t host_request(void*, int32_t code, const char*, int32_t size, char* buffer) {
    if (code != 4 || buffer == nullptr || size <= 0) return -1;
    const uint32_t answer = g_choose->next(kPasswordCount + 2);
    if (answer == kPasswordCount) return -9;
    if (answer > kPasswordCount) return 1;
    std::strncpy(buffer, kPasswords[answer], static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return 0;
}

int32_t cancel_progress(void*, uint32_t, uint32_t) { return 0; }

void script_dialogs() {
    oxv::ui::set_dialog_script(
        {.password =
             [](const std::string&, std::string& typed) {
                 const uint32_t answer = g_choose->next(kPasswordCount + 1);
                 if (answer == kPasswordCount) return false;  // Cancel
                 typed = kPasswords[answer];
                 return true;
             },
         // A few Retries per input, then Cancel: the loop asks for as long as
         // the user keeps answering Retry.
         .retry = [](const std::string&, const std::string&) { return g_retries_left-- > 0; }});
}

// Steps by hand as a host does; the result the one call would give, and in
// `delivered` how far the steps came.
int32_t decode_by_steps(oxv::ArchiveHandle* archive, oxv::EntryRecord entry, const oxv::DecodeRequest& request,
                        uint32_t& delivered) {
    oxv::DecodeHandle* handle = nullptr;
    int32_t result = OXV_FileDecodeStart(archive, &handle, &entry, &request);
    if (result != kOk) return result;
    oxv::DecodeProgress progress{};
    while (progress.delivered < entry.uncompressed_size) {
        const uint32_t before = progress.delivered;
        result = OXV_FileDecodeStep(handle, &progress);
        delivered = progress.delivered;
        const char* wrong = progress.delivered < before ? "progress went back" : nullptr;
        // Memory: data that ends before its stated size is damage. A file
        // step that delivers nothing fails by itself.
        if (result == kOk && request.output_buffer != nullptr) {
            if (progress.delivered > entry.uncompressed_size) wrong = "memory step past the buffer";
            if (progress.delivered == before) result = kDamaged;
        }
        if (wrong != nullptr) {
            OXV_FileDecodeStop(handle);
            fuzz::fail(wrong, entry.name);
        }
        if (result != kOk) {
            OXV_FileDecodeStop(handle);
            return result;
        }
    }
    return OXV_FileDecodeStop(handle);
}

struct Output {
    int32_t result = 0;
    std::string bytes;
    uint32_t delivered = 0;  // by the steps; the one call does not tell
    bool memory = false;
};

enum class Way { MemoryCall, MemorySteps, FileCall, FileSteps };

Output extract(oxv::ArchiveHandle* archive, const oxv::EntryRecord& entry, Way way, bool cancel) {
    static const std::string file_path = fuzz::scratch("extracted.bin");
    Output out;
    oxv::DecodeRequest request{};
    if (cancel) request.progress = cancel_progress;
    const bool to_memory = way == Way::MemoryCall || way == Way::MemorySteps;
    // Exactly the listed size, so that a write past it is caught.
    std::unique_ptr<unsigned char[]> buffer;
    if (to_memory) {
        buffer.reset(new unsigned char[entry.uncompressed_size ? entry.uncompressed_size : 1]());
        request.output_buffer = buffer.get();
    } else {
        request.output_path = file_path.c_str();
    }
    oxv::EntryRecord copy = entry;
    const bool steps = way == Way::MemorySteps || way == Way::FileSteps;
    out.result = steps ? decode_by_steps(archive, copy, request, out.delivered)
                       : OXV_FileDecode(archive, &copy, &request);
    out.memory = to_memory;
    if (to_memory) {
        out.bytes.assign(reinterpret_cast<char*>(buffer.get()), entry.uncompressed_size);
    } else {
        bool read = false;
        out.bytes = fuzz::read_file(file_path, read);
        std::remove(file_path.c_str());
    }
    return out;
}

// `call` by the one call, `steps` by the steps. A memory extraction that
// fails or is cancelled promises the bytes the steps delivered, not the rest
// of the buffer (the one call may have decoded into it before it fell back
// to streaming).
// The one call decodes a Deflate entry that fits the host's buffer with the
// whole-buffer inflater, the steps stream it with zlib. The two read one
// corner of the format apart: a Huffman code with a single symbol, whose
// unused codeword zlib refuses and the whole-buffer inflater takes for that
// symbol. So where the steps find the data damaged, the call may decode it
// (and answer 0, -2 or -9) exactly when the whole-buffer inflater takes the
// entry's data to its declared size.
bool whole_inflater_takes(const std::string& path, const oxv::EntryRecord& entry) {
    using namespace oxv::zip;
    if (std::strncmp(entry.method, "Defl", 4) != 0) return false;
    auto reader = ArchiveReader::open_recovering(path.c_str());
    if (!reader || reader->go_to_first_entry() != kReaderOk) return false;
    for (uint32_t i = 0; i < entry.index; ++i)
        if (reader->go_to_next_entry() != kReaderOk) return false;
    if (open_entry(reader.get(), nullptr) != kReaderOk) return false;
    std::unique_ptr<unsigned char[]> out(new unsigned char[entry.uncompressed_size ? entry.uncompressed_size : 1]);
    const bool taken = inflate_whole_entry(reader.get(), out.get(), entry.uncompressed_size);
    close_entry(reader.get());
    return taken;
}

void same(const Output& call, const Output& steps, const char* what, const oxv::EntryRecord& entry,
          const std::string& path) {
    if (steps.result == kDamagedData && call.result != kDamagedData && whole_inflater_takes(path, entry)) return;
    if (call.result != steps.result)
        fuzz::fail(what, "results " + std::to_string(call.result) + " and " + std::to_string(steps.result) +
                             " for '" + entry.name + "'");
    const bool prefix = steps.memory && steps.result != kOk;
    if (prefix ? call.bytes.compare(0, steps.delivered, steps.bytes, 0, steps.delivered) != 0
               : call.bytes != steps.bytes)
        fuzz::fail(what, std::string("bytes differ for '") + entry.name + "'");
}

void extract_entries(oxv::ArchiveHandle* archive, const oxv::ArchiveInfoRecord& info, fuzz::Choices& choose,
                     const std::string& path) {
    uint64_t budget = kBudget;
    for (int32_t i = 0; i < info.count && i < kMaxEntries; ++i) {
        oxv::EntryRecord entry = info.entries[i];
        if (entry.uncompressed_size > kEntryLimit || entry.uncompressed_size > budget) continue;
        budget -= entry.uncompressed_size;
        const bool encrypted = (entry.flags & oxv::kEntryFlagEncrypted) != 0;
        if (choose.next(4) == 0)
            std::strncpy(entry.password, kPasswords[choose.next(kPasswordCount)], sizeof entry.password - 1);
        const bool cancel = choose.next(16) == 0;
        switch (choose.next(3)) {
            case 0: {
                const Output call = extract(archive, entry, Way::MemoryCall, cancel);
                // A second extraction of an encrypted entry meets another
                // password state: no comparison.
                if (encrypted) break;
                same(call, extract(archive, entry, Way::MemorySteps, cancel), "memory steps and call differ", entry, path);
                break;
            }
            case 1: {
                const Output call = extract(archive, entry, Way::FileCall, cancel);
                if (encrypted) break;
                same(call, extract(archive, entry, Way::FileSteps, cancel), "file steps and call differ", entry, path);
                break;
            }
            default: {
                const Output memory = extract(archive, entry, Way::MemoryCall, cancel);
                if (encrypted) break;
                const Output file = extract(archive, entry, Way::FileCall, cancel);
                if (memory.result == kOk && file.result == kOk && memory.bytes != file.bytes)
                    fuzz::fail("file and memory differ", entry.name);
                break;
            }
        }
    }
}

// How an entry read through the entry stream ended.
struct StreamRead {
    int32_t opened = 0;
    std::string bytes;
    bool failed = false;  // a read gave a negative status
    int32_t verdict = 0;
};

// Reads the reader's current entry in reads of the sizes `step` gives
// (never more than `size` bytes are asked for in all). A short read must
// be the last one that delivers anything.
template <typename StepSize>
StreamRead read_stream(oxv::zip::ArchiveReader& reader, oxv::zip::DecoderCache* decoders, uint32_t size,
                       StepSize step) {
    using namespace oxv::zip;
    StreamRead r;
    r.opened = open_entry(&reader, reader.entry_extents(), decoders);
    if (r.opened != kReaderOk) return r;
    std::vector<unsigned char> buffer;
    bool short_read = false;
    for (;;) {
        const uint32_t n = step();
        buffer.resize(n ? n : 1);
        const int32_t got = read_entry(&reader, buffer.data(), n, nullptr);
        if (got < 0) r.failed = true;
        if (got <= 0) break;
        if (short_read) fuzz::fail("a read after a short one delivered more");
        if (static_cast<uint32_t>(got) > n) fuzz::fail("a read delivered more than asked");
        short_read = static_cast<uint32_t>(got) < n;
        r.bytes.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(got));
        if (r.bytes.size() > size) fuzz::fail("more bytes than the entry's size");
    }
    r.verdict = close_entry(&reader);
    return r;
}

void read_steps_agree(const std::string& path, fuzz::Choices& choose) {
    using namespace oxv::zip;
    constexpr uint32_t kStepEntryLimit = 1u << 20;
    constexpr uint32_t kTinyStepLimit = 64u << 10;  // entries read a few bytes at a time
    uint64_t budget = kBudget;
    auto whole_reader = ArchiveReader::open(path.c_str());
    auto step_reader = ArchiveReader::open(path.c_str());
    if (!whole_reader || !step_reader) return;
    DecoderCache decoders;
    // Encrypted entries are left to the exports.
    for (uint32_t i = 0; i < whole_reader->entry_count() && whole_reader->current_valid() && i < kMaxEntries; ++i) {
        const Entry& info = whole_reader->current_entry();
        const uint64_t size = info.uncompressed_size;
        if ((info.flags & kFlagEncrypted) == 0 && size <= kStepEntryLimit && size <= budget) {
            budget -= size;
            const uint32_t whole_size = static_cast<uint32_t>(size);
            const StreamRead whole = read_stream(*whole_reader, nullptr, whole_size, [&] { return whole_size; });
            const uint32_t most = size <= kTinyStepLimit && choose.next(4) == 0 ? 16 : 70000;
            const StreamRead steps =
                read_stream(*step_reader, &decoders, whole_size, [&] { return 1 + choose.next(most); });
            const std::string name = std::to_string(i);
            if (whole.opened != steps.opened) fuzz::fail("opening differs between reads", name);
            if (whole.failed != steps.failed) fuzz::fail("one read failed, the other did not", name);
            if (!whole.failed && (whole.bytes != steps.bytes || whole.verdict != steps.verdict))
                fuzz::fail("reads of other sizes give other bytes or verdicts", name);
        }
        if (whole_reader->go_to_next_entry() != 0 || step_reader->go_to_next_entry() != 0) break;
    }
}

}  // namespace

namespace {

void list_and_extract(const uint8_t* data, size_t size) {
    static bool initialised = (OXV_Init(nullptr), script_dialogs(), true);
    (void)initialised;
    static const std::string path = fuzz::scratch("input.zip");
    if (!fuzz::write_file(path, data, size)) return;
    fuzz::Choices choose(data, size);
    g_choose = &choose;
    g_retries_left = 2;

    oxv::OpenRequest request{};
    request.path = path.c_str();
    if (choose.next(2) == 0) {
        request.flags = oxv::kOpenFlagCallbackValid;
        request.callback = host_request;
    }
    oxv::ArchiveHandle* opened = nullptr;
    std::vector<std::pair<std::string, bool>> listed;  // names and folder flags of the records
    if (OXV_OpenArchive(&request, &opened) == 0) {
        // Closed also when a finding is reported and the run goes on.
        const std::unique_ptr<oxv::ArchiveHandle, int32_t (*)(oxv::ArchiveHandle*)> handle(opened, OXV_CloseArchive);
        oxv::ArchiveInfoRecord info{};
        if (OXV_GetArchiveInfo(handle.get(), &info) == 0) {
            // Touch every record, so a listing that points nowhere shows up.
            uint32_t sum = 0;
            for (int32_t i = 0; i < info.count; ++i) {
                const oxv::EntryRecord& e = info.entries[i];
                sum += e.flags + e.name[0];
                // A record left blank where the walk stopped names nothing.
                if (e.method[0] != '\0') listed.push_back({e.name, (e.flags & oxv::kEntryFlagDirectory) != 0});
            }
            [[maybe_unused]] static volatile uint32_t sink;
            sink = sum;
            extract_entries(handle.get(), info, choose, path);
        }
    }

    // Without a usable directory the reader's model is the one recovered
    // from the local headers, as the listing above took it. Every name the
    // listing holds whole (its name field not cut to the record's) can be
    // placed.
    if (auto reader = oxv::zip::ArchiveReader::open_recovering(path.c_str())) {
        oxv::zip::LocalHeaderLayout layout;
        for (uint32_t i = 0; i < reader->entry_count() && reader->current_valid(); ++i) {
            const oxv::zip::Entry& entry = reader->current_entry();
            if (i < listed.size() && entry.name_length <= fuzz::kRecordLimit &&
                !oxv::zip::name_placeable(listed[i].first, listed[i].second))
                fuzz::fail("a listed name cannot be placed", std::to_string(i) + " '" + listed[i].first + "'");
            reader->check_local_header(layout);
            if (reader->go_to_next_entry() != 0) break;
        }
    }
    read_steps_agree(path, choose);
    }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        list_and_extract(data, size);
    } catch (const fuzz::Finding&) {
    }
    // Every input starts with no passwords known.
    oxv::release_password_cache();
    g_choose = nullptr;
    return 0;
}
