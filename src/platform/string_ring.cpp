#include "platform/string_ring.h"

#include "platform/platform.h"

namespace oxv::platform {

namespace {
constexpr int kRingSize = 4;
// One ring per thread: a text loaded on one thread is never overwritten by
// loads on another, so extractions and updates on different threads each
// keep their four texts.
thread_local char t_ring[kRingSize][kRingBufferSize];
// The index advances before each load, so the first load uses buffer 1.
thread_local int t_ring_index = 0;
}  // namespace

const char* load_ring_string(StringId id) {
    t_ring_index = (t_ring_index + 1) % kRingSize;
    load_string(static_cast<unsigned>(id), t_ring[t_ring_index], kRingBufferSize);
    return t_ring[t_ring_index];
}

}  // namespace oxv::platform
