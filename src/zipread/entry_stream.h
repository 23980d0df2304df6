// The entry data stream: delivers the uncompressed bytes of a reader's
// current entry (stored, Deflate or Implode, also inside WinZip AES),
// deciphering encrypted data as it is read, and reports at the end whether
// the CRC-32 of everything delivered matches the central directory and, for
// an AES entry, whether its authentication code does.
#pragma once

#include <cstdint>

#include "zipread/archive_reader.h"
#include "zipread/traditional_cipher.h"

namespace oxv::zip {

// Compressed data is read in blocks of this size.
constexpr uint32_t kEntryBlockSize = 16384;

// Checks the local header and prepares the stream; closes a stream already
// open on the reader first. With `extents`, an entry whose data reaches
// another entry's local header or the central directory is refused as a
// damaged archive.
int32_t open_entry(ArchiveReader* reader, const EntryExtents* extents = nullptr);

// Places up to `count` (at most kEntryBlockSize) bytes in `buffer` and
// returns how many, or a negative reader status or zlib result.
int32_t read_entry(ArchiveReader* reader, unsigned char* buffer, uint32_t count,
                   DecryptionContext* context);

// 0, or kReaderCrcMismatch when the whole entry was delivered and its CRC
// differs (an AES entry: its authentication code, and for AE-1 its CRC).
int32_t close_entry(ArchiveReader* reader);

// Reads the 12-byte encryption header of an encrypted entry (an AES
// entry's salt and verification value) and runs the password loop. 0 on success, -1 for a wrong password, a cancel or an
// unreadable header; kReaderBadArchive when the password was accepted but
// the entry's Implode code trees are invalid.
int32_t check_encryption_header(ArchiveReader* reader, DecryptionContext& context, bool retry_allowed);

}  // namespace oxv::zip
