// Where an entry may be written: entry names come from the archive, which
// anyone may have made, so a name is turned into a path that stays below the
// output folder, opens no device, loses nothing to Windows' trimming of
// trailing dots and spaces, and is not another entry's file. Names and paths
// are in the ANSI code page, which may be double-byte (a trail byte can be
// '\\').
#pragma once

#include <map>
#include <set>
#include <string>

namespace oxvhost {

// The entry name as a relative path below the output folder, with '\'
// separators: drive letters, leading separators and "." and ".."
// components are dropped, so nothing lands outside it.
std::string safe_relative(const std::string& name);

// Whether an entry can be written below the output folder at
// safe_relative(name) = `relative`: something of its name is left there,
// and a file's path does not end in a separator (no file system gives a
// file such a name). An entry that cannot is not written, and counts as
// failed: it is not passed over as if it had been written.
bool can_place(const std::string& relative, bool folder);

// A path component that Windows keeps for a device (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, also with the digits ¹ ² ³), in any case and with
// any extension.
bool is_device_name(const std::string& component);

// A relative path as a Windows file can have it, component by component: a
// device name gets a '_' in front, and trailing dots and spaces each become
// '_'.
std::string windows_path(const std::string& relative);

// A path as the file system compares it: without regard to case.
std::wstring folded(const std::string& path);

// The folder part of a path ("" for a bare name).
std::string folder_of(const std::string& path);

// Whether the last character of a path is '\\' or '/' (never the trail
// byte of a double-byte character).
bool ends_with_separator(const std::string& path);

// `path` with " (n)" before the extension of its last component: the part
// from its last dot, when that dot is neither the component's first
// character nor its last ("a.tar.gz" -> "a.tar (2).gz", ".profile" ->
// ".profile (2)", "README" -> "README (2)"), as Windows names a second copy.
std::string numbered(const std::string& path, unsigned n);

// The output paths of one extraction, handed out in the entries' order, so
// that no two entries are written to one file. The folders on the way to
// every entry, and the folder entries themselves, are known first and are
// never files; a file entry whose path (compared without regard to case) an
// earlier file or any of those folders holds gets the first free numbered()
// form instead.
class OutputPaths {
public:
    // Before any file is claimed: a folder that this extraction makes.
    void add_folder(const std::string& relative);
    // The path a file entry is written to: `relative` or a numbered form.
    std::string claim_file(const std::string& relative);

private:
    bool taken(const std::wstring& key) const { return folders_.count(key) != 0 || files_.count(key) != 0; }
    std::set<std::wstring> folders_;
    std::set<std::wstring> files_;
    // The last number handed out for a path, where the search goes on.
    std::map<std::wstring, unsigned> last_number_;
};

}  // namespace oxvhost
