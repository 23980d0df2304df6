// Black-box tests of the plug-in DLL: loaded with LoadLibraryA, every
// function found by its exact export name, every record read and written by
// byte offset, as a host does. Runs under code page 936 (GBK).
#include <windows.h>

#include <gtest/gtest.h>

#include "host/gbk.h"
#include "host/dll_test_main.h"
#include "host/plugin_exports.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/zip_builder.h"

namespace {

using oxv::test::dll;
using oxv::test::g_dll_path;

using oxv::test::ptr;
using oxv::test::u32;
using oxv::test::u64;

// A UTF-16 text in code page 936, the bytes a GBK host sees.
using oxv::test::gbk;

std::string utf8_to_gbk(const char* utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), n);
    return gbk(wide.c_str());
}

std::string error_text(int32_t code) {
    char buf[256] = {};
    EXPECT_EQ(dll().get_error(code, buf), 0);
    return buf;
}

// Writes a file through the ANSI API, so a GBK path reaches the file system
// as a host's would.
std::string write_ansi_file(const std::string& name, const std::string& bytes) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string path = std::string(dir) + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD done = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(h);
    return path;
}

// Opens an archive with an open request laid out by hand.
int32_t open_archive(const std::string& path, void** handle) {
    unsigned char request[32] = {};
    const char* p = path.c_str();
    std::memcpy(request + 8, &p, 8);
    return dll().open_archive(request, handle);
}

// Declared first, so it runs before any test calls OXV_Init.
TEST(Dll, EverythingButInitRefusesBeforeInit) {
    ASSERT_NE(dll().module, nullptr) << g_dll_path;
    ASSERT_TRUE(dll().init && dll().get_plugin_info && dll().get_error && dll().open_archive &&
                dll().close_archive && dll().get_archive_info && dll().decode_start && dll().decode_step &&
                dll().decode_stop && dll().decode);
    void* out = reinterpret_cast<void*>(0x1234);
    char text[8] = "unset";
    unsigned char info[16] = {};
    EXPECT_EQ(dll().get_plugin_info(&out), -10);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(dll().get_error(-1003, text), -10);
    EXPECT_STREQ(text, "unset");
    EXPECT_EQ(dll().open_archive(nullptr, &out), -10);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(dll().close_archive(nullptr), -10);
    EXPECT_EQ(dll().get_archive_info(nullptr, info), -10);
    EXPECT_EQ(dll().decode_start(nullptr, &out, nullptr, nullptr), -10);
    EXPECT_EQ(dll().decode_step(nullptr, nullptr), -10);
    EXPECT_EQ(dll().decode_stop(nullptr), -10);
    EXPECT_EQ(dll().decode(nullptr, nullptr, nullptr), -10);
    ASSERT_EQ(dll().init(nullptr), 0);
}

TEST(Dll, InformationRecordsAsTheHostReadsThem) {
    ASSERT_EQ(dll().init(nullptr), 0);
    const unsigned char* info = nullptr;
    ASSERT_EQ(dll().get_plugin_info(&info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(u32(info, 0), 0u);
    EXPECT_EQ(u32(info, 4), 100u);
    // "ZIP 编码器/解码器" in GBK, typed out byte by byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info + 8)),
              "ZIP \xB1\xE0\xC2\xEB\xC6\xF7/\xBD\xE2\xC2\xEB\xC6\xF7");
    EXPECT_EQ(u32(info, 48), 0u);
    EXPECT_EQ(u32(info, 52), 1u);

    const unsigned char* f = ptr(info, 56);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(u32(f, 0), 31u);
    EXPECT_EQ(std::memcmp(f + 4, "ZIP\0", 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 8)), gbk(L"ZIP 存档文件"));
    EXPECT_EQ(std::memcmp(f + 48, "ZIP\0", 4), 0);
    EXPECT_EQ(std::memcmp(ptr(f, 56), "ZIP\0CBZ\0\0", 9), 0);
    EXPECT_EQ(std::memcmp(f + 64, "ZIP\0", 4), 0);
    EXPECT_EQ(u64(f, 72), 46080u);
    EXPECT_STREQ(reinterpret_cast<const char*>(ptr(f, 80)), "application/zip");

    const unsigned char* again = nullptr;
    ASSERT_EQ(dll().get_plugin_info(&again), 0);
    EXPECT_EQ(again, info);
}

