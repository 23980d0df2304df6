#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace oxv::platform {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

const unsigned char* lead_byte_table() {
    static const auto table = [] {
        struct Table {
            unsigned char lead[256];
        } t{};
        for (int b = 0; b < 256; ++b) t.lead[b] = is_lead_byte(static_cast<unsigned char>(b)) ? 1 : 0;
        return t;
    }();
    return table.lead;
}

namespace {
// The check value of a temporary file's number: a 32-bit mix (the
// finaliser of MurmurHash3) of the number and a constant of the plug-in's
// own, so that a name with the right check does not come about by chance.
uint32_t temp_check(uint32_t number) {
    uint32_t h = number ^ 0x6F78767Au;  // "oxvz"
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

constexpr size_t kPrefixChars = 3;
constexpr size_t kDigits = 16;
constexpr char kTempExtension[] = ".tmp";

bool parse_hex(const std::string& text, size_t at, size_t count, uint32_t& out) {
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return false;
        out = (out << 4) | static_cast<uint32_t>(v);
    }
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string temp_file_name(const char* prefix, uint32_t number) {
    char digits[kDigits + 1];
    std::snprintf(digits, sizeof digits, "%08X%08X", number, temp_check(number));
    return std::string(prefix, strnlen(prefix, kPrefixChars)) + digits + kTempExtension;
}

bool is_temp_file_name(const std::string& name, const char* prefix) {
    const size_t head = strnlen(prefix, kPrefixChars);
    const size_t tail = sizeof kTempExtension - 1;
    if (name.size() != head + kDigits + tail) return false;
    for (size_t i = 0; i < head; ++i)
        if (lower(name[i]) != lower(prefix[i])) return false;
    for (size_t i = 0; i < tail; ++i)
        if (lower(name[head + kDigits + i]) != kTempExtension[i]) return false;
    uint32_t number = 0, check = 0;
    return parse_hex(name, head, 8, number) && parse_hex(name, head + 8, 8, check) && check == temp_check(number);
}

uint32_t File::read(void* buffer, uint32_t size) {
    uint32_t transferred = 0;
    return read_part(buffer, size, transferred) ? transferred : 0;
}

namespace {
// One plan for the process. Atomics keep the counts exact even if some
// future caller does I/O from more than one thread.
struct FaultState {
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> short_write_at{0};
    std::atomic<uint64_t> failed_read_at{0};
    std::atomic<bool> persist{false};
    std::atomic<bool> fail_replace{false};
};
FaultState g_faults;

bool hits(uint64_t number, uint64_t target) {
    return target != 0 && (number == target || (number > target && g_faults.persist.load()));
}
}  // namespace

void set_fault_plan(const FaultPlan& plan) {
    g_faults.short_write_at = plan.short_write_at;
    g_faults.failed_read_at = plan.failed_read_at;
    g_faults.persist = plan.persist;
    g_faults.fail_replace = plan.fail_replace;
    g_faults.writes = 0;
    g_faults.reads = 0;
}

void clear_fault_plan() { set_fault_plan(FaultPlan{}); }

IoCounts io_counts() { return IoCounts{g_faults.writes.load(), g_faults.reads.load()}; }

namespace fault {

uint32_t write_allowance(uint32_t size) {
    const uint64_t number = ++g_faults.writes;
    if (!hits(number, g_faults.short_write_at.load())) return size;
    // Short, as a full disk makes it: part of the data reaches the file.
    return size / 2;
}

bool read_allowed() {
    const uint64_t number = ++g_faults.reads;
    return !hits(number, g_faults.failed_read_at.load());
}

bool replace_allowed() { return !g_faults.fail_replace.load(); }

}  // namespace fault

}  // namespace oxv::platform
