// What the update engine's steps share while one archive is built: the
// files, the new entries (zip::Entry) and their names, the progress counts, the
// severity that becomes the engine result, and the one path (send_message)
// by which progress and message lines reach the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/string_ring.h"
#include "platform/status.h"
#include "zipread/entry.h"
#include "zipread/traditional_cipher.h"
#include "zipwrite/aes_encryptor.h"
#include "zipwrite/names.h"
#include "zipwrite/records.h"

namespace oxv::zipwrite {

// Severity levels, highest met so far; also the engine result.
enum Severity : int32_t {
    kSeverityNone = 0,
    kSeveritySourceNotOpened = 1,  // the file is skipped, and the level cleared again
    kSeverityWriteFailed = 2,      // also any other fault during the work
    kSeverityStopped = 3,          // the host's callback answered 0
};

// The status of an engine result (a severity).
Status engine_status(int32_t engine_result);

// Host progress callback: (user value, done, total, kind, text or null for
// a pure progress report) -> 0 to stop, anything else to go on.
using HostProgressCallback = int32_t (*)(void* user_value, uint32_t done, uint32_t total, int32_t kind,
                                         const char* text);
constexpr int32_t kProgressKind = 1;

// The engine's texts come from the one string ring.
using platform::load_ring_string;
using platform::StringId;

// Formats of the engine's own.
constexpr char kFormatEntryLine[] = "%s: %s ";  // verb, entry name; the line stays open
constexpr char kFormatSaved[] = "(%d%%)\r\n";   // space saved, closes the line
constexpr char kFormatEndLine[] = "\r\n";
constexpr char kFormatTextLine[] = "%s\r\n";

// Progress is counted in units of 64 KiB.
constexpr uint32_t kProgressUnit = 65536;

// The largest archive the engine writes: with ZIP64 records offsets and
// sizes are 64 bits wide; this bound (2^62, far beyond any disk) only keeps
// sums of positions and sizes from wrapping. Sources are held to it too.
constexpr uint64_t kMaxArchiveSize = uint64_t{1} << 62;

// The most entries an archive may have: as many as a listing can count for
// the host, whose count is a signed 32-bit value.
constexpr uint32_t kMaxEntries = 0x7FFFFFFF;

// The largest size of an entry whose local header has no ZIP64 field:
// 0xFFFFFFFF would send readers to one.
constexpr uint64_t kMaxClassicEntrySize = 0xFFFFFFFEu;

// The archive size limit in force: kMaxArchiveSize, unless a test has
// lowered it so that each place where it is checked can be reached with
// small files.
uint64_t archive_size_limit();
// For tests only: lowers the limit of archives built from now on; 0
// restores kMaxArchiveSize.
void set_archive_size_limit_for_testing(uint64_t limit);

// The classic entry size limit in force: kMaxClassicEntrySize, unless a
// test has lowered it so that an entry outgrowing its local header (a
// source that grows past 4 GiB while it is read) can be had with small
// files.
uint64_t classic_entry_size_limit();
// For tests only: lowers that limit for entries written from now on; 0
// restores kMaxClassicEntrySize.
void set_classic_entry_size_limit_for_testing(uint64_t limit);

// One per entry added, in the order of adding, handed back to the caller,
// who makes of it whatever record it shows: the new entry as its headers
// were written (sizes in 64 bits), and what the entry does not hold.
struct AddedEntry {
    std::string name;              // as given, before the separator rewriting
    uint64_t last_write_time = 0;  // the source's FILETIME in local time
    zip::Entry entry{};            // compressed size with the encryption header
};

// The progress total of an add: per source, its size in 64 KiB units plus
// one; a source whose size cannot be had counts 1.
uint32_t progress_total(const char* const* source_paths);

// True when every entry name fits the caller's records: at most
// `record_limit` bytes. (Stored names have 16-bit lengths; the records that
// show them to the host are the shorter bound.)
bool entry_names_fit(const char* const* entry_names, uint32_t record_limit);

class UpdateContext {
public:
    static constexpr int32_t kInitialCapacity = 100;

