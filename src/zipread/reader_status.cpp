/*
 * Maps a reader result to one status, giving each listed failure code its own and judging the rest
 * by sign.
 */
#include "zipread/reader_status.h"

namespace oxv {

Status reader_status(int32_t code) {
    switch (code) {
        case zip::kReaderIoError: return Status::kReadFailed;
        case zip::kReaderEndOfList: return Status::kEndOfList;
        case zip::kReaderBadArgument: return Status::kBadArgument;
        case zip::kReaderBadArchive: return Status::kDamagedArchive;
        case zip::kReaderNoMemory: return Status::kReaderOutOfMemory;
        case zip::kReaderCrcMismatch: return Status::kCrcMismatch;
        case zip::kReaderDamagedData: return Status::kDamagedData;
        // Zero and positive counts are success; an unlisted negative such as -3 becomes damaged
        // data.
        default: return code < 0 ? Status::kDamagedData : Status::kOk;
    }
}

}  // namespace oxv
