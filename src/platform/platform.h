// The narrow interface to the operating system. Everything above this header
// is portable; one implementation exists for Win32 (the product) and one for
// POSIX (native builds for sanitizers, fuzzers and benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace oxv::platform {

// Seek origins, with the values of FILE_BEGIN, FILE_CURRENT and FILE_END.
enum class Origin : int { Begin = 0, Current = 1, End = 2 };

// An owned file handle. Positions and sizes are 32-bit: seeking takes a signed
// 32-bit distance, so positions at or beyond 2 GiB cannot be reached.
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
    static File create_always(const char* path);

    bool valid() const { return handle_ != kInvalid; }

    // One read or write call; returns the bytes transferred (0 on failure).
    uint32_t read(void* buffer, uint32_t size);
    uint32_t write(const void* buffer, uint32_t size);

    // True on success. The new position must lie in [0, 2^32 - 2].
    bool seek(int32_t distance, Origin origin);
    // The current position, or 0xFFFFFFFF when it cannot be had.
    uint32_t tell();
    // The file's size, false when it cannot be had.
    bool size(uint64_t& out);

    void close();

private:
    static constexpr intptr_t kInvalid = -1;
    explicit File(intptr_t handle) : handle_(handle) {}
    intptr_t handle_ = kInvalid;
};

// True when the path names an existing file or directory.
bool path_exists(const char* path);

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

}  // namespace oxv::platform
