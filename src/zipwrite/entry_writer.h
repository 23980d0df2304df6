// One new entry's data: read from the source file, compressed with raw
// Deflate or stored, optionally enciphered with the traditional PKWARE
// cipher, written to the output after the entry's local header. The entry
// (zip::Entry) receives the final CRC and sizes; its local header is
// written again with them when the central directory is written.
//
// Failures show in the context: a source that cannot be opened raises the
// severity to 1 (after the line "cannot open file" is sent); a write that
// comes up short, a failed read, an entry that outgrows the 32-bit sizes,
// or data that would take the output past the archive size limit (checked
// before each write) raises it to 2; a stop by the host cuts the entry off
// the output at its start offset, clears its CRC and sizes, and leaves the
// severity at 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "zipread/entry.h"
#include "zipwrite/records.h"
#include "zipwrite/update_context.h"
#include "zipread/methods.h"

namespace oxv::zipwrite {

// A new entry as its local header goes out before its data: version 2.0, the
// encryption flag when there is a password (AES-256: version 5.1, method 99
// and room for the AES field behind the name), Deflate unless the level is 0
// (a directory's method becomes 0 when its slash is written), the source's
// DOS time, CRC and sizes 0, the AES field counted in its extra fields.
// `name_length` is the name field's, a directory's "/" included. A directory never gets the encryption flag: it has
// no data and so no encryption header, and readers that see the flag look
// for a header all the same and reject the entry.
zip::Entry new_entry(const UpdateContext& context, uint32_t name_length, bool directory,
                     const platform::LocalFileTime& time);

// The method a file's data is written with at `level` (0-9): stored at 0,
// Deflate above. The method table marks exactly these as written.
inline uint16_t written_method(int32_t level) {
    return static_cast<uint16_t>(level != 0 ? zip::kMethodDeflated : zip::kMethodStored);
}

// CRC-32 of the whole source, 0 when it cannot be opened. Needed before the
// data when encrypting: the encryption header carries the CRC's high bytes.
uint32_t file_crc(UpdateContext& context, const char* source_path);

// Sets the writer keys from the password and writes the 12-byte encryption
// header: ten random bytes, then bits 16-23 and 24-31 of the entry's CRC,
// all enciphered. For AES-256 (the context's choice) instead: a new salt and
// keys, and salt and verification value written; the data functions below
// then encipher with it and write the authentication code after the data.
// False (severity 2) when the random source or the cryptography fails or
// the write comes up short.
bool write_encryption_header(UpdateContext& context, const zip::Entry& entry, platform::File& out);

// Enciphers one byte with the writer keys, advancing them.
unsigned char encrypt_byte(UpdateContext& context, unsigned char plain);

// The entry's data, compressed at the context's level / stored as it is.
// The encryption header, when there is one, is written but not counted in
// the compressed size: the caller adds its 12 bytes for every encrypted
// file, an empty stored one included, since readers skip a header there too
// (for AES, salt, verification value and code: the context's
// encryption_overhead()).
void deflate_entry_data(UpdateContext& context, zip::Entry& entry, const char* source_path);
void store_entry_data(UpdateContext& context, zip::Entry& entry, const char* source_path);

class DeflateAhead;
// deflate_entry_data for source `index` of an add whose sources are read
// ahead and compressed on the pool: the same reports, lines, failures and
// stops; the data is that of deflate_chunk's chunks one after another (for
// a source of one chunk the same bytes as deflate_entry_data's).
void deflate_read_ahead(UpdateContext& context, zip::Entry& entry, DeflateAhead& ahead, size_t index,
                        const char* source_path);

}  // namespace oxv::zipwrite
