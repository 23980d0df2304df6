#include "platform/string_ring.h"

#include "platform/platform.h"

namespace oxv::platform {

namespace {
constexpr int kRingSize = 4;
char g_ring[kRingSize][kRingBufferSize];
// The index advances before each load, so the first load uses buffer 1.
int g_ring_index = 0;
}  // namespace

const char* load_ring_string(StringId id) {
    g_ring_index = (g_ring_index + 1) % kRingSize;
    load_string(static_cast<unsigned>(id), g_ring[g_ring_index], kRingBufferSize);
    return g_ring[g_ring_index];
}

}  // namespace oxv::platform