TEST(Dll, StringTableIsChineseInTheAnsiCodePage) {
    ASSERT_EQ(GetACP(), 936u) << "tests must run with code page 936";
    struct Text {
        unsigned id;
        const char* utf8;
    };
#define OXV_STRING(id, text) {id, text},
    const Text texts[] = {
#include "res/strings.inc"
    };
#undef OXV_STRING
    // With the settings dialog's encryption choice, the changed-source line,
    // the archive in use and the two lines of a file skipped for its name.
    ASSERT_EQ(std::size(texts), 29u);
    for (const Text& t : texts) {
        char buf[256] = {};
        int n = LoadStringA(dll().module, t.id, buf, sizeof buf);
        EXPECT_GT(n, 0) << t.id;
        EXPECT_EQ(std::string(buf), utf8_to_gbk(t.utf8)) << t.id;
    }
    // The resources are Chinese (PRC).
    EXPECT_NE(FindResourceExA(dll().module, MAKEINTRESOURCEA(6) /* RT_STRING */, MAKEINTRESOURCEA(1),
                              MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)),
              nullptr);
}

TEST(Dll, ErrorTexts) {
    ASSERT_EQ(dll().init(nullptr), 0);
    EXPECT_EQ(error_text(-1003), gbk(L"存取zip 文件时发生错误"));
    EXPECT_EQ(error_text(-1004), gbk(L"不能建立存档文件:\r\n不能存取盘片，可能写保护或文件名无效。"));
    EXPECT_EQ(error_text(-1009), gbk(L"写入被提取的文件时发生错误。"));
    // 0, the small codes and every code without a text of its own give the
    // generic text ("an exception occurred").
    for (int32_t code : {0, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -1008, -1010, 1})
        EXPECT_EQ(error_text(code), gbk(L"发生异常。")) << code;
    EXPECT_EQ(dll().get_error(-1, nullptr), -5);
}

TEST(Dll, ListsAnArchiveWithGbkNames) {
    ASSERT_EQ(dll().init(nullptr), 0);
    using oxv::test::EntryPlan;
    oxv::test::ArchivePlan plan;
    plan.leading = "SFX stub ";
    // 乗 (81 5C) followed by a slash: the 0x5C is a trail byte, not a separator.
    plan.entries = {
        EntryPlan{.name = "\x81\x5C/", .dos_time = oxv::test::dos_time(2024, 2, 29, 23, 59, 58),
                  .external_attributes = 0x10},
        EntryPlan{.name = "\x81\x5C/\xD5\x5C\\\\01.jpg", .data = std::string(4096, 'p'), .flags = 1 | 2,
                  .dos_time = oxv::test::dos_time(1980, 1, 1, 0, 0, 0), .deflate = true},
    };
    const std::string path = write_ansi_file("\x81\x5C-archive.cbz", oxv::test::build_zip(plan));
    void* handle = nullptr;
    ASSERT_EQ(open_archive(path, &handle), 0);
    unsigned char info[16];
    std::memset(info, 0xCC, sizeof info);
    ASSERT_EQ(dll().get_archive_info(handle, info), 0);
    EXPECT_EQ(u32(info, 0), 0u);
    ASSERT_EQ(u32(info, 4), 2u);
    const unsigned char* e = ptr(info, 8);

    EXPECT_EQ(u32(e, 0), 0x1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 4), "???");
    EXPECT_EQ(u32(e, 44), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 64), "\x81\x5C\\");
    // 2024-02-29 23:59:58 local, through kernel32's own idea of local time.
    SYSTEMTIME local = {2024, 2, 0, 29, 23, 59, 58, 0}, utc;
    FILETIME expected;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &expected));
    EXPECT_EQ(u64(e, 56), (static_cast<uint64_t>(expected.dwHighDateTime) << 32) | expected.dwLowDateTime);

    const unsigned char* f = e + 368;
    EXPECT_EQ(u32(f, 0), 0x100u);
    EXPECT_STREQ(reinterpret_cast<const char*>(f + 4), "Defl:X");
    EXPECT_EQ(u32(f, 44), 1u);
    EXPECT_EQ(u32(f, 48), oxv::test::deflate_raw(std::string(4096, 'p')).size());
    EXPECT_EQ(u32(f, 52), 4096u);
    EXPECT_EQ(u32(f, 324), oxv::test::crc32_of(std::string(4096, 'p')));
    EXPECT_STREQ(reinterpret_cast<const char*>(f + 64), "\x81\x5C\\\xD5\x5C\\01.jpg");
    EXPECT_EQ(f[328], 0);
    // 1980-01-01 00:00:00 at UTC+8 (TZ=CST-8): 1979-12-31 16:00:00 UTC.
    EXPECT_EQ(u64(f, 56), 119599776000000000ull);

    unsigned char again[16];
    ASSERT_EQ(dll().get_archive_info(handle, again), 0);
    EXPECT_EQ(ptr(again, 8), e);
    EXPECT_EQ(dll().close_archive(handle), 0);
}

