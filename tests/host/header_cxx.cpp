// The public header as a C++ host compiles it, every warning an error
// (tests/CMakeLists.txt).
#include "oxvzip.h"

static_assert(sizeof(OXV_EntryRecord) == 368);
