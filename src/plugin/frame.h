// Process-wide state of the plug-in frame: the initialised flag.
#pragma once

namespace oxv {

// Set by OXV_Init, never cleared. Every export but OXV_Init (and help)
// refuses to work before it.
bool is_initialised();

}  // namespace oxv