TEST(Dll, EmptyAndNonArchives) {
    ASSERT_EQ(dll().init(nullptr), 0);
    struct Case {
        const char* name;
        std::string bytes;
        int32_t result;
    };
    const Case cases[] = {
        {"empty0.zip", "", 0},
        {"empty22.zip", oxv::test::build_zip({}), 0},
        {"notes22.zip", "twenty-two bytes long!", -2},
        {"garbage23.zip", std::string(23, 'g'), -2},
        {"image.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(5000, 'j'), -2},
    };
    for (const Case& c : cases) {
        void* handle = reinterpret_cast<void*>(0x1);
        ASSERT_EQ(open_archive(write_ansi_file(c.name, c.bytes), &handle), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        unsigned char info[16];
        std::memset(info, 0xCC, sizeof info);
        ASSERT_EQ(dll().get_archive_info(handle, info), 0);
        EXPECT_EQ(u32(info, 4), 0u);
        EXPECT_EQ(ptr(info, 8), nullptr);
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
    void* handle = nullptr;
    EXPECT_EQ(open_archive("C:\\no\\such\\archive.zip", &handle), -5);
    EXPECT_EQ(dll().open_archive(nullptr, &handle), -5);
}

// The records of the handle's listing (368 bytes each).
std::vector<unsigned char*> listed_records(void* handle) {
    unsigned char info[16];
    EXPECT_EQ(dll().get_archive_info(handle, info), 0);
    std::vector<unsigned char*> records;
    for (uint32_t i = 0; i < u32(info, 4); ++i) records.push_back(ptr(info, 8) + i * 368);
    return records;
}

// Entries whose stored names no extractor can place list under stand-ins
// that can; extraction, delete and rename by the host's records reach them,
// and the names stay stored as they were.
TEST(Dll, EntriesWhoseNamesCannotBePlaced) {
    ASSERT_EQ(dll().init(nullptr), 0);
    using oxv::test::EntryPlan;
    const std::string long_name = "../" + std::string(270, 'L') + ".bin";
    oxv::test::ArchivePlan plan;
    plan.entries = {
        EntryPlan{.name = std::string("\0hidden", 7), .data = "nul first"},
        EntryPlan{.name = "..", .data = "dots"},
        EntryPlan{.name = "a/../../", .data = "traversal"},
        EntryPlan{.name = "../up.txt", .data = "up"},
        EntryPlan{.name = "C:\\drive.txt", .data = "drive"},
        EntryPlan{.name = "UP.txt", .data = "the real one"},
        EntryPlan{.name = "x/", .data = "a file's name with a slash"},
        EntryPlan{.name = "ok/../", .data = ""},
        EntryPlan{.name = "\x81\x5C\\..\\\xD5\x5C", .data = "gbk"},  // 乗\..\誠
        EntryPlan{.name = long_name, .data = "long"},
    };
    const std::string bytes = oxv::test::build_zip(plan);
    const std::string path = write_ansi_file("unplaceable.zip", bytes);
    void* handle = nullptr;
    ASSERT_EQ(open_archive(path, &handle), 0);
    const auto listing = [&] { return listed_records(handle); };
    const auto names = [&] {
        std::vector<std::string> out;
        for (unsigned char* e : listing()) out.emplace_back(reinterpret_cast<const char*>(e + 64));
        return out;
    };
    const auto extract = [&](unsigned char* e) {
        std::string out(u32(e, 52), '\0');
        unsigned char* buffer = reinterpret_cast<unsigned char*>(out.data());
        unsigned char request[40] = {};
        std::memcpy(request + 16, &buffer, 8);
        EXPECT_EQ(dll().decode(handle, e, request), 0) << (e + 64);
        return out;
    };
    const std::string long_stand_in = std::string(245, 'L');  // cut, with room for a number
    EXPECT_EQ(names(), (std::vector<std::string>{"unnamed", "unnamed (2)", "a", "up (2).txt", "drive.txt", "UP.txt",
                                                 "x", "ok\\", "\x81\x5C\\\xD5\x5C", long_stand_in}));
    std::vector<unsigned char*> records = listing();
    EXPECT_EQ(u32(records[7], 0) & 1, 1u);  // still a folder
    EXPECT_EQ(u32(records[6], 0) & 1, 0u);
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(extract(records[i]), plan.entries[i].data) << i;

    // Delete by record: the first, the cut one and a numbered one.
    unsigned char* chosen[] = {records[0], records[3], records[9]};
    unsigned char delete_request[32] = {};
    const int32_t three = 3;
    unsigned char** chosen_records = chosen;
    std::memcpy(delete_request + 4, &three, 4);
    std::memcpy(delete_request + 8, &chosen_records, 8);
    ASSERT_EQ(dll().delete_files(handle, delete_request), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"unnamed", "a", "drive.txt", "UP.txt", "x", "ok\\",
                                                 "\x81\x5C\\\xD5\x5C"}));

    // Rename by record.
    records = listing();
    unsigned char copy[368];
    std::memcpy(copy, records[0], sizeof copy);
    unsigned char* renamed = copy;
    unsigned char* renamed_records = reinterpret_cast<unsigned char*>(&renamed);
    const char new_name[] = "dots.txt";
    const char* new_names = new_name;
    unsigned char rename_request[40] = {};
    const int32_t one = 1;
    std::memcpy(rename_request + 4, &one, 4);
    std::memcpy(rename_request + 8, &renamed_records, 8);
    std::memcpy(rename_request + 16, &new_names, 8);
    ASSERT_EQ(dll().rename_files(handle, rename_request), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(copy + 64), "dots.txt");
    // A rename writes every name with '/' separators, a drive as a folder (C: as /C).
    EXPECT_EQ(names(), (std::vector<std::string>{"dots.txt", "a", "\\C\\drive.txt", "UP.txt", "x", "ok\\",
                                                 "\x81\x5C\\\xD5\x5C"}));
    records = listing();
    EXPECT_EQ(extract(records[0]), "dots");
    EXPECT_EQ(extract(records[1]), "traversal");
    EXPECT_EQ(dll().close_archive(handle), 0);

    // The entries not renamed keep their stored names (a rename writes
    // each name with '/' separators, as always).
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string after(GetFileSize(h, nullptr), '\0');
    DWORD n = 0;
    ReadFile(h, after.data(), static_cast<DWORD>(after.size()), &n, nullptr);
    CloseHandle(h);
    for (const char* stored : {"a/../../", "x/", "ok/../", "\x81\x5C/../\xD5\x5C"})
        EXPECT_NE(after.find(stored), std::string::npos) << stored;
    EXPECT_EQ(after.find(".."), after.find("a/../../") + 2);  // ".." itself is gone, renamed
}

// A name longer than the record holds is cut where the record ends and its
// separator runs made one after: the record may be far shorter than the
// field. Delete and rename by such records reach their entries, and a
// record that is only the start of a listed name reaches none.
TEST(Dll, RecordsOfCutNamesSelectTheirEntries) {
    ASSERT_EQ(dll().init(nullptr), 0);
    using oxv::test::EntryPlan;
    const std::string runs = "a" + std::string(12, '/') + std::string(290, 'b');  // lists as "a\" and 246 b's
    oxv::test::ArchivePlan plan;
    plan.entries = {EntryPlan{.name = runs, .data = "runs"}, EntryPlan{.name = "keep.txt", .data = "kept"},
                    EntryPlan{.name = "z" + std::string(300, 'y'), .data = "long"}};
    const std::string path = write_ansi_file("cut_names.zip", oxv::test::build_zip(plan));
    void* handle = nullptr;
    ASSERT_EQ(open_archive(path, &handle), 0);
    const auto listing = [&] { return listed_records(handle); };
    const auto name_of = [](unsigned char* e) { return std::string(reinterpret_cast<const char*>(e + 64)); };
    std::vector<unsigned char*> records = listing();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(name_of(records[0]), "a\\" + std::string(246, 'b'));
    EXPECT_EQ(name_of(records[2]), "z" + std::string(258, 'y'));

    // A record cut shorter than the listing cut it names no entry: nothing
    // is written.
    unsigned char shorter[368];
    std::memcpy(shorter, records[2], sizeof shorter);
    shorter[64 + 257] = '\0';  // two bytes short of the listing's cut
    unsigned char* one_record[] = {shorter};
    unsigned char** chosen = one_record;
    unsigned char request[32] = {};
    const int32_t one = 1;
    std::memcpy(request + 4, &one, 4);
    std::memcpy(request + 8, &chosen, 8);
    EXPECT_NE(dll().delete_files(handle, request), 0);
    EXPECT_EQ(listing().size(), 3u);

    // The record of the name with separator runs deletes its entry.
    records = listing();
    one_record[0] = records[0];
    ASSERT_EQ(dll().delete_files(handle, request), 0);
    records = listing();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(name_of(records[0]), "keep.txt");

    // The cut record of the other long name renames it.
    unsigned char copy[368];
    std::memcpy(copy, records[1], sizeof copy);
    unsigned char* renamed = copy;
    unsigned char* renamed_records = reinterpret_cast<unsigned char*>(&renamed);
    const char new_name[] = "short.txt";
    const char* new_names = new_name;
    unsigned char rename_request[40] = {};
    std::memcpy(rename_request + 4, &one, 4);
    std::memcpy(rename_request + 8, &renamed_records, 8);
    std::memcpy(rename_request + 16, &new_names, 8);
    ASSERT_EQ(dll().rename_files(handle, rename_request), 0);
    records = listing();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(name_of(records[1]), "short.txt");
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// The host's side of a password request: answers request 4 by writing the
// password into the 40-byte field it is given.
struct PasswordHost {
    std::string password;
    int32_t answer = 0;
    int calls = 0;
    std::string asked_for;
    static int32_t callback(void* user, int32_t request, const char* text, int32_t size, char* buffer) {
        auto* h = static_cast<PasswordHost*>(user);
        ++h->calls;
        h->asked_for = text;
        if (request == 4 && size == 40) std::strncpy(buffer, h->password.c_str(), 39);
        return h->answer;
    }
};

TEST(Dll, ExtractsIntoFilesAndMemory) {
    ASSERT_EQ(dll().init(nullptr), 0);
    using oxv::test::EntryPlan;
    std::string page(70000, '\0');
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>((i * 7) ^ (i >> 9));
    oxv::test::ArchivePlan plan;
    plan.entries = {
        EntryPlan{.name = "\xB5\xDA" "01\xBB\xB0/001.jpg", .data = page},                     // 第01话/
        EntryPlan{.name = "\x81\x5C.txt", .data = page.substr(0, 999), .deflate = true},     // 乗.txt
        EntryPlan{.name = "locked.bin", .data = page, .deflate = true, .password = "\xC3\xDC\xC2\xEB"},  // 密码
    };
    const std::string path = write_ansi_file("\xC2\xFE\xBB\xAD.cbz", oxv::test::build_zip(plan));  // 漫画.cbz
    PasswordHost host;
    host.password = "\xC3\xDC\xC2\xEB";
    unsigned char request[32] = {};
    const uint64_t flags = 1;
    const char* p = path.c_str();
    auto cb = &PasswordHost::callback;
    void* user = &host;
    std::memcpy(request, &flags, 8);
    std::memcpy(request + 8, &p, 8);
    std::memcpy(request + 16, &cb, 8);
    std::memcpy(request + 24, &user, 8);
    void* handle = nullptr;
    ASSERT_EQ(dll().open_archive(request, &handle), 0);
    unsigned char info[16];
    ASSERT_EQ(dll().get_archive_info(handle, info), 0);
    ASSERT_EQ(u32(info, 4), 3u);
    unsigned char* entries = ptr(info, 8);

    // Into a file with a GBK name (its last byte 0x5C), all in one call.
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string target = std::string(dir) + "\x81\x5C-out.bin";
    unsigned char decode_request[40] = {};
    const char* t = target.c_str();
    std::memcpy(decode_request + 8, &t, 8);
    ASSERT_EQ(dll().decode(handle, entries + 1 * 368, decode_request), 0);
    HANDLE h = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string got(2000, '\0');
    DWORD n = 0;
    ReadFile(h, got.data(), 2000, &n, nullptr);
    CloseHandle(h);
    got.resize(n);
    EXPECT_EQ(got, page.substr(0, 999));

    // Into memory, stepped, with the progress record and callback.
    std::string out(page.size(), '\0');
    unsigned char* buffer = reinterpret_cast<unsigned char*>(out.data());
    unsigned char memory_request[40] = {};
    std::memcpy(memory_request + 16, &buffer, 8);
    void* decoder = nullptr;
    ASSERT_EQ(dll().decode_start(handle, &decoder, entries, memory_request), 0);
    unsigned char progress[8];
    std::memset(progress, 0xEE, sizeof progress);
    std::vector<uint32_t> steps;
    while (steps.empty() || steps.back() < page.size()) {
        ASSERT_EQ(dll().decode_step(decoder, progress), 0);
        steps.push_back(u32(progress, 4));
        ASSERT_LE(steps.size(), 10u);
    }
    EXPECT_EQ(u32(progress, 0), 0xEEEEEEEEu);  // not written
    EXPECT_EQ(steps, (std::vector<uint32_t>{16384, 32768, 49152, 65536, 70000}));
    EXPECT_EQ(dll().decode_stop(decoder), 0);
    EXPECT_EQ(out, page);
    EXPECT_EQ(host.calls, 0);  // nothing was encrypted so far

    // The encrypted entry: the host is asked (request 4) for a GBK password.
    std::fill(out.begin(), out.end(), '\0');
    ASSERT_EQ(dll().decode(handle, entries + 2 * 368, memory_request), 0);
    EXPECT_EQ(out, page);
    EXPECT_EQ(host.calls, 1);
    EXPECT_EQ(host.asked_for, "locked.bin");
    // A wrong answer gives -6. (About one wrong password in 128 passes the
    // header check by chance, as "wrong" does here; this one does not.)
    host.password = "not it";
    EXPECT_EQ(dll().decode(handle, entries + 2 * 368, memory_request), -6);
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// Answers the plug-in's own dialogs as a user would, from a second thread:
// the password dialog (it has the password field 1001) by typing and
// pressing OK or Cancel, the wrong-password question by Retry or Cancel.
class User {
public:
    struct Step {
        char kind;           // 'P' password dialog, 'Q' question
        std::string typed;   // for 'P'; empty: press Cancel
        bool retry = false;  // for 'Q'
    };
    explicit User(std::vector<Step> steps)
        : steps_(std::move(steps)), thread_id_(GetCurrentThreadId()), thread_([this] { run(); }) {}
    ~User() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The entry names the password dialogs showed, in order.
    std::vector<std::string> entries_shown() {
        seen();
        return entries_shown_;
    }
    // The kinds of window seen, in order ("PQP").
    std::string seen() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

private:
    static HWND visible_dialog(DWORD thread_id) {
        HWND found = nullptr;
        EnumThreadWindows(
            thread_id,
            [](HWND w, LPARAM out) -> BOOL {
                char cls[16] = {};
                GetClassNameA(w, cls, sizeof cls);
                if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) {
                    *reinterpret_cast<HWND*>(out) = w;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
    void run() {
        size_t next = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && !(done_ && next >= steps_.size())) {
            HWND w = visible_dialog(thread_id_);
            if (w == nullptr) {
                if (done_) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const bool password = GetDlgItem(w, 1001) != nullptr;
            seen_ += password ? 'P' : 'Q';
            if (password) {
                char shown[300] = {};
                GetDlgItemTextA(w, 1000, shown, sizeof shown);  // the entry being opened
                entries_shown_.push_back(shown);
            }
            const Step step = next < steps_.size() ? steps_[next++] : Step{'?', "", false};
            if (password) {
                if (!step.typed.empty()) SetDlgItemTextA(w, 1001, step.typed.c_str());
                SendMessageA(GetDlgItem(w, step.typed.empty() ? IDCANCEL : IDOK), BM_CLICK, 0, 0);
            } else {
                SendMessageA(GetDlgItem(w, step.retry ? IDRETRY : IDCANCEL), BM_CLICK, 0, 0);
            }
            // Wait until this window is gone before looking for the next.
            for (int i = 0; i < 500 && IsWindow(w) && IsWindowVisible(w); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<Step> steps_;
    DWORD thread_id_;
    std::string seen_;
    std::vector<std::string> entries_shown_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(Dll, AsksTheUserAndRemembersTheArchivesPassword) {
    ASSERT_EQ(dll().init(nullptr), 0);
    using oxv::test::EntryPlan;
    const std::string data(5000, 'z');
    oxv::test::ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "\xB5\xDA" "1.jpg", .data = data, .deflate = true, .password = "right"},
                    EntryPlan{.name = "2.jpg", .data = data, .password = "right"}};
    const std::string path = write_ansi_file("asked.zip", oxv::test::build_zip(plan));
    void* handle = nullptr;
    ASSERT_EQ(open_archive(path, &handle), 0);  // no host request callback
    unsigned char info[16];
    ASSERT_EQ(dll().get_archive_info(handle, info), 0);
    unsigned char* entries = ptr(info, 8);
    std::string out(data.size(), '\0');
    unsigned char* buffer = reinterpret_cast<unsigned char*>(out.data());
    unsigned char request[40] = {};
    std::memcpy(request + 16, &buffer, 8);

    {
        // A wrong password, Retry, the right one.
        User user({{'P', "wrong"}, {'Q', "", true}, {'P', "right"}});
        EXPECT_EQ(dll().decode(handle, entries, request), 0);
        EXPECT_EQ(user.seen(), "PQP");
        EXPECT_EQ(out, data);
    }
    {
        // The other entry of the archive: the remembered password, no dialog.
        User user({});
        std::fill(out.begin(), out.end(), '\0');
        EXPECT_EQ(dll().decode(handle, entries + 368, request), 0);
        EXPECT_EQ(user.seen(), "");
        EXPECT_EQ(out, data);
    }
    EXPECT_EQ(dll().close_archive(handle), 0);

    // Cancel in the dialog gives an empty password, then the question;
    // Cancel there gives -6, and the same entry again fails at once.
    const std::string other = write_ansi_file("cancelled.zip", oxv::test::build_zip(plan));
    ASSERT_EQ(open_archive(other, &handle), 0);
    ASSERT_EQ(dll().get_archive_info(handle, info), 0);
    entries = ptr(info, 8);
    {
        User user({{'P', ""}, {'Q', "", false}});
        EXPECT_EQ(dll().decode(handle, entries, request), -6);
        EXPECT_EQ(user.seen(), "PQ");
    }
    {
        User user({});
        EXPECT_EQ(dll().decode(handle, entries, request), -6);
        EXPECT_EQ(user.seen(), "");
    }
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// An entry with a UTF-8 name (bit 11, as 7-Zip writes it) is asked for by
// its listed GBK name in the plug-in's own dialog.
TEST(Dll, PasswordDialogShowsUtf8NamesInTheCodePage) {
    ASSERT_EQ(dll().init(nullptr), 0);
    using oxv::test::EntryPlan;
    const std::string data(3000, 'u');
    oxv::test::ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "第01话.txt", .data = data, .deflate = true, .password = "right"}};
    plan.entries[0].flags = 0x0800;
    const std::string path = write_ansi_file("asked-utf8.zip", oxv::test::build_zip(plan));
    void* handle = nullptr;
    ASSERT_EQ(open_archive(path, &handle), 0);
    unsigned char info[16];
    ASSERT_EQ(dll().get_archive_info(handle, info), 0);
    unsigned char* entries = ptr(info, 8);
    const std::string gbk = "\xB5\xDA" "01\xBB\xB0.txt";
    EXPECT_STREQ(reinterpret_cast<const char*>(entries + 64), gbk.c_str());
    std::string out(data.size(), '\0');
    unsigned char* buffer = reinterpret_cast<unsigned char*>(out.data());
    unsigned char request[40] = {};
    std::memcpy(request + 16, &buffer, 8);
    User user({{'P', "right"}});
    EXPECT_EQ(dll().decode(handle, entries, request), 0);
    EXPECT_EQ(user.entries_shown(), (std::vector<std::string>{gbk}));
    EXPECT_EQ(out, data);
    EXPECT_EQ(dll().close_archive(handle), 0);
}

}  // namespace

int main(int argc, char** argv) { return oxv::test::run_dll_tests(argc, argv); }
