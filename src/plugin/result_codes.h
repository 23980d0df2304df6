// Result codes shared by every export: 0 success, negative failure.
#pragma once

#include <cstdint>

namespace oxv {

enum Result : int32_t {
    kOk = 0,
    kNoEntryCount = -1,         // the reader could not deliver the entry count
    kNotAnArchive = -2,         // not a readable ZIP archive (or a CRC mismatch)
    kBadArgument = -5,
    kWrongPassword = -6,
    kCancelled = -9,
    kNotInitialised = -10,
    kInternalError = -1000,
    kOutOfMemory = -1001,
    kFileSystemError = -1002,
    kArchiveAccessError = -1003,
    kCannotCreateArchive = -1004,
    kOutputInInputList = -1005,
    kCannotAccessInputs = -1006,
    kDiskFull = -1007,
    kUnused1008 = -1008,
    kCannotWriteOutput = -1009,
};

}  // namespace oxv
