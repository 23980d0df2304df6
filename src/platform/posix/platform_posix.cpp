// POSIX implementation of the platform layer, for native builds. Multibyte
// text follows code page 936 (GBK), the code page the product is tested
// under; resource strings come from the same table as the .rc file.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <uninorm.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace oxv::platform {

namespace {
// The stand-in for the deletion Win32 carries out when a temporary file's
// last handle closes: the files create_temp made and keep() has not taken
// back, by descriptor. (A process that dies still leaves its file here;
// only the product hands that deletion to the system.)
std::mutex g_temps_lock;
std::unordered_map<int, std::string> g_temps;
std::atomic<size_t> g_temp_count{0};

// Removes `fd` from the temporary files; true when it was one, with its path.
bool forget_temp(int fd, std::string* path) {
    if (g_temp_count.load() == 0) return false;
    std::lock_guard<std::mutex> lock(g_temps_lock);
    const auto it = g_temps.find(fd);
    if (it == g_temps.end()) return false;
    if (path != nullptr) *path = std::move(it->second);
    g_temps.erase(it);
    --g_temp_count;
    return true;
}
}  // namespace

File File::open_read(const char* path, bool /*allow_writers*/) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return File();
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return File();
    }
    return File(fd);
}

// POSIX has no sharing modes: another process's handle never keeps a
// writer out.
File File::create_always(const char* path, bool* in_use) {
    if (in_use != nullptr) *in_use = false;
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return File();
    return File(fd);
}

File File::open_read_write(const char* path, bool* in_use) {
    if (in_use != nullptr) *in_use = false;
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return File();
    return File(fd);
}

File File::duplicate() const {
    if (!valid()) return File();
    const int fd = fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? File() : File(fd);
}

bool File::read_at(uint64_t position, void* buffer, uint32_t size, uint32_t& transferred) {
    transferred = 0;
    if (!valid() || !fault::read_allowed()) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (transferred < size) {
        ssize_t n = ::pread(static_cast<int>(handle_), out + transferred, size - transferred,
                            static_cast<off_t>(position + transferred));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        transferred += static_cast<uint32_t>(n);
    }
    return true;
}

bool File::read_part(void* buffer, uint32_t size, uint32_t& transferred) {
    transferred = 0;
    if (!valid() || !fault::read_allowed()) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    // ReadFile on a disk file returns everything up to the end in one call;
    // read(2) may return less, so loop until the request or the file ends.
    while (transferred < size) {
        ssize_t n = ::read(static_cast<int>(handle_), out + transferred, size - transferred);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        transferred += static_cast<uint32_t>(n);
    }
    return true;
}

