// Result codes shared by every export: 0 success, negative failure. Their
// names and values are the host's; inside, the plug-in speaks Status
// (zipread/status.h), and host_result is the one place where a status
// becomes one of these codes.
#pragma once

#include <cstdint>

#include "platform/status.h"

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

// The code the host is given for a status, noting what OXV_GetError says
// for it.
int32_t host_result(Status status);

// -1004 stands for two failures a host's user acts on differently: the
// archive cannot be created or opened for writing at all (a write-protected
// disk, an invalid name), or it is in use (another handle holds it open).
// Hosts know the code and take its text from OXV_GetError, so the code stays
// and the text follows the cause: true when the last -1004 returned was an
// archive in use.
bool last_cannot_create_was_in_use();

}  // namespace oxv
