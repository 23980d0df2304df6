// The narrow interface to the operating system. Everything above this header
// is portable; one implementation exists for Win32 (the product) and one for
// POSIX (native builds for sanitizers, fuzzers and benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace oxv::platform {

// Seek origins, with the values of FILE_BEGIN, FILE_CURRENT and FILE_END.
enum class Origin : int { Begin = 0, Current = 1, End = 2 };

// An owned file handle. seek takes a signed 32-bit distance and reaches at
// most 4 GiB - 2; seek_to and read_at take any 64-bit position.
class File {
public:
    File() = default;
    ~File() { close(); }
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading. Other readers are allowed; with
    // allow_writers, so are writers.
    static File open_read(const char* path, bool allow_writers = false);
    // Creates a file for reading and writing, replacing an existing one;
    // others may read it meanwhile.
    static File create_always(const char* path, bool* in_use = nullptr);
    // Opens an existing file for reading and writing; others may read it
    // meanwhile, but no other writer can open it.
    static File open_read_write(const char* path, bool* in_use = nullptr);
    // For both: when the file cannot be had and `in_use` is given, it tells
    // whether that was because another handle holds the file open without
    // letting writers in (a sharing violation), as distinct from every
    // other failure. Only Win32 has such sharing rules.
    // Creates a new, empty file with a name of its own in `folder` (a path
    // ending in a separator; empty for the current folder): the first three
    // characters of `prefix`, a random number and a check number drawn from
    // it (temp_file_name), ".tmp". Its path goes to `path`; it is open for
    // reading and writing, others may read it but not open it otherwise
    // (that is how remove_orphan_temp_files tells a live writer). The file
    // is deleted when its last handle closes, and on Win32 also when the
    // process dies first (killed, crashed): the system carries the deletion
    // out, so a file whose writer is gone does not outlive it. keep() ends
    // that. Invalid when no such file can be created.
    static File create_temp(const std::string& folder, const char* prefix, std::string& path);

    bool valid() const { return handle_ != kInvalid; }

    // A second handle on the same open file (invalid on failure). Both share
    // the file position: users seek before every read.
    File duplicate() const;

    // One read or write call; returns the bytes transferred (0 on failure).
    uint32_t read(void* buffer, uint32_t size);
    // Reads at `position`, any 64-bit position, telling a failure (false)
    // from the end of the file (true, with fewer bytes than asked for,
    // possibly none); the file position afterwards is unspecified. Natively
    // one positional read, on Win32 a seek and a read (offset reads through
    // OVERLAPPED are slow under wine).
    bool read_at(uint64_t position, void* buffer, uint32_t size, uint32_t& transferred);
    uint32_t write(const void* buffer, uint32_t size);
    // A read that tells a failure (false) from the end of the file (true,
    // with fewer bytes than asked for, possibly none).
    bool read_part(void* buffer, uint32_t size, uint32_t& transferred);

    // True on success. The new position must lie in [0, 2^32 - 2].
    bool seek(int32_t distance, Origin origin);
    // Moves to an absolute position, also at or beyond 4 GiB.
    bool seek_to(uint64_t position);
    // The current position, or 0xFFFFFFFF when it cannot be had.
    uint32_t tell();
    // The current position in full, also at or beyond 4 GiB, where tell
    // cannot tell it (Win32 hands back its low 32 bits). False when it
    // cannot be had.
    bool position(uint64_t& out);
    // The file's size, false when it cannot be had.
    bool size(uint64_t& out);
    // Ends the file at the current position (SetEndOfFile).
    bool truncate_here();
    // Writes everything written so far through to the disk.
    bool flush();
    // Takes a file made by create_temp back from its deletion: it stays
    // when closed. False when the system refuses (the file then still goes).
    bool keep();
    // Puts this file (made by create_temp, at `path`, and kept) in the place
    // of the file `to` in one step, `to` replaced when it exists, and has
    // the change reach the disk before it returns; the file stays open
    // under its new name. On Win32 the rename goes through this handle, so
    // the writer holds the file until the moment it is the archive. Both
    // must lie on the same volume. False on failure, both files as they
    // were.
    bool replace(const char* path, const char* to);

    void close();

private:
    static constexpr intptr_t kInvalid = -1;
    explicit File(intptr_t handle) : handle_(handle) {}
    intptr_t handle_ = kInvalid;
};

// True when the path names an existing file or directory.
bool path_exists(const char* path);

// True when the path names an existing directory.
bool is_directory(const char* path);

// What makes a file the file it is, whatever the spelling of its path:
// the volume it lies on and its number on that volume (on Win32 the volume
// serial number and the file index, natively the device and the inode).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file or directory at `path`; false when it cannot be
// had. Needs no access to the file's contents, so a file that another
// program holds open without sharing has an identity too.
bool file_identity(const char* path, FileIdentity& out);

// The size of the file at `path` from its file status (0 for a directory);
// false when the status cannot be had.
bool path_size(const char* path, uint64_t& out);