uint32_t File::write(const void* buffer, uint32_t size) {
    if (!valid()) return 0;
    const uint32_t allowed = fault::write_allowance(size);
    uint32_t done = 0;
    auto* in = static_cast<const unsigned char*>(buffer);
    while (done < allowed) {
        ssize_t n = ::write(static_cast<int>(handle_), in + done, allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

bool File::seek(int32_t distance, Origin origin) {
    if (!valid()) return false;
    int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
    off_t base = 0;
    if (whence != SEEK_SET) {
        base = lseek(static_cast<int>(handle_), 0, whence);
        if (base < 0) return false;
    }
    // Same range as SetFilePointer without a high part.
    int64_t target = static_cast<int64_t>(base) + distance;
    if (target < 0 || target > 0xFFFFFFFEll) return false;
    return lseek(static_cast<int>(handle_), static_cast<off_t>(target), SEEK_SET) >= 0;
}

bool File::seek_to(uint64_t position) {
    if (!valid() || position > static_cast<uint64_t>(INT64_MAX)) return false;
    return lseek(static_cast<int>(handle_), static_cast<off_t>(position), SEEK_SET) >= 0;
}

uint32_t File::tell() {
    if (!valid()) return 0xFFFFFFFFu;
    off_t pos = lseek(static_cast<int>(handle_), 0, SEEK_CUR);
    if (pos < 0 || pos > 0xFFFFFFFEll) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(pos);
}

bool File::position(uint64_t& out) {
    if (!valid()) return false;
    const off_t pos = lseek(static_cast<int>(handle_), 0, SEEK_CUR);
    if (pos < 0) return false;
    out = static_cast<uint64_t>(pos);
    return true;
}

bool File::size(uint64_t& out) {
    struct stat st;
    if (!valid() || fstat(static_cast<int>(handle_), &st) != 0) return false;
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::truncate_here() {
    if (!valid()) return false;
    const off_t pos = lseek(static_cast<int>(handle_), 0, SEEK_CUR);
    return pos >= 0 && ftruncate(static_cast<int>(handle_), pos) == 0;
}

bool File::flush() { return valid() && fsync(static_cast<int>(handle_)) == 0; }

void File::close() {
    if (valid()) {
        std::string temp;
        if (forget_temp(static_cast<int>(handle_), &temp)) ::unlink(temp.c_str());
        ::close(static_cast<int>(handle_));
    }
    handle_ = kInvalid;
}

bool path_exists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0;
}

bool is_directory(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_identity(const char* path, FileIdentity& out) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return false;
    out.volume = static_cast<uint64_t>(st.st_dev);
    out.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool path_size(const char* path, uint64_t& out) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return false;
    // As the Windows runtime reports it: a directory has no size.
    out = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    return true;
}

bool last_write_time(const char* path, LocalFileTime& out) {
    out = LocalFileTime{};
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return false;
    std::tm local{};
    const time_t seconds = st.st_mtim.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) return false;
    // FILETIME counts 100 ns units from 1601-01-01; a local FILETIME is the
    // UTC one shifted by the zone's offset at that moment.
    constexpr int64_t kUnixEpochIn1601Seconds = 11644473600;
    const int64_t local_seconds = static_cast<int64_t>(seconds) + local.tm_gmtoff + kUnixEpochIn1601Seconds;
    if (local_seconds >= 0)
        out.filetime = static_cast<uint64_t>(local_seconds) * 10000000u +
                       static_cast<uint64_t>(st.st_mtim.tv_nsec / 100);
    // DOS packs years 1980 to 2107 with two-second resolution.
    const int year = local.tm_year + 1900;
    if (year >= 1980 && year <= 2107) {
        out.dos_date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
        out.dos_time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    }
    return true;
}

File File::create_temp(const std::string& folder, const char* prefix, std::string& path) {
    // O_EXCL makes the name ours alone; the lock held with the descriptor
    // stands for the sharing mode Win32 refuses other openers with.
    uint32_t number = 0;
    if (!random_bytes(&number, sizeof number)) number = static_cast<uint32_t>(getpid());
    for (unsigned i = 0; i < 0x10000; ++i, ++number) {
        std::string name = folder + temp_file_name(prefix, number);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            flock(fd, LOCK_EX | LOCK_NB);
            path = name;
            std::lock_guard<std::mutex> lock(g_temps_lock);
            g_temps[fd] = std::move(name);
            ++g_temp_count;
            return File(fd);
        }
        if (errno != EEXIST) return File();
    }
    return File();
}

bool File::keep() {
    if (!valid()) return false;
    forget_temp(static_cast<int>(handle_), nullptr);
    return true;
}

bool File::replace(const char* path, const char* to) { return valid() && replace_file(path, to); }

int remove_orphan_temp_files(const std::string& folder, const char* prefix) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!is_temp_file_name(entry->d_name, prefix)) continue;
        const std::string path = folder + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A live writer holds the lock.
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    closedir(dir);
    return removed;
}

