// Process-wide state of the plug-in frame: the initialised flag.
#pragma once

#include <cstdint>

#include "plugin/result_codes.h"

namespace oxv {

// Set by OXV_Init, never cleared. Every export but OXV_Init (and help)
// refuses to work before it.
bool is_initialised();

// An export's answer: kNotInitialised before OXV_Init (`body` is not run),
// else the host's code for the status that `body` returns.
template <typename Body>
int32_t after_init(Body&& body) {
    return is_initialised() ? host_result(body()) : kNotInitialised;
}

}  // namespace oxv