// A file's last-write time in local time, both as a FILETIME (100 ns units
// since 1601) and as the DOS date and time that ZIP headers store.
struct LocalFileTime {
    uint64_t filetime = 0;
    uint16_t dos_date = 0;
    uint16_t dos_time = 0;
};
// False when the time cannot be had (`out` is then all zero). Directories
// have times too. A time that DOS cannot represent (before 1980) leaves the
// DOS fields zero.
bool last_write_time(const char* path, LocalFileTime& out);

// The name create_temp gives a file: the first three characters of
// `prefix`, the eight hexadecimal digits of `number` and eight of a check
// value that only this function draws from it, ".tmp". The check is the
// plug-in's mark on its own temporary files.
std::string temp_file_name(const char* prefix, uint32_t number);
// True when `name` (no folder) is such a name, its letters in either case.
bool is_temp_file_name(const std::string& name, const char* prefix);

// Deletes the files that create_temp made in `folder` with `prefix` and
// whose writer is gone: a name with the mark, that no process holds open
// (a live writer holds its file open, refusing other openers, until it has
// renamed it). What a writer leaves when it dies in the instant between
// keep() and replace(), or when the system could not carry its deletion
// out (a power cut), goes at the next update in that folder. Any other
// file stays. Returns how many went.
int remove_orphan_temp_files(const std::string& folder, const char* prefix);

// The bytes available to the caller on the volume that holds `folder`
// (empty: the current folder); false when the system cannot tell.
bool free_space(const std::string& folder, uint64_t& out);

// Puts the file `from` in the place of the file `to` in one step, `to`
// replaced when it exists, and has the change reach the disk before it
// returns. `to` is then either its old self or all of `from`, never
// missing. Both must lie on the same volume. False on failure, with both
// files as they were.
bool replace_file(const char* from, const char* to);

// Deletes a file; false when it cannot be deleted (or does not exist).
bool delete_file(const char* path);

// Fills the buffer from the system's cryptographic random source; false
// when the source fails.
bool random_bytes(void* buffer, size_t size);

// mktime of the C runtime on a broken-down local time; the daylight-saving
// flag of `tm` is honoured as given. Returns -1 when the time cannot be
// represented.
int64_t local_mktime(std::tm* tm);

// True when `byte` starts a double-byte character in the process's ANSI code
// page, so that the byte after it is never taken for a separator.
bool is_lead_byte(unsigned char byte);

// The same for all 256 byte values at once (the code page does not change
// while the process runs): entry i is non-zero for a lead byte.
const unsigned char* lead_byte_table();

// The bytes of one Unicode character (a code point, not a surrogate) in
// the process's ANSI code page, taken only when the code page holds exactly
// that character, never a best-fit look-alike: their count (1 or 2), or 0
// when the code page has no such character.
int ansi_from_code_point(uint32_t code_point, char out[4]);

// The Unicode character of one ANSI character (`size` bytes: a single byte,
// or a lead byte and its trail byte); false when the code page gives none.
bool code_point_from_ansi(const char* bytes, int size, uint32_t& out);

// The canonical composition (Unicode NFC) of `size` bytes of well-formed
// UTF-8, into `out` as UTF-8: a letter followed by its combining marks
// becomes the one precomposed character where Unicode has one. False when
// the system cannot compose the text (`out` is then unspecified).
bool compose_utf8(const unsigned char* utf8, size_t size, std::string& out);

// Loads string-table entry `id` into `buffer` (at most size - 1 bytes and a
// terminator), in the process's ANSI code page. Returns the length, 0 when
// the string does not exist (the buffer then holds an empty string).
int load_string(unsigned id, char* buffer, int size);

// The module whose resources load_string reads; kept by the entry point.
void set_module_instance(void* instance);
// That module (an HINSTANCE on Win32); null means the executable itself.
void* module_instance();

// Zero-filled memory for large arrays handed to the host (null when it
// cannot be had); released with free_zeroed. Where the system allows, large
// blocks come in huge pages, so that first touching them costs a few page
// faults instead of thousands.
void* allocate_zeroed(size_t count, size_t size);
void free_zeroed(void* block);

// Registers the common control classes (the trackbar of the settings dialog).
void init_common_controls();

// Fault injection for tests, in the manner of a test VFS: every File::write
// and every File::read / read_part is counted process-wide, and a plan can
// make the Nth write come up short (half the bytes reach the file) or the
// Nth read fail. Inert until a test sets a plan; counting is always on, so a
// test can run an operation once cleanly, take the counts, and then fault
// each call in turn.
struct FaultPlan {
    uint64_t short_write_at = 0;  // 1-based number of the write to cut short; 0: none
    uint64_t failed_read_at = 0;  // 1-based number of the read to fail; 0: none
    bool persist = false;         // every later write / read fails too (a full disk)
    bool fail_replace = false;    // replace_file fails, leaving both files alone
};
struct IoCounts {
    uint64_t writes = 0;
    uint64_t reads = 0;
};
// Arms a plan and restarts the counts from zero.
void set_fault_plan(const FaultPlan& plan);
// Disarms any plan and restarts the counts.
void clear_fault_plan();
IoCounts io_counts();

namespace fault {
// Called by the implementations: how many of `size` bytes this write may
// transfer, and whether this read may proceed.
uint32_t write_allowance(uint32_t size);
bool read_allowed();
bool replace_allowed();
}  // namespace fault

}  // namespace oxv::platform