bool free_space(const std::string& folder, uint64_t& out) {
    struct statvfs st;
    if (statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
    out = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

bool replace_file(const char* from, const char* to) {
    if (!fault::replace_allowed()) return false;
    if (::rename(from, to) != 0) return false;
    // The new name reaches the disk with the folder's own entry.
    std::string folder(to);
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
    return true;
}

bool delete_file(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool random_bytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = getrandom(out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int64_t local_mktime(std::tm* tm) { return static_cast<int64_t>(mktime(tm)); }

bool is_lead_byte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

namespace {
// One conversion between UTF-32 and code page 936 (GBK) per thread: an
// iconv descriptor keeps state and may not be shared.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // The bytes `in` converts to, at most `capacity`; -1 when it does not
    // convert whole.
    int convert(const char* in, size_t size, char* out, size_t capacity) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return -1;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* from = const_cast<char*>(in);
        char* to = out;
        size_t left = capacity;
        if (iconv(cd_, &from, &size, &to, &left) == static_cast<size_t>(-1) || size != 0) return -1;
        return static_cast<int>(capacity - left);
    }

private:
    iconv_t cd_;
};
}  // namespace

int ansi_from_code_point(uint32_t code_point, char out[4]) {
    thread_local Converter to_ansi("CP936", "UTF-32LE");
    const char in[4] = {static_cast<char>(code_point), static_cast<char>(code_point >> 8),
                        static_cast<char>(code_point >> 16), static_cast<char>(code_point >> 24)};
    const int n = to_ansi.convert(in, sizeof in, out, 4);
    return n < 0 ? 0 : n;
}

bool code_point_from_ansi(const char* bytes, int size, uint32_t& out) {
    thread_local Converter from_ansi("UTF-32LE", "CP936");
    unsigned char units[8];
    if (size <= 0 || from_ansi.convert(bytes, static_cast<size_t>(size), reinterpret_cast<char*>(units), sizeof units) != 4)
        return false;
    out = units[0] | (units[1] << 8) | (units[2] << 16) | (static_cast<uint32_t>(units[3]) << 24);
    return true;
}

bool compose_utf8(const unsigned char* utf8, size_t size, std::string& out) {
    out.clear();
    if (size == 0) return true;
    size_t length = 0;
    uint8_t* composed = u8_normalize(UNINORM_NFC, utf8, size, nullptr, &length);
    if (composed == nullptr) return false;
    try {
        out.assign(reinterpret_cast<const char*>(composed), length);
    } catch (...) {
        std::free(composed);
        return false;
    }
    std::free(composed);
    return true;
}

namespace {
struct StringEntry {
    unsigned id;
    const char* text;
};
#define OXV_STRING(id, text) {id, text},
constexpr StringEntry kStrings[] = {
#include "res/strings.inc"
};
#undef OXV_STRING
}  // namespace

// Native builds have no resources; the texts are the .rc's own (UTF-8 here).
int load_string(unsigned id, char* buffer, int size) {
    if (size <= 0) return 0;
    buffer[0] = '\0';
    for (const auto& entry : kStrings) {
        if (entry.id != id) continue;
        size_t len = std::strlen(entry.text);
        if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);
        std::memcpy(buffer, entry.text, len);
        buffer[len] = '\0';
        return static_cast<int>(len);
    }
    return 0;
}

void set_module_instance(void*) {}

void* module_instance() { return nullptr; }

namespace {
// Every block has a header in front of it: its last byte says where the
// block came from, and mapped blocks keep their mapping there too.
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kHeader = 64;
struct Mapping {
    void* start;
    size_t length;
};
}  // namespace

void* allocate_zeroed(size_t count, size_t size) {
    if (size != 0 && count > (SIZE_MAX - 4 * kHugePage) / size) return nullptr;
    const size_t bytes = count * size;
    if (bytes < kHugePage) {
        auto* p = static_cast<unsigned char*>(std::calloc(1, bytes + kHeader));
        if (p == nullptr) return nullptr;
        p[kHeader - 1] = 0;
        return p + kHeader;
    }
    // Fresh anonymous memory is zero. The array starts at a huge-page
    // boundary so that all of it can be backed by huge pages; the header
    // sits at the end of the page before.
    const size_t span = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    const size_t length = span + 2 * kHugePage;
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~(kHugePage - 1);
    auto* array = reinterpret_cast<unsigned char*>(aligned + kHugePage);
    madvise(array, span, MADV_HUGEPAGE);
    unsigned char* header = array - kHeader;
    const Mapping m{map, length};
    std::memcpy(header, &m, sizeof m);
    header[kHeader - 1] = 1;
    return array;
}

void free_zeroed(void* block) {
    if (block == nullptr) return;
    unsigned char* header = static_cast<unsigned char*>(block) - kHeader;
    if (header[kHeader - 1] == 1) {
        Mapping m;
        std::memcpy(&m, header, sizeof m);
        munmap(m.start, m.length);
    } else {
        std::free(header);
    }
}

void init_common_controls() {}

}  // namespace oxv::platform
