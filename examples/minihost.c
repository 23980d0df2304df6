/* minihost: the smallest useful host of oxvzip.dll, in C against oxvzip.h
 * alone. It loads the plug-in, lists an archive, reads its first page into
 * memory step by step (checking the CRC as a viewer would), extracts one
 * entry to a file in one call, and answers the plug-in's password requests.
 *
 *   minihost PLUGIN.dll ARCHIVE OUTPUT-FILE [PASSWORD]
 *
 * Without PASSWORD an encrypted entry is cancelled (-9) rather than left to
 * the plug-in's own password dialog. Names and messages are printed as the
 * plug-in gives them, in the process's ANSI code page. Build (mingw-w64):
 *
 *   x86_64-w64-mingw32-gcc -std=c99 -I include examples/minihost.c -o minihost.exe
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oxvzip.h"

/* The exports this host uses, found by name. */
static struct {
    PFN_OXV_Init init;
    PFN_OXV_GetPlugInInfo get_plugin_info;
    PFN_OXV_GetError get_error;
    PFN_OXV_OpenArchive open_archive;
    PFN_OXV_CloseArchive close_archive;
    PFN_OXV_GetArchiveInfo get_archive_info;
    PFN_OXV_GetRecoveryInfo get_recovery_info; /* optional */
    PFN_OXV_FileDecodeStart decode_start;
    PFN_OXV_FileDecodeStep decode_step;
    PFN_OXV_FileDecodeStop decode_stop;
    PFN_OXV_FileDecode decode;
} oxv;

/* GetProcAddress's answer as a function pointer: through memcpy, since ISO C
 * has no cast between object and function pointers. */
static int find(HMODULE dll, const char* name, void* slot, size_t size) {
    FARPROC address = GetProcAddress(dll, name);
    if (address == NULL) return 0;
    memcpy(slot, &address, size);
    return 1;
}
#define FIND(dll, name, slot) find(dll, name, &(slot), sizeof(slot))

