/*
 * Folds the plug-in's statuses into the host's fewer codes, so statuses that share a code can't be
 * told apart afterwards.
 */
#include "plugin/result_codes.h"

namespace oxv {

int32_t host_result(Status status) {
    // Without a default label, compilers that warn about unhandled enumerators can report a Status
    // that has no case.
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
        case Status::kArchiveInaccessible:
        case Status::kTooManyEntries:
        case Status::kUpdateFailed:
        case Status::kCannotReplaceArchive:
        case Status::kRecoveredArchive: return kArchiveAccessError;
        case Status::kCannotCreateArchive:
        case Status::kCannotOpenForUpdate:
        // A delete that can't open the archive ends here as -1004, while a rename reports
        // kArchiveInaccessible and so gives -1003.
        case Status::kSourceNotOpened: return kCannotCreateArchive;
        case Status::kOutputInInputList: return kOutputInInputList;
        case Status::kDiskFull: return kDiskFull;
        case Status::kOutputFailed:
        case Status::kTruncatedData: return kCannotWriteOutput;
    }
    // Reached only by a value that matches no case; the host gets -1000.
    return kInternalError;
}

}  // namespace oxv
