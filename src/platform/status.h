// What an operation came to, named by its reason: the one vocabulary in
// which the reader, the update engine and the plug-in's handles report to
// each other. It lives in the lowest layer so that every layer sees it: a
// fault keeps its reason from the place it starts to the export, and only
// the exports turn a status into a host result code, in one table
// (plugin/result_codes.h), so several statuses may well reach the host as
// one code.
#pragma once

#include <cstdint>

namespace oxv {

enum class Status : int32_t {
    kOk,
    kBadArgument,         // a null or unusable handle, record or request

    // Reading an archive.
    kEndOfList,           // no further or no current entry
    kReadFailed,          // a seek or a read of the archive failed
    kDamagedArchive,      // a signature, count, header or extent check failed
    kEntryHeaderUnread,   // an entry's local header could not be read
    kDamagedData,         // compressed data that does not decode
    kCrcMismatch,         // an entry read whole whose CRC-32 (AES: authentication code) differs
    kReaderOutOfMemory,   // the reader or a decoder ran out of memory
    kArchiveUnreadable,   // the archive could not be opened (again) for reading
    kArchiveInaccessible, // held by another program, or otherwise not to be opened at all
    kNotAnArchive,        // neither a ZIP archive nor an empty one
    kEntryCountUnknown,   // no reader to count with, or more entries than a listing counts
    kWrongPassword,       // no password was accepted (or none was given)

    // Extracting.
    kOutputFailed,        // the output file could not be created or written
    kTruncatedData,       // the entry's data ended before its stated size

    // Updating.
    kCannotCreateArchive, // a new archive file could not be created or written
    kCannotOpenForUpdate, // the archive or its temporary file could not be opened
    kArchiveInUse,        // another handle (this process's or another's) holds the archive open and keeps writers out
    kOutputInInputList,   // the archive is among the files to add
    kDiskFull,            // too little free space for the temporary file
    kTooManyEntries,      // more new entries than an archive may hold
    kSourceNotOpened,     // a file to add could not be opened
    kUpdateFailed,        // the engine met a failed read or write, or a limit
    kCannotReplaceArchive,// the finished temporary file could not take the archive's place
    kRecoveredArchive,    // listed from its local headers: what its lost directory held is unknown, so it is not rewritten

    kOutOfMemory,
    kCancelled,           // the host's callback asked to stop
};

}  // namespace oxv
