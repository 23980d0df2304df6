// The codes the reader's operations return (beside counts of bytes), and
// their statuses. Apart from the reader itself so that the archive model,
// which the reader is built on, reports in them without seeing the reader.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace oxv::zip {

// Result of every reader operation that does not return an object.
enum ReaderStatus : int32_t {
    kReaderOk = 0,
    kReaderIoError = -1,        // a seek failed or a field could not be read
    kReaderEndOfList = -100,    // no further or no current entry
    kReaderBadArgument = -102,  // no reader, no current entry, no open entry
    kReaderBadArchive = -103,   // a signature, count or header check failed
    kReaderNoMemory = -104,
    kReaderCrcMismatch = -105,
    kReaderDamagedData = -106,  // an entry's compressed data cannot be decoded
};

}  // namespace oxv::zip

namespace oxv {

// The status of what a reader operation returned: a reader code, a
// decoder's own failure code, or a count.
Status reader_status(int32_t code);

}  // namespace oxv
