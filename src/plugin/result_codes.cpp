#include "plugin/result_codes.h"

#include <atomic>

namespace oxv {

namespace {

// Whether the last -1004 given to the host was an archive in use.
std::atomic<bool> g_last_cannot_create_in_use{false};

int32_t host_code(Status status) {
    switch (status) {
        case Status::kOk: return kOk;
        case Status::kBadArgument: return kBadArgument;
        case Status::kEntryCountUnknown: return kNoEntryCount;
        case Status::kNotAnArchive:
        case Status::kCrcMismatch: return kNotAnArchive;
        case Status::kWrongPassword: return kWrongPassword;
        case Status::kCancelled: return kCancelled;
        case Status::kEndOfList:
        case Status::kReadFailed:
        case Status::kDamagedData:
        case Status::kReaderOutOfMemory:
        case Status::kArchiveUnreadable: return kInternalError;
        case Status::kOutOfMemory: return kOutOfMemory;
        case Status::kDamagedArchive:
        case Status::kEntryHeaderUnread:
        case Status::kArchiveInaccessible:
        case Status::kTooManyEntries:
        case Status::kUpdateFailed:
        case Status::kCannotReplaceArchive:
        case Status::kRecoveredArchive: return kArchiveAccessError;
        case Status::kCannotCreateArchive:
        case Status::kCannotOpenForUpdate:
        case Status::kArchiveInUse:
        case Status::kSourceNotOpened: return kCannotCreateArchive;
        case Status::kOutputInInputList: return kOutputInInputList;
        case Status::kDiskFull: return kDiskFull;
        case Status::kOutputFailed:
        case Status::kTruncatedData: return kCannotWriteOutput;
    }
    return kInternalError;
}

}  // namespace

int32_t host_result(Status status) {
    const int32_t code = host_code(status);
    if (code == kCannotCreateArchive) g_last_cannot_create_in_use = status == Status::kArchiveInUse;
    return code;
}

bool last_cannot_create_was_in_use() { return g_last_cannot_create_in_use; }

}  // namespace oxv
