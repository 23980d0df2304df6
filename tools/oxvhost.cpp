// The reference host: a command-line program that loads the plug-in DLL by
// path and calls it exactly as a host application does, with the records laid
// out byte by byte from their documented offsets (it shares no headers with
// the plug-in). This file is its argument parsing; the rooms are in host/:
// records.h (the records' offsets), plugin (loading, listing), console
// (display text, progress), safe_path (where entries may be written),
// memory_sink (extraction into memory), and the read, update and dialog
// commands.
//
//   oxvhost [--dll PATH] [--utf8] info
//   oxvhost [--dll PATH] [--utf8] [--time] list ARCHIVE [--tsv]
//   oxvhost [--dll PATH] [--utf8] extract ARCHIVE [NAMES...] [-d DIR] [--password P] [--memory]
//   oxvhost [--dll PATH] [--utf8] test ARCHIVE [--password P]
//   oxvhost [--dll PATH] [--utf8] create ARCHIVE
//   oxvhost [--dll PATH] [--utf8] add ARCHIVE PATHS... [--level N] [--password P] [--aes]
//   oxvhost [--dll PATH] [--utf8] delete ARCHIVE NAMES...
//   oxvhost [--dll PATH] [--utf8] rename ARCHIVE OLD NEW [OLD NEW...]
//   oxvhost [--dll PATH] settings
//   oxvhost [--dll PATH] about
//   oxvhost [--dll PATH] help
//
// extract writes the entries (all, or those named, in the listing's form
// with backslashes or with slashes) below DIR (default: the current folder),
// never outside it. A path component that Windows keeps for a device (COM1,
// nul.txt) gets a '_' in front, and trailing dots and spaces each become '_';
// an entry whose path (compared without regard to case) an earlier entry's
// file or a folder of the run holds gets " (2)", " (3)", ... before its
// extension. Each such change is reported on stderr. With --password the
// plug-in asks the host for passwords and gets P; without, it shows its own
// password dialog. --memory extracts
// through memory and writes the file once the entry has come whole. test
// extracts every entry into memory and reports its CRC verdict. Memory
// holds a small entry whole, a larger one (or one that claims more than its
// data can give) a piece at a time. Both show a progress line on stderr for
// entries of 1 MiB or more.
//
// The progress lines and bars are drawn only when stderr is a console, at
// most about ten times a second and always in their final state.
//
// create writes an empty archive. add stores each path under its name as
// given (drive and leading separators dropped), a folder with everything
// below it, at level N (default 6), encrypted with P when given (with
// WinZip AES-256 under --aes, which sets bit 1 of the settings flags); an archive
// that does not exist yet is created first. delete and rename take names as
// listed (backslashes or slashes). The three print the plug-in's progress
// lines on stdout as they come and a progress bar on stderr.
//
// settings shows the compression settings dialog over the default add
// parameters and prints the record afterwards; about shows the About box.
// help opens the plug-in's help file and stays until its viewer is closed
// (exit status 1 when no viewer opened).
//
// Texts from the plug-in are in the process's ANSI code page; --utf8 converts
// them for a UTF-8 terminal, otherwise they are written as they come. Names
// from the archive are shown with '?' for every control character, and
// select their entries in that form too. --time writes the time spent in
// open, listing and close (printing left out) to stderr, so that the
// plug-in's own cost shows apart from process start.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/console.h"
#include "host/plugin.h"

using namespace oxvhost;

namespace {

std::string default_dll_path() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return dir + "oxvzip.dll";
}

int usage() {
    std::fprintf(stderr,
                 "usage: oxvhost [--dll PATH] [--utf8] info\n"
                 "       oxvhost [--dll PATH] [--utf8] [--time] list ARCHIVE [--tsv]\n"
                 "       oxvhost [--dll PATH] [--utf8] extract ARCHIVE [NAMES...] [-d DIR] [--password P] [--memory]\n"
                 "       oxvhost [--dll PATH] [--utf8] test ARCHIVE [--password P]\n"
                 "       oxvhost [--dll PATH] [--utf8] create ARCHIVE\n"
                 "       oxvhost [--dll PATH] [--utf8] add ARCHIVE PATHS... [--level N] [--password P] [--aes]\n"
                 "       oxvhost [--dll PATH] [--utf8] delete ARCHIVE NAMES...\n"
                 "       oxvhost [--dll PATH] [--utf8] rename ARCHIVE OLD NEW [OLD NEW...]\n"
                 "       oxvhost [--dll PATH] settings\n"
                 "       oxvhost [--dll PATH] about\n"
                 "       oxvhost [--dll PATH] help\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::string dll = default_dll_path();
    std::vector<std::string> args;
    bool tsv = false, to_memory = false, have_password = false, aes = false;
    int32_t level = 6;
    std::string dir, password;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dll" && i + 1 < argc) dll = argv[++i];
        else if (a == "-d" && i + 1 < argc) dir = argv[++i];
        else if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
            have_password = true;
        }
        else if (a == "--level" && i + 1 < argc) level = std::atoi(argv[++i]);
        else if (a == "--memory") to_memory = true;
        else if (a == "--aes") aes = true;
        else if (a == "--utf8") g_utf8 = true;
        else if (a == "--time") g_time = true;
        else if (a == "--tsv") tsv = true;
        else args.push_back(a);
    }
    if (args.empty()) return usage();

    PlugIn p;
    if (!load_plugin(dll, p)) return 1;
    int32_t r = p.init(nullptr);
    if (r != 0) {
        std::fprintf(stderr, "oxvhost: OXV_Init: result %d\n", r);
        return 1;
    }
    if (args[0] == "info" && args.size() == 1) return cmd_info(p);
    if (args[0] == "list" && args.size() == 2) return cmd_list(p, args[1].c_str(), tsv);
    const std::string* given = have_password ? &password : nullptr;
    if (args[0] == "extract" && args.size() >= 2)
        return cmd_extract(p, args[1], std::vector<std::string>(args.begin() + 2, args.end()), dir, given, to_memory);
    if (args[0] == "test" && args.size() == 2) return cmd_test(p, args[1], given);
    if (args[0] == "create" && args.size() == 2) return cmd_create(p, args[1]);
    if (args[0] == "add" && args.size() >= 3)
        return cmd_add(p, args[1], std::vector<std::string>(args.begin() + 2, args.end()), level, given, aes);
    if (args[0] == "delete" && args.size() >= 3)
        return cmd_delete(p, args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (args[0] == "rename" && args.size() >= 4)
        return cmd_rename(p, args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (args[0] == "settings" && args.size() == 1) return cmd_settings(p);
    if (args[0] == "about" && args.size() == 1) return cmd_about(p);
    if (args[0] == "help" && args.size() == 1) return cmd_help(p);
    return usage();
}