    // The lists are borrowed and must outlive the context. The progress
    // total is taken from the sources' sizes. A null callback is taken as one
    // that always lets the work go on.
    UpdateContext(platform::File& old_archive, platform::File& output, const char* const* source_paths,
                  const char* const* entry_names, const char* password, int32_t level,
                  HostProgressCallback callback, void* user_value);
    UpdateContext(const UpdateContext&) = delete;
    UpdateContext& operator=(const UpdateContext&) = delete;

    // The new entries (from index 0; the entries carried over are not
    // among them) and the added list grow together: an index at or beyond
    // the capacity doubles it as often as needed. A new entry's values are
    // its local header's as they become known; its central header is
    // encoded from it when the directory is written. Its `extra_length`
    // counts the extra fields both headers hold (all but the ZIP64 ones),
    // and its `saturated` tells which of its local header's fields hold
    // their marks: both sizes when that header has a ZIP64 field
    // (local_zip64, zip64_records.h).
    zip::Entry& new_entry(uint32_t index);
    AddedEntry& added_entry(uint32_t index);
    // The new entries' names and those extra fields, as their local headers
    // hold them: kept as each entry is counted, so that the directory is
    // written from memory.
    zip::EntryBytes& new_bytes() { return new_bytes_; }
    int32_t capacity() const { return capacity_; }

    // The added entries, at least one slot per source path; slots not
    // filled are empty. Leaves the context's table empty.
    std::vector<AddedEntry> take_added_entries();

    bool encrypting() const { return password != nullptr; }
    // With a password: whether new entries get WinZip AES-256 rather than
    // the traditional cipher.
    bool encrypting_aes() const { return encrypting() && aes; }
    // What encryption writes in front of an entry's data, and in all (the
    // AES code follows the data).
    uint32_t encryption_header_size() const {
        return !encrypting() ? 0 : aes ? AesEncryptor::kHeaderSize : zip::kEncryptionHeaderSize;
    }
    uint32_t encryption_overhead() const {
        return !encrypting() ? 0 : aes ? AesEncryptor::kOverhead : zip::kEncryptionHeaderSize;
    }

    void raise_severity(int32_t level) {
        if (level > severity) severity = level;
    }

    // True when output that ends at file position `end` stays within the
    // archive size limit; otherwise raises the severity to 2. Checked before
    // every write that lengthens the output, so that no position or size
    // that the headers cannot hold is ever written.
    bool output_fits(uint64_t end) {
        if (end <= size_limit) return true;
        raise_severity(kSeverityWriteFailed);
        return false;
    }

    // Formats a message line (at most 2047 characters; longer ones are cut)
    // and hands it with the current counts to the callback; a null format
    // sends a pure progress report. An answer of 0 sets the abort flag and
    // raises the severity to 3.
    void send_message(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void send_progress() { send_message(nullptr); }

    platform::File& old_archive;
    platform::File& output;
    platform::File source;             // the source being read; closed after each entry
    EndRecord end_record;              // the old archive's, as found in the output; zero when none
    const char* const* source_paths;
    const char* const* entry_names;
    const char* password;              // null: no encryption
    uint32_t entry_count = 0;          // entries in the output so far
    uint32_t first_new_entry = 0;      // entries carried over; new_entry holds the new ones from index 0
    uint64_t entry_start_offset = 0;   // output position of the current entry's local header
    // The largest size, compressed or not, the current entry may reach: its
    // local header has room for sizes beyond 32 bits or it has not.
    uint64_t entry_size_limit = kMaxClassicEntrySize;
    uint64_t size_limit = archive_size_limit();  // the output's largest size
    int32_t level;                     // 0: store; else the Deflate level
    uint32_t done_count = 0;           // 64 KiB units
    uint32_t total_count = 0;
    bool aborted = false;              // once set, stays set
    int32_t severity = kSeverityNone;
    int32_t added_count = 0;           // index of the next added entry
    uint32_t record_limit = 0;         // the longest name the caller's records hold
    zip::CipherKeys writer_keys;
    bool aes = false;                  // AES-256 instead of the traditional cipher
    AesEncryptor aes_writer;           // keyed anew for every AES entry
    HostProgressCallback callback;
    void* user_value;

private:
    void reserve(uint32_t index);

    int32_t capacity_ = 0;
    std::vector<zip::Entry> new_entries_;
    zip::EntryBytes new_bytes_;
    std::vector<AddedEntry> added_entries_;
};

}  // namespace oxv::zipwrite
