// The entry data stream: delivers the uncompressed bytes of a reader's
// current entry, stored or of any method of the decoder table (decoders.h),
// also inside WinZip AES, deciphering encrypted data as it is read, and
// reports at the end whether the CRC-32 of everything delivered matches the
// central directory and, for an AES entry, whether its authentication code
// does.
#pragma once

#include <cstdint>

#include "zipread/archive_reader.h"
#include "zipread/traditional_cipher.h"

namespace oxv::zip {

class DecoderCache;

// Compressed data is read in blocks of this size.
constexpr uint32_t kEntryBlockSize = 16384;

// Checks the local header and prepares the stream; closes a stream already
// open on the reader first. With `extents`, an entry whose data reaches
// another entry's local header or the central directory is refused as a
// damaged archive. With `decoders` (which must outlive the stream), the
// method's decoder is taken from there and given back when the stream
// closes.
int32_t open_entry(ArchiveReader* reader, const EntryExtents* extents = nullptr,
                   DecoderCache* decoders = nullptr);

// Places up to `count` bytes (any count) in `buffer` and returns how many:
// fewer only where the entry ends, or where bytes placed by a fast path
// below run out. Negative: a reader status (kReaderDamagedData for data
// that cannot be decoded, kReaderIoError for a failed read).
int32_t read_entry(ArchiveReader* reader, unsigned char* buffer, uint32_t count,
                   DecryptionContext* context);

// Fast paths that change nothing a caller of read_entry sees. After either
// one, read_entry delivers the bytes already placed, in the same pieces, with
// the same CRC verdict; given the very address where the next byte was
// placed, it copies nothing and only counts the CRC-32.
//
// inflate_whole_entry: a Deflate entry, unencrypted and not yet read, whose
// declared size is at most `capacity` and whose compressed data is at most
// kWholeInputLimit, decoded in one call into out[0, declared size). True
// when it decoded to exactly the declared size. False (damaged data, a size
// that lies, a read that fails, no memory) leaves the stream as it was, so
// streaming then gives the result and the bytes of today; out may then hold
// anything beyond what streaming writes there.
constexpr uint32_t kWholeInputLimit = 64u << 20;
bool inflate_whole_entry(ArchiveReader* reader, unsigned char* out, uint32_t capacity);

// The declared size of an entry inflate_whole_entry would try (so that a
// buffer is made only for those), else 0.
uint64_t whole_inflate_size(ArchiveReader* reader);

// read_ahead: the next up to `count` bytes of a stored entry read in one
// call into `out` (and deciphered there: an AES entry once its password is
// checked, a traditional one with `context`, as read_entry would), when
// everything placed before has been delivered. Returns how many were
// placed, 0 when none (another method, nothing left, an encrypted entry
// not ready, a read that fails: streaming then meets the failure at the
// same step as before). A read delivers placed bytes only, so a count that
// is a multiple of the caller's reads keeps their sizes as they were.
uint32_t read_ahead(ArchiveReader* reader, unsigned char* out, uint32_t count,
                    DecryptionContext* context = nullptr);

// 0, or kReaderCrcMismatch when the whole entry was delivered and its CRC
// differs (an AES entry: its authentication code, and for AE-1 its CRC).
int32_t close_entry(ArchiveReader* reader);

// Reads the 12-byte encryption header of an encrypted entry (an AES
// entry's salt and verification value) and runs the password loop. 0 on success, -1 for a wrong password, a cancel or an
// unreadable header; kReaderBadArchive when the password was accepted but
// the entry's Implode code trees are invalid.
int32_t check_encryption_header(ArchiveReader* reader, DecryptionContext& context, bool retry_allowed);

}  // namespace oxv::zip
