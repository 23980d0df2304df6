// The string table's texts by name, and the ring of buffers they are
// loaded into (one per thread). Every layer that shows or sends a text loads it here.
#pragma once

namespace oxv::platform {

// The entries of the string table (src/res/strings.inc).
enum class StringId : unsigned {
    kPlugInDescription = 1,
    kWrongPasswordText = 3,     // the Retry/Cancel question after a wrong password
    kWrongPasswordCaption = 4,
    kExceptionMessage = 5,      // every result code without a message of its own
    kOutOfMemoryMessage = 6,
    kFileSystemMessage = 7,
    kInternalErrorMessage = 8,
    kArchiveAccessMessage = 9,
    kCannotCreateArchiveMessage = 10,
    kOutputInInputListMessage = 11,
    kCannotAccessInputsMessage = 12,
    kVerbUpdate = 13,           // progress line of an entry already in the archive
    kVerbAdd = 14,              // progress line of a new entry
    kLevelDescription = 15,     // the settings dialog's method line, before the level
    kFormatDescription = 16,
    kFormatShortName = 17,
    kFormatShortName2 = 18,
    kCannotOpenSource = 19,     // a format with the source path
    kUpdatingArchive = 20,
    kDiskFullMessage = 21,
    kCreatingTemporary = 22,
    kCannotWriteOutputMessage = 23,
    kEncryptionGroup = 24,      // the settings dialog's encryption choice
    kEncryptionTraditional = 25,
    kEncryptionAes = 26,
    kSourceChanged = 27,        // a format with the source path: a file that changed size while read
    kArchiveInUseMessage = 28,  // -1004 when another handle holds the archive open
    kNameNamesNoEntry = 29,     // a format with the entry name: no entry can be stored under it
    kFileAndFolderOnOnePath = 30,  // a format with the entry name: a file and a folder would share a path
};

// The longest text a ring buffer holds, with its terminator.
inline constexpr int kRingBufferSize = 256;

// Loads a text into the next of four rotating buffers and returns it: four
// loaded texts are valid at once, and a text is overwritten by the fourth
// load after it on the same thread (a caller copies it out when it must live
// longer). Each thread has a ring of its own, so loads on other threads
// leave it alone; a text is gone when its thread ends.
const char* load_ring_string(StringId id);

}  // namespace oxv::platform
