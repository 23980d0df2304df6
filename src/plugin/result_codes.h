// Result codes shared by every export: 0 success, negative failure. Their
// names and values are the host's; inside, the plug-in speaks Status
// (zipread/status.h), and host_result is the one place where a status
// becomes one of these codes.
#pragma once

#include <cstdint>

#include "zipread/status.h"

namespace oxv {

enum Result : int32_t {
    kOk = 0,
    kNoEntryCount = -1,         // the reader could not deliver the entry count
    kNotAnArchive = -2,         // also an entry whose CRC-32 differs
    kBadArgument = -5,
    kWrongPassword = -6,
    kCancelled = -9,
    kNotInitialised = -10,
    kInternalError = -1000,     // also an archive that cannot be read, or data that does not decode
    kOutOfMemory = -1001,
    kFileSystemError = -1002,
    kArchiveAccessError = -1003,  // also a damaged archive, or an update that failed
    kCannotCreateArchive = -1004,
    kOutputInInputList = -1005,
    kCannotAccessInputs = -1006,
    kDiskFull = -1007,
    kUnused1008 = -1008,
    kCannotWriteOutput = -1009,   // also data that ends before its stated size
};

// The code the host is given for a status.
int32_t host_result(Status status);

}  // namespace oxv