static int load(const char* path) {
    HMODULE dll = LoadLibraryA(path);
    if (dll == NULL) {
        printf("cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
        return 0;
    }
    FIND(dll, "OXV_GetRecoveryInfo", oxv.get_recovery_info); /* may stay null */
    return FIND(dll, "OXV_Init", oxv.init) && FIND(dll, "OXV_GetPlugInInfo", oxv.get_plugin_info) &&
           FIND(dll, "OXV_GetError", oxv.get_error) && FIND(dll, "OXV_OpenArchive", oxv.open_archive) &&
           FIND(dll, "OXV_CloseArchive", oxv.close_archive) &&
           FIND(dll, "OXV_GetArchiveInfo", oxv.get_archive_info) &&
           FIND(dll, "OXV_FileDecodeStart", oxv.decode_start) &&
           FIND(dll, "OXV_FileDecodeStep", oxv.decode_step) &&
           FIND(dll, "OXV_FileDecodeStop", oxv.decode_stop) && FIND(dll, "OXV_FileDecode", oxv.decode);
}

/* Prints a failed call with the plug-in's text for its code; returns 0. */
static int failed(const char* what, int32_t code) {
    char text[OXV_ERROR_TEXT_SIZE] = "";
    oxv.get_error(code, text);
    printf("%s: error %ld: %s\n", what, (long)code, text);
    return 0;
}

/* The host request callback. `user` is the open request's user value: here
 * the password given on the command line, or null. */
static int32_t answer_request(void* user, int32_t request, const char* text, int32_t size, char* buffer) {
    const char* password = (const char*)user;
    size_t length;
    if (request != OXV_REQUEST_ENTRY_PASSWORD) return -1; /* no password for new entries */
    printf("password requested for %s\n", text);
    if (password == NULL) return OXV_E_CANCELLED;
    /* The 40 bytes are the whole field: a password of 40 needs no terminator. */
    length = strlen(password);
    if (length > (size_t)size) length = (size_t)size;
    memset(buffer, 0, (size_t)size);
    memcpy(buffer, password, length);
    return 0;
}

/* CRC-32 as ZIP stores it, bit by bit: small pages only. */
static uint32_t crc32_of(const unsigned char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    size_t i;
    int bit;
    for (i = 0; i < size; ++i) {
        crc ^= data[i];
        for (bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* Reads one entry into memory through the steps, as a viewer fills a page
 * buffer: the buffer holds the record's size (at least one byte: an empty
 * entry needs a buffer too), and the entry is whole when the count reaches
 * the size. A step past the end would answer 0 with the count unchanged. */
static int read_page(OXV_Archive* archive, OXV_EntryRecord* entry) {
    OXV_DecodeRequest request;
    OXV_DecodeProgress progress;
    OXV_Decode* decode = NULL;
    unsigned char* page;
    int32_t r;
    if (entry->uncompressed_size == OXV_SIZE_CLAMPED) {
        printf("page: %s is 4 GiB or more\n", entry->name);
        return 0;
    }
    page = (unsigned char*)malloc(entry->uncompressed_size + 1u);
    if (page == NULL) return 0;
    memset(&request, 0, sizeof request);
    memset(&progress, 0, sizeof progress);
    request.output_buffer = page;
    r = oxv.decode_start(archive, &decode, entry, &request);
    if (r != OXV_OK) {
        free(page);
        return failed("page", r);
    }
    while (r == OXV_OK && progress.delivered < entry->uncompressed_size) r = oxv.decode_step(decode, &progress);
    /* The stop gives the CRC verdict (-2) once the entry came whole. */
    if (r == OXV_OK) r = oxv.decode_stop(decode);
    else oxv.decode_stop(decode);
    if (r == OXV_OK) {
        const uint32_t crc = crc32_of(page, progress.delivered);
        /* AE-2 entries store no CRC: their record's is 0 and the plug-in has
         * checked their authentication code instead. */
        printf("page: %s, %lu bytes, crc %08lX %s\n", entry->name, (unsigned long)progress.delivered,
               (unsigned long)crc, entry->crc32 == 0 || crc == entry->crc32 ? "ok" : "differs");
    }
    free(page);
    return r == OXV_OK ? 1 : failed("page", r);
}

int main(int argc, char** argv) {
    const OXV_PlugInInfo* info = NULL;
    OXV_OpenRequest open_request;
    OXV_Archive* archive = NULL;
    OXV_ArchiveInfo listing;
    OXV_RecoveryInfo recovery;
    OXV_EntryRecord* first_file = NULL;
    OXV_EntryRecord* last_file = NULL;
    OXV_DecodeRequest to_file;
    int32_t r, i;
    int ok = 1;

    if (argc < 4 || argc > 5) {
        printf("usage: minihost PLUGIN.dll ARCHIVE OUTPUT-FILE [PASSWORD]\n");
        return 2;
    }
    if (!load(argv[1])) return 1;
    oxv.init(NULL);
    /* The plug-in's own record: read it, never change or free it. */
    if ((r = oxv.get_plugin_info(&info)) != OXV_OK) {
        failed("info", r);
        return 1;
    }
    printf("plug-in: %s, %lu format(s), first 0x%08lX\n", info->description, (unsigned long)info->format_count,
           (unsigned long)info->formats[0].format_code);

    memset(&open_request, 0, sizeof open_request);
    open_request.flags = OXV_OPEN_CALLBACK_VALID;
    open_request.path = argv[2];
    open_request.callback = answer_request;
    open_request.user = argc == 5 ? argv[4] : NULL;
    if ((r = oxv.open_archive(&open_request, &archive)) != OXV_OK) {
        failed("open", r);
        return 1;
    }
    if ((r = oxv.get_archive_info(archive, &listing)) != OXV_OK) {
        failed("list", r);
        oxv.close_archive(archive);
        return 1;
    }
    if (oxv.get_recovery_info != NULL && oxv.get_recovery_info(archive, &recovery) == OXV_OK &&
        (recovery.flags & OXV_RECOVERED_FROM_LOCAL_HEADERS) != 0)
        printf("recovered: %llu bytes at the end hold no whole entry\n", (unsigned long long)recovery.unused_bytes);

    /* The records lie one after another and stay valid until the close. */
    printf("entries: %ld\n", (long)listing.count);
    for (i = 0; i < listing.count; ++i) {
        OXV_EntryRecord* e = &listing.entries[i];
        printf("%c%c %10lu %10lu %08lX %-6s %s\n", (e->flags & OXV_ENTRY_DIRECTORY) ? 'd' : '-',
               (e->flags & OXV_ENTRY_ENCRYPTED) ? 'e' : '-', (unsigned long)e->uncompressed_size,
               (unsigned long)e->compressed_size, (unsigned long)e->crc32, e->method, e->name);
        if ((e->flags & OXV_ENTRY_DIRECTORY) == 0) {
            if (first_file == NULL) first_file = e;
            last_file = e;
        }
    }

    if (first_file != NULL && !read_page(archive, first_file)) ok = 0;
    if (last_file != NULL) {
        memset(&to_file, 0, sizeof to_file);
        to_file.output_path = argv[3];
        r = oxv.decode(archive, last_file, &to_file);
        if (r == OXV_OK) printf("extracted: %s\n", last_file->name);
        else ok = failed("extract", r);
    }
    /* Every decode handle is stopped by now: the archive handle may go. */
    oxv.close_archive(archive);
    return ok ? 0 : 1;
}
