#include "platform/platform.h"

#include <atomic>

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
