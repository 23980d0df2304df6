// Process-wide state of the plug-in frame: the initialised flag and the
// resource string ring.
#pragma once

namespace oxv {

// Set by OXV_Init, never cleared. Every export but OXV_Init (and help)
// refuses to work before it.
bool is_initialised();

// Loads a string-table text into the next of four rotating 256-byte buffers
// and returns it; a text stays valid until the fourth load after it.
const char* load_ring_string(unsigned id);

}  // namespace oxv
