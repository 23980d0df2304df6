// Black-box tests of the update exports of the plug-in DLL: loaded with
// LoadLibraryA, every record laid out by byte offset, as a host does. Runs
// under code page 936 (GBK), with GBK names whose trail byte is 0x5C.
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/zip64_builder.h"
#include "fixtures/zip_builder.h"
#include "host/gbk.h"
#include "host/dll_test_main.h"
#include "host/plugin_exports.h"

namespace {

using oxv::test::dll;
using oxv::test::g_dll_path;

using oxv::test::ptr;
using oxv::test::u32;

template <typename T>
void put(unsigned char* p, size_t off, T v) {
    std::memcpy(p + off, &v, sizeof v);
}

std::string read_ansi_file(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out(GetFileSize(h, nullptr), '\0');
    DWORD n = 0;
    if (!out.empty()) ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
    CloseHandle(h);
    return out;
}

void write_ansi_file(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
}

// Every name in a folder, through the ANSI API.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
            out.push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    std::sort(out.begin(), out.end());
    return out;
}

// Empties a folder of an earlier run, folders below it included.
void empty_folder(const std::string& folder) {
    for (const std::string& name : folder_names(folder)) {
        const std::string path = folder + name;
        if (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            empty_folder(path + "\\");
            RemoveDirectoryA(path.c_str());
        } else {
            DeleteFileA(path.c_str());
        }
    }
}

// Answers request 8 with the password; request 4 too, for extraction.
int32_t answer_password(void* user, int32_t request, const char*, int32_t size, char* buffer) {
    const char* password = static_cast<const char*>(user);
    if ((request != 8 && request != 4) || size < 40) return 1;
    std::strncpy(buffer, password, static_cast<size_t>(size) - 1);
    return 0;
}

// The archive at `path` opened as a host opens it: the handle, or null.
void* open_existing(const std::string& path, int32_t expected = 0) {
    unsigned char request[32] = {};
    put(request, 8, path.c_str());
    void* handle = nullptr;
    EXPECT_EQ(dll().open_archive(request, &handle), expected) << path;
    return handle;
}

class DllUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(dll().module, nullptr) << g_dll_path;
        ASSERT_TRUE(dll().create_archive && dll().add_files && dll().delete_files && dll().rename_files);
        ASSERT_EQ(dll().init(nullptr), 0);
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // 乗誠 (81 5C D5 5C): the folder's own name ends in a 0x5C byte.
        folder_ = std::string(temp) + "\x81\x5C\xD5\x5C-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\\";
        CreateDirectoryA(folder_.c_str(), nullptr);
        empty_folder(folder_);
        archive_ = folder_ + "\xC2\xFE\xBB\xAD.cbz";  // 漫画.cbz
    }

    // Creates the archive with a callback that answers `password`.
    void* create(const char* password) {
        unsigned char request[40] = {};
        put<uint64_t>(request, 0, password ? 1 : 0);
        put(request, 8, archive_.c_str());
        put<uint32_t>(request, 16, 0x0050495A);
        put(request, 24, &answer_password);
        put(request, 32, password);
        void* handle = nullptr;
        EXPECT_EQ(dll().create_archive(request, &handle), 0);
        return handle;
    }

    int32_t add(void* handle, const std::vector<std::string>& paths, const std::vector<std::string>& names,
                int32_t level) {
        std::vector<const char*> p, n;
        for (const auto& s : paths) p.push_back(s.c_str());
        for (const auto& s : names) n.push_back(s.c_str());
        p.push_back(nullptr);
        n.push_back(nullptr);
        unsigned char params[12] = {};
        put<int32_t>(params, 8, level);
        unsigned char request[40] = {};
        put(request, 8, p.data());
        put(request, 16, n.data());
        unsigned char* added = nullptr;
        return dll().add_files(handle, params, request, &added);
    }

    // The listing: (entry records, count).
    std::pair<unsigned char*, int32_t> listing(void* handle) {
        unsigned char info[16] = {};
        EXPECT_EQ(dll().get_archive_info(handle, info), 0);
        return {ptr(info, 8), static_cast<int32_t>(u32(info, 4))};
    }
    std::vector<std::string> names(void* handle) {
        auto [entries, count] = listing(handle);
        std::vector<std::string> out;
        for (int32_t i = 0; i < count; ++i) out.push_back(reinterpret_cast<const char*>(entries + i * 368 + 64));
        return out;
    }
    std::string extract(void* handle, int32_t index) {
        auto [entries, count] = listing(handle);
        EXPECT_LT(index, count);
        std::string out(u32(entries + index * 368, 52), '\0');
        unsigned char* buffer = reinterpret_cast<unsigned char*>(out.data());
        unsigned char request[40] = {};
        put(request, 16, buffer);
        EXPECT_EQ(dll().decode(handle, entries + index * 368, request), 0);
        return out;
    }
    int32_t delete_entry(void* handle, int32_t index) {
        unsigned char* record = listing(handle).first + index * 368;
        unsigned char request[32] = {};
        put<int32_t>(request, 4, 1);
        put(request, 8, &record);
        return dll().delete_files(handle, request);
    }
    // Renames entries through copies of their records, as a host keeps them.
    int32_t rename(void* handle, const std::vector<int32_t>& indexes, const std::string& new_names,
                   std::vector<std::string>* shown = nullptr) {
        unsigned char* entries = listing(handle).first;
        std::vector<unsigned char> copies(indexes.size() * 368);
        std::vector<unsigned char*> records;
        for (size_t i = 0; i < indexes.size(); ++i) {
            std::memcpy(copies.data() + i * 368, entries + indexes[i] * 368, 368);
            records.push_back(copies.data() + i * 368);
        }
        unsigned char request[40] = {};
        put<int32_t>(request, 4, static_cast<int32_t>(records.size()));
        put(request, 8, records.data());
        put(request, 16, new_names.data());
        const int32_t r = dll().rename_files(handle, request);
        if (shown)
            for (unsigned char* record : records) shown->push_back(reinterpret_cast<const char*>(record + 64));
        return r;
    }

    std::string folder_, archive_;
};

TEST_F(DllUpdate, RoundTripWithGbkNamesLevelsAndPasswords) {
    const std::string text(40000, 't');
    const std::string folder = folder_ + "\xB5\xDA" "1\xBB\xB0";  // 第1话
    CreateDirectoryA(folder.c_str(), nullptr);
    write_ansi_file(folder_ + "text.txt", text);
    write_ansi_file(folder_ + "empty.txt", "");
    write_ansi_file(folder + "\\\x81\x5C.jpg", "jpeg bytes");

    void* plain = create(nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(names(plain).empty());
    ASSERT_EQ(add(plain, {folder_ + "text.txt", folder, folder + "\\\x81\x5C.jpg", folder_ + "empty.txt"},
                  {"text.txt", "\xB5\xDA" "1\xBB\xB0", "\xB5\xDA" "1\xBB\xB0\\\x81\x5C.jpg", "empty.txt"}, 0),
              0);
    ASSERT_EQ(add(plain, {folder_ + "text.txt"}, {"deflated.txt"}, 6), 0);
    EXPECT_EQ(names(plain), (std::vector<std::string>{"text.txt", "\xB5\xDA" "1\xBB\xB0\\",
                                                      "\xB5\xDA" "1\xBB\xB0\\\x81\x5C.jpg", "empty.txt",
                                                      "deflated.txt"}));
    auto [entries, count] = listing(plain);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(u32(entries, 48), 40000u);           // stored
    EXPECT_LT(u32(entries + 4 * 368, 48), 1000u);  // deflated
    EXPECT_EQ(u32(entries + 1 * 368, 0), 0x1u);    // a directory
    EXPECT_EQ(extract(plain, 0), text);
    EXPECT_EQ(extract(plain, 2), "jpeg bytes");
    EXPECT_EQ(extract(plain, 3), "");
    EXPECT_EQ(extract(plain, 4), text);

    // Replacing by a same-named file (another letter case), renaming two,
    // deleting one.
    write_ansi_file(folder_ + "text.txt", "replaced");
    ASSERT_EQ(add(plain, {folder_ + "text.txt"}, {"TEXT.TXT"}, 6), 0);
    std::vector<std::string> shown;
    ASSERT_EQ(rename(plain, {1, 2}, std::string("\xB5\xDA" "2\\\xD5\x5C.jpg\0e.txt", 17), &shown), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"\xB5\xDA" "2\\\xD5\x5C.jpg", "e.txt"}));
    ASSERT_EQ(delete_entry(plain, 2), 0);
    EXPECT_EQ(names(plain), (std::vector<std::string>{"\xB5\xDA" "1\xBB\xB0\\", "\xB5\xDA" "2\\\xD5\x5C.jpg",
                                                      "deflated.txt", "TEXT.TXT"}));
    EXPECT_EQ(extract(plain, 1), "jpeg bytes");
    EXPECT_EQ(extract(plain, 3), "replaced");
    EXPECT_EQ(dll().close_archive(plain), 0);

    // With a password from request 8: encrypted entries that read back
    // with it.
    DeleteFileA(archive_.c_str());
    void* locked = create("\xC3\xDC\xC2\xEB");  // 密码
    ASSERT_NE(locked, nullptr);
    ASSERT_EQ(add(locked, {folder_ + "empty.txt", folder + "\\\x81\x5C.jpg"}, {"e", "j"}, 9), 0);
    auto [locked_entries, locked_count] = listing(locked);
    ASSERT_EQ(locked_count, 2);
    EXPECT_EQ(u32(locked_entries, 0), 0x100u);
    EXPECT_EQ(extract(locked, 1), "jpeg bytes");
    EXPECT_EQ(dll().close_archive(locked), 0);

    // No temporary file is left behind.
    EXPECT_EQ(folder_names(folder_),
              (std::vector<std::string>{"empty.txt", "text.txt", "\xB5\xDA" "1\xBB\xB0", "\xC2\xFE\xBB\xAD.cbz"}));
}

// Another program holds the archive open without letting it be deleted:
// the engine runs, but the new archive cannot take the old one's place.
// The old one stays byte for byte, the temporary file goes, -1003.
TEST_F(DllUpdate, AReplacementThatFailsLeavesTheOldArchive) {
    write_ansi_file(folder_ + "a.txt", "aaaa");
    write_ansi_file(folder_ + "b.txt", "bbbb");
    void* handle = create(nullptr);
    ASSERT_EQ(add(handle, {folder_ + "a.txt", folder_ + "b.txt"}, {"a.txt", "b.txt"}, 6), 0);
    const std::string before = read_ansi_file(archive_);
    const std::vector<std::string> files = folder_names(folder_);

    HANDLE holder = CreateFileA(archive_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(add(handle, {folder_ + "a.txt"}, {"c.txt"}, 6), -1003);
    EXPECT_EQ(delete_entry(handle, 0), -1003);
    std::vector<std::string> shown;
    EXPECT_EQ(rename(handle, {1}, std::string("z.txt\0", 6), &shown), -1003);
    EXPECT_EQ(shown, std::vector<std::string>{"b.txt"});
    CloseHandle(holder);

    EXPECT_EQ(read_ansi_file(archive_), before);
    EXPECT_EQ(folder_names(folder_), files);
    EXPECT_EQ(names(handle), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Once the file is free again, the same update goes through.
    ASSERT_EQ(delete_entry(handle, 0), 0);
    EXPECT_EQ(names(handle), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(folder_names(folder_), files);
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// A ZIP64 end record that places the directory at 2^64 - K: offset and size
// sum past 2^64, the bytes in front of the archive proper come out as K
// more than there are, and the directory lands where it really is. The
// archive lists, but its local headers lie where no offset reaches: every
// update refuses it and leaves it as it was, the add as a delete does.
TEST_F(DllUpdate, AZip64EndRecordPlacingTheDirectoryNearTwoToTheSixtyFourIsRefusedByEveryUpdate) {
    oxv::test::ArchivePlan plan;
    plan.entries.push_back({.name = "a.txt", .data = "first"});
    plan.entries.push_back({.name = "b.txt", .data = "second"});
    const std::string classic = oxv::test::build_zip(plan);
    const size_t end = classic.size() - 22;
    const uint32_t cd_size = u32(reinterpret_cast<const unsigned char*>(classic.data()) + end, 12);
    const uint32_t cd_offset = u32(reinterpret_cast<const unsigned char*>(classic.data()) + end, 16);
    for (uint64_t k : {1, 46, 80}) {
        SCOPED_TRACE(k);
        std::string bytes = classic.substr(0, end);
        unsigned char records[56 + 20 + 22] = {};
        unsigned char* zip64 = records;
        put<uint32_t>(zip64, 0, 0x06064B50);
        put<uint64_t>(zip64, 4, 44);
        put<uint16_t>(zip64, 12, 45);
        put<uint16_t>(zip64, 14, 45);
        put<uint64_t>(zip64, 24, 2);
        put<uint64_t>(zip64, 32, 2);
        put<uint64_t>(zip64, 40, cd_size);
        put<uint64_t>(zip64, 48, 0 - k);
        unsigned char* locator = records + 56;
        put<uint32_t>(locator, 0, 0x07064B50);
        put<uint64_t>(locator, 8, cd_offset + cd_size);
        put<uint32_t>(locator, 16, 1);
        unsigned char* record = records + 76;
        put<uint32_t>(record, 0, 0x06054B50);
        put<uint16_t>(record, 8, 0xFFFF);
        put<uint16_t>(record, 10, 0xFFFF);
        put<uint32_t>(record, 12, 0xFFFFFFFFu);
        put<uint32_t>(record, 16, 0xFFFFFFFFu);
        bytes.append(reinterpret_cast<const char*>(records), sizeof records);
        write_ansi_file(archive_, bytes);
        write_ansi_file(folder_ + "new.txt", "new");
        const std::vector<std::string> files = folder_names(folder_);

        unsigned char request[32] = {};
        put(request, 8, archive_.c_str());
        void* handle = nullptr;
        ASSERT_EQ(dll().open_archive(request, &handle), 0);
        EXPECT_EQ(names(handle), (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(add(handle, {folder_ + "new.txt"}, {"new.txt"}, 6), -1003);
        EXPECT_EQ(add(handle, {folder_ + "new.txt"}, {"a.txt"}, 0), -1003);
        EXPECT_EQ(delete_entry(handle, 0), -1003);
        EXPECT_EQ(rename(handle, {1}, std::string("c.txt\0", 6)), -1003);
        EXPECT_EQ(read_ansi_file(archive_), bytes);
        EXPECT_EQ(folder_names(folder_), files);
        EXPECT_EQ(names(handle), (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
}

// Twins: entries whose names match without regard to case (A.txt and a.txt,
// as zippers on Unix write them) or list alike once converted to the code
// page (한.txt and 글.txt, UTF-8 names, both list as _.txt). An update acts
// on exactly the entries whose records the host hands over, and leaves
// their twins byte for byte as they were.
class DllTwins : public DllUpdate {
protected:
    void SetUp() override {
        DllUpdate::SetUp();
        oxv::test::ArchivePlan plan;
        const uint16_t unix_maker = 3 << 8 | 20;
        plan.entries = {
            {.name = "A.txt", .data = "upper", .version_made_by = unix_maker},
            {.name = "a.txt", .data = "lower", .version_made_by = unix_maker},
            {.name = "b.txt", .data = "bee", .version_made_by = unix_maker},
            {.name = "\xED\x95\x9C.txt", .data = "han", .flags = 0x800},
            {.name = "\xEA\xB8\x80.txt", .data = "geul", .flags = 0x800},
        };
        original_ = oxv::test::build_zip(plan);
        for (const auto& e : plan.entries) {
            // Each entry's local header, name and data, as they must stay.
            const size_t at = original_.find(e.name + e.data);
            ASSERT_NE(at, std::string::npos);
            spans_.push_back(original_.substr(at - 30, 30 + e.name.size() + e.data.size()));
        }
    }

    void* open_fresh() {
        write_ansi_file(archive_, original_);
        void* handle = open_existing(archive_);
        EXPECT_EQ(names(handle), listed_);
        return handle;
    }

    // The entries at `indexes` are in the archive as they were.
    void expect_kept(const std::vector<size_t>& indexes) {
        const std::string now = read_ansi_file(archive_);
        for (size_t i : indexes) EXPECT_NE(now.find(spans_[i]), std::string::npos) << "entry " << i;
    }

    std::string original_;
    std::vector<std::string> spans_;
    const std::vector<std::string> listed_ = {"A.txt", "a.txt", "b.txt", "_.txt", "_.txt"};
};

TEST_F(DllTwins, DeletingOrRenamingOneTwinLeavesTheOther) {
    for (size_t victim : {0, 1, 3, 4}) {
        SCOPED_TRACE(victim);
        const size_t twin = victim ^ (victim < 2 ? 1 : 7);  // 0-1, 3-4
        std::vector<std::string> left = listed_;
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(victim));
        void* handle = open_fresh();
        ASSERT_EQ(delete_entry(handle, static_cast<int32_t>(victim)), 0);
        EXPECT_EQ(names(handle), left);
        expect_kept({twin, 2});
        EXPECT_EQ(dll().close_archive(handle), 0);

        std::vector<std::string> renamed = listed_;
        renamed[victim] = "c.txt";
        handle = open_fresh();
        std::vector<std::string> shown;
        ASSERT_EQ(rename(handle, {static_cast<int32_t>(victim)}, std::string("c.txt\0", 6), &shown), 0);
        EXPECT_EQ(shown, std::vector<std::string>{"c.txt"});
        EXPECT_EQ(names(handle), renamed);
        expect_kept({twin, 2});
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
}

// A record is its own entry's by its index; one whose index and name
// disagree (a host that kept a record across a change) selects by name,
// when exactly one entry lists so. A rename that would leave two entries
// listing alike is refused. Either refusal leaves the archive as it was.
TEST_F(DllTwins, RecordsThatNameNoSingleEntryAndRenamesOntoAnotherNameAreRefused) {
    void* handle = open_fresh();
    const struct {
        std::vector<int32_t> indexes;
        std::string new_names;
    } refused[] = {
        {{1}, std::string("b.txt\0", 6)},
        {{2}, std::string("A.txt\0", 6)},
        {{0, 1}, std::string("x.txt\0x.txt\0", 12)},
        {{2}, std::string("\xA3\xDF.txt\0", 8)},  // not "_.txt": the full-width low line, no twin
    };
    for (size_t k = 0; k + 1 < std::size(refused); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rename(handle, refused[k].indexes, refused[k].new_names), -1003);
        EXPECT_EQ(read_ansi_file(archive_), original_);
    }
    EXPECT_EQ(rename(handle, refused[3].indexes, refused[3].new_names), 0);
    EXPECT_EQ(dll().close_archive(handle), 0);

    handle = open_fresh();
    unsigned char* entries = listing(handle).first;
    unsigned char stale[368];
    unsigned char* record = stale;
    unsigned char request[32] = {};
    put<int32_t>(request, 4, 1);
    put(request, 8, &record);
    // b.txt's record with the index of A.txt: still b.txt alone.
    std::memcpy(stale, entries + 2 * 368, 368);
    put<uint32_t>(stale, 44, 0);
    // _.txt's with the index of b.txt: two entries list so.
    unsigned char twin_record[368];
    std::memcpy(twin_record, entries + 3 * 368, 368);
    put<uint32_t>(twin_record, 44, 2);
    record = twin_record;
    EXPECT_EQ(dll().delete_files(handle, request), -1003);
    EXPECT_EQ(read_ansi_file(archive_), original_);
    record = stale;
    ASSERT_EQ(dll().delete_files(handle, request), 0);
    EXPECT_EQ(names(handle), (std::vector<std::string>{"A.txt", "a.txt", "_.txt", "_.txt"}));
    expect_kept({0, 1, 3, 4});
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// An add replaces the one entry that lists exactly as the new name, or else
// the one that matches it without regard to case; where several qualify it
// replaces none, and the new entry comes after them.
TEST_F(DllTwins, AnAddReplacesOneEntryOrNone) {
    write_ansi_file(folder_ + "new.txt", "new");
    const struct {
        const char* name;
        std::vector<std::string> listed;
        std::vector<size_t> kept;
    } cases[] = {
        {"a.txt", {"A.txt", "b.txt", "_.txt", "_.txt", "a.txt"}, {0, 2, 3, 4}},
        {"B.TXT", {"A.txt", "a.txt", "_.txt", "_.txt", "B.TXT"}, {0, 1, 3, 4}},
        {"A.TXT", {"A.txt", "a.txt", "b.txt", "_.txt", "_.txt", "A.TXT"}, {0, 1, 2, 3, 4}},
        {"_.txt", {"A.txt", "a.txt", "b.txt", "_.txt", "_.txt", "_.txt"}, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* handle = open_fresh();
        ASSERT_EQ(add(handle, {folder_ + "new.txt"}, {c.name}, 0), 0);
        EXPECT_EQ(names(handle), c.listed);
        EXPECT_EQ(extract(handle, static_cast<int32_t>(c.listed.size() - 1)), "new");
        expect_kept(c.kept);
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
}

// Names the host gives to an add or a rename, on an archive of files, twins
// that differ in case, and a folder with a file in it.
class DllNames : public DllUpdate {
protected:
    void SetUp() override {
        DllUpdate::SetUp();
        oxv::test::ArchivePlan plan;
        const uint16_t unix_maker = 3 << 8 | 20;
        plan.entries = {
            {.name = "x.txt", .data = "ex"},
            {.name = "y.txt", .data = "why"},
            {.name = "A.txt", .data = "upper", .version_made_by = unix_maker},
            {.name = "a.txt", .data = "lower", .version_made_by = unix_maker},
            {.name = "dir/", .data = "", .external_attributes = 0x10},
            {.name = "dir/c.txt", .data = "see"},
        };
        original_ = oxv::test::build_zip(plan);
        write_ansi_file(folder_ + "new.txt", "new");
        CreateDirectoryA((folder_ + "sub").c_str(), nullptr);
    }

    void* open_fresh() {
        write_ansi_file(archive_, original_);
        void* handle = open_existing(archive_);
        EXPECT_EQ(names(handle), listed_);
        return handle;
    }

    static int32_t keep_lines(void* user, uint32_t, uint32_t, int32_t, const char* text) {
        if (text != nullptr) *static_cast<std::string*>(user) += text;
        return 1;
    }

    // An add with a progress callback that keeps the lines.
    int32_t add_seen(void* handle, const std::vector<std::string>& paths, const std::vector<std::string>& names,
                     std::string& lines) {
        std::vector<const char*> p, n;
        for (const auto& s : paths) p.push_back(s.c_str());
        for (const auto& s : names) n.push_back(s.c_str());
        p.push_back(nullptr);
        n.push_back(nullptr);
        unsigned char params[12] = {};
        unsigned char request[40] = {};
        put(request, 8, p.data());
        put(request, 16, n.data());
        put(request, 24, &keep_lines);
        put(request, 32, &lines);
        unsigned char* added = nullptr;
        return dll().add_files(handle, params, request, &added);
    }

    std::string original_;
    const std::vector<std::string> listed_ = {"x.txt", "y.txt", "A.txt", "a.txt", "dir\\", "dir\\c.txt"};
};

// A name without a component, with "." or "..", or a file's ending in a
// separator: the add skips that file with a line naming it and adds the
// rest (a request of that file alone leaves the archive byte for byte); the
// rename is refused with -1003, the archive and the host's record as they
// were. 乗 and 誠 end in 0x5C bytes and name entries like any character.
TEST_F(DllNames, NamesThatNameNoEntryAreRefused) {
    const std::string no_entry = "\xC3\xFB\xB3\xC6\xB2\xBB\xC4\xDC";  // the start of string 29
    for (const std::string bad : {"", "\\", "/", ".", "..", "x\\", "a\\..\\..\\", "\x81\x5C\\..", "..\\x.txt"}) {
        SCOPED_TRACE(bad);
        void* handle = open_fresh();
        std::string lines;
        EXPECT_EQ(add_seen(handle, {folder_ + "new.txt"}, {bad}, lines), 0);
        EXPECT_EQ(read_ansi_file(archive_), original_);
        EXPECT_NE(lines.find(no_entry), std::string::npos) << lines;
        lines.clear();
        EXPECT_EQ(add_seen(handle, {folder_ + "new.txt", folder_ + "new.txt"}, {bad, "\x81\x5C\xD5\x5C.txt"}, lines),
                  0);
        std::vector<std::string> after = listed_;
        after.push_back("\x81\x5C\xD5\x5C.txt");
        EXPECT_EQ(names(handle), after);
        EXPECT_NE(lines.find(": " + bad + "\r\n"), std::string::npos) << lines;
        EXPECT_EQ(dll().close_archive(handle), 0);

        handle = open_fresh();
        std::vector<std::string> shown;
        EXPECT_EQ(rename(handle, {0}, bad + std::string(1, '\0'), &shown), -1003);
        EXPECT_EQ(shown, std::vector<std::string>{"x.txt"});
        EXPECT_EQ(read_ansi_file(archive_), original_);
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
    // A leading separator and a drive are placeable as ever; a folder's name
    // may end in a separator.
    void* handle = open_fresh();
    std::vector<std::string> shown;
    const std::string new_names = std::string("\\lead.txt") + '\0' + "C:\\y.txt" + '\0' + "\x81\x5C\\" + '\0';
    ASSERT_EQ(rename(handle, {0, 1, 4}, new_names, &shown), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"\\lead.txt", "\\C\\y.txt", "\x81\x5C\\"}));
    EXPECT_EQ(names(handle),
              (std::vector<std::string>{"\\lead.txt", "\\C\\y.txt", "A.txt", "a.txt", "\x81\x5C\\", "dir\\c.txt"}));
    // An add under the drive's name replaces what that name was stored as.
    ASSERT_EQ(add(handle, {folder_ + "new.txt"}, {"c:\\Y.TXT"}, 0), 0);
    EXPECT_EQ(names(handle),
              (std::vector<std::string>{"\\lead.txt", "A.txt", "a.txt", "\x81\x5C\\", "dir\\c.txt", "\\c\\Y.TXT"}));
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// A folder's record renamed without a trailing separator stays a folder:
// stored with its slash, listed and shown with its backslash. A rename acts
// on exactly the entries the records name: the files in the folder keep
// their names unless their records come too.
TEST_F(DllNames, ARenamedFolderStaysAFolder) {
    void* handle = open_fresh();
    std::vector<std::string> shown;
    ASSERT_EQ(rename(handle, {4}, std::string("dir2\0", 5), &shown), 0);
    EXPECT_EQ(shown, std::vector<std::string>{"dir2\\"});
    EXPECT_EQ(names(handle), (std::vector<std::string>{"x.txt", "y.txt", "A.txt", "a.txt", "dir2\\", "dir\\c.txt"}));
    auto [entries, count] = listing(handle);
    ASSERT_EQ(count, 6);
    EXPECT_NE(u32(entries + 4 * 368, 0) & 0x1u, 0u);
    EXPECT_NE(read_ansi_file(archive_).find("dir2/"), std::string::npos);
    EXPECT_EQ(dll().close_archive(handle), 0);

    // A host that moves the folder's files names their records too, as it
    // does for a delete.
    handle = open_fresh();
    shown.clear();
    ASSERT_EQ(rename(handle, {4, 5}, std::string("dir2\0dir2\\c.txt\0", 16), &shown), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"dir2\\", "dir2\\c.txt"}));
    EXPECT_EQ(names(handle), (std::vector<std::string>{"x.txt", "y.txt", "A.txt", "a.txt", "dir2\\", "dir2\\c.txt"}));
    EXPECT_EQ(extract(handle, 5), "see");
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// The rename's taken-name check is the add's comparison: letter case and
// separator kind folded. A rename onto a name another entry holds, onto a
// path where a file and a folder would meet, two renames onto one name,
// or one entry named twice are refused, untouched; a case variant of the
// entry's own name, a swap, a move into the folder go through.
TEST_F(DllNames, RenamesOntoTakenNamesAreRefused) {
    const struct {
        std::vector<int32_t> indexes;
        std::string new_names;
    } refused[] = {
        {{0}, std::string("Y.TXT\0", 6)},
        {{3}, std::string("A.TXT\0", 6)},         // a.txt beside A.txt
        {{2}, std::string("a.TXT\0", 6)},
        {{0}, std::string("dir\0", 4)},           // a file where the folder is
        {{0}, std::string("DIR/\0", 5)},
        {{5}, std::string("dir\0", 4)},
        {{1}, std::string("x.txt\\sub\0", 10)},   // a folder where the file is
        {{4}, std::string("x.txt\0", 6)},
        {{0, 1}, std::string("m.txt\0M.TXT\0", 12)},
        {{0, 1}, std::string("p\0p\\s\0", 6)},
        {{0, 0}, std::string("q.txt\0r.txt\0", 12)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.new_names.substr(0, c.new_names.find('\0')));
        void* handle = open_fresh();
        std::vector<std::string> shown;
        EXPECT_EQ(rename(handle, c.indexes, c.new_names, &shown), -1003);
        for (size_t i = 0; i < c.indexes.size(); ++i) EXPECT_EQ(shown[i], listed_[c.indexes[i]]);
        EXPECT_EQ(read_ansi_file(archive_), original_);
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
    const struct {
        std::vector<int32_t> indexes;
        std::string new_names;
        std::vector<std::string> listed;
    } accepted[] = {
        {{0}, std::string("X.TXT\0", 6), {"X.TXT", "y.txt", "A.txt", "a.txt", "dir\\", "dir\\c.txt"}},
        {{0, 1}, std::string("y.txt\0x.txt\0", 12), {"y.txt", "x.txt", "A.txt", "a.txt", "dir\\", "dir\\c.txt"}},
        {{1}, std::string("Dir\\y.txt\0", 10), {"x.txt", "Dir\\y.txt", "A.txt", "a.txt", "dir\\", "dir\\c.txt"}},
        {{5}, std::string("dir\\C.TXT\0", 10), {"x.txt", "y.txt", "A.txt", "a.txt", "dir\\", "dir\\C.TXT"}},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.new_names.substr(0, c.new_names.find('\0')));
        void* handle = open_fresh();
        ASSERT_EQ(rename(handle, c.indexes, c.new_names), 0);
        EXPECT_EQ(names(handle), c.listed);
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
}

// A host's record names its entry under the same comparison: one whose
// name differs from its entry's only in case ("X.TXT" for x.txt) selects
// it, by its index or, elsewhere, as the one entry of that name; where
// twins share the key and none lists exactly so, only the index decides.
TEST_F(DllNames, ARecordNamesItsEntryWithoutRegardToCase) {
    const struct {
        uint32_t index;
        const char* name;
        int32_t result;
        std::vector<std::string> left;
    } cases[] = {
        {0, "X.TXT", 0, {"y.txt", "A.txt", "a.txt", "dir\\", "dir\\c.txt"}},
        {1, "X.TXT", 0, {"y.txt", "A.txt", "a.txt", "dir\\", "dir\\c.txt"}},
        {5, "DIR/C.txt", 0, {"x.txt", "y.txt", "A.txt", "a.txt", "dir\\"}},
        {2, "A.TXT", 0, {"x.txt", "y.txt", "a.txt", "dir\\", "dir\\c.txt"}},
        {0, "A.TXT", -1003, {}},  // twins: neither is the record's
        {0, "a.txt", 0, {"x.txt", "y.txt", "A.txt", "dir\\", "dir\\c.txt"}},  // the exact one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* handle = open_fresh();
        unsigned char record[368];
        std::memcpy(record, listing(handle).first, 368);
        put<uint32_t>(record, 44, c.index);
        std::memset(record + 64, 0, 260);
        std::memcpy(record + 64, c.name, std::strlen(c.name));
        unsigned char* pointer = record;
        unsigned char request[32] = {};
        put<int32_t>(request, 4, 1);
        put(request, 8, &pointer);
        EXPECT_EQ(dll().delete_files(handle, request), c.result);
        if (c.result == 0)
            EXPECT_EQ(names(handle), c.left);
        else
            EXPECT_EQ(read_ansi_file(archive_), original_);
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
}

// An add never puts a file and a folder on one path: a file where the
// folder is, a folder (or a file below one) where a file is, within the
// request too (the later name goes). That file is skipped with a line
// naming it; the rest is added, a folder over the folder replaces it.
TEST_F(DllNames, AnAddThatPutsAFileAndAFolderOnOnePathSkipsThatFile) {
    const std::string one_path = "\xB4\xE6\xB5\xB5\xD6\xD0\xCD\xAC";  // the start of string 30
    const std::string file = folder_ + "new.txt", folder = folder_ + "sub";
    const struct {
        std::vector<std::string> paths, names;
        std::vector<std::string> skipped, added;
    } cases[] = {
        {{file}, {"dir"}, {"dir"}, {}},
        {{file}, {"x.txt\\sub"}, {"x.txt\\sub"}, {}},
        {{folder}, {"x.txt"}, {"x.txt"}, {}},
        {{file, file}, {"p", "p\\q"}, {"p\\q"}, {"p"}},
        {{file, file}, {"p\\q", "P"}, {"P"}, {"p\\q"}},
        {{folder, file}, {"p", "p"}, {"p"}, {"p\\"}},
        {{file, folder}, {"dir\\new.txt", "Dir"}, {}, {"dir\\new.txt", "Dir\\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.back());
        void* handle = open_fresh();
        std::string lines;
        EXPECT_EQ(add_seen(handle, c.paths, c.names, lines), 0);
        for (const std::string& name : c.skipped)
            EXPECT_NE(lines.find(one_path), std::string::npos) << name << lines;
        if (c.added.empty()) {
            EXPECT_EQ(read_ansi_file(archive_), original_);
            EXPECT_EQ(names(handle), listed_);
        } else {
            std::vector<std::string> listed = listed_;
            for (const std::string& name : c.added) {
                if (name == "Dir\\")
                    listed.erase(listed.begin() + 4);  // the folder replaced
                listed.push_back(name);
            }
            EXPECT_EQ(names(handle), listed);
        }
        EXPECT_EQ(dll().close_archive(handle), 0);
    }
}

// An archive of about 4 GiB that costs no disk: one stored entry of zeros
// whose data is left as a hole (writing past the end of a file leaves one),
// its central header and the end record.
void write_sparse_archive(const std::string& path, uint64_t archive_size) {
    const std::string name = "zeros.bin";
    const uint32_t size = static_cast<uint32_t>(archive_size - (30 + 46 + 22 + 2 * name.size()));
    const std::string zeros(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (uint32_t left = size; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(zeros.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), n);
        left -= n;
    }
    unsigned char local[30] = {0x50, 0x4B, 3, 4, 10};
    unsigned char central[46] = {0x50, 0x4B, 1, 2, 20, 0, 10};
    unsigned char end[22] = {0x50, 0x4B, 5, 6};
    for (unsigned char* header : {local + 14, central + 16}) {
        put<uint32_t>(header, 0, static_cast<uint32_t>(crc));
        put<uint32_t>(header, 4, size);
        put<uint32_t>(header, 8, size);
        put<uint16_t>(header, 12, static_cast<uint16_t>(name.size()));
    }
    const uint32_t directory = static_cast<uint32_t>(30 + name.size() + size);
    put<uint16_t>(end, 8, 1);
    put<uint16_t>(end, 10, 1);
    put<uint32_t>(end, 12, static_cast<uint32_t>(46 + name.size()));
    put<uint32_t>(end, 16, directory);
    const std::string head = std::string(reinterpret_cast<char*>(local), 30) + name;
    const std::string tail = std::string(reinterpret_cast<char*>(central), 46) + name +
                             std::string(reinterpret_cast<char*>(end), 22);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    LARGE_INTEGER at{};
    at.QuadPart = directory;
    EXPECT_TRUE(WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &n, nullptr));
    EXPECT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    EXPECT_TRUE(WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &n, nullptr));
    CloseHandle(h);
}

// An add whose result passes 4 GiB: the new entry's offset goes into a
// ZIP64 field and the directory's into a ZIP64 end record, and the archive
// lists, extracts and changes again through the exports. Deleting the
// entry in front moves the new one back below 4 GiB, its offset rewritten
// in its ZIP64 field. The old archive is sparse; the copy costs 4 GiB of
// disk until the delete.
TEST_F(DllUpdate, AnAddPastFourGibibytesWritesZip64Records) {
    std::string noise(16 << 20, '\0');  // 16 MiB that do not compress
    uint32_t x = 4;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    write_ansi_file(folder_ + "noise.bin", noise);
    void* handle = create(nullptr);
    ASSERT_NE(handle, nullptr);
    // 12 MiB of room below 4 GiB.
    write_sparse_archive(archive_, (uint64_t{1} << 32) - (12 << 20));
    ASSERT_EQ(add(handle, {folder_ + "noise.bin"}, {"noise.bin"}, 0), 0);
    EXPECT_EQ(names(handle), (std::vector<std::string>{"zeros.bin", "noise.bin"}));
    EXPECT_TRUE(extract(handle, 1) == noise);
    ASSERT_EQ(delete_entry(handle, 0), 0);
    EXPECT_EQ(names(handle), std::vector<std::string>{"noise.bin"});
    EXPECT_TRUE(extract(handle, 0) == noise);
    EXPECT_EQ(dll().close_archive(handle), 0);
    DeleteFileA(archive_.c_str());
}

// The archive among its own sources under other spellings than its path:
// relative, with "." and ".." steps, without its drive, through another
// link. Each is the same file, refused with -1005 before anything is
// touched; a copy of the archive is another file and is added.
TEST_F(DllUpdate, TheArchiveAmongItsSourcesUnderAnotherSpellingIsRefused) {
    write_ansi_file(folder_ + "a.txt", "aaaa");
    void* handle = create(nullptr);
    ASSERT_EQ(add(handle, {folder_ + "a.txt"}, {"a.txt"}, 6), 0);
    const std::string before = read_ansi_file(archive_);
    const std::string link = folder_ + "link.zip";
    ASSERT_TRUE(CreateHardLinkA(link.c_str(), archive_.c_str(), nullptr));
    const std::vector<std::string> files = folder_names(folder_);

    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    const std::string file = archive_.substr(folder_.size());
    // The folder's name, which ends in 0x5C trail bytes, behind the
    // temporary folder it lies in.
    char temp[MAX_PATH];
    const std::string folder_name = folder_.substr(GetTempPathA(MAX_PATH, temp));
    for (const std::string& spelling : {folder_ + ".\\" + file, folder_ + "..\\" + folder_name + file, file,
                                        ".\\" + file, archive_.substr(2), link}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(add(handle, {folder_ + "a.txt", spelling}, {"b.txt", "self.zip"}, 6), -1005);
        EXPECT_TRUE(read_ansi_file(archive_) == before);
        EXPECT_EQ(folder_names(folder_), files);
    }
    SetCurrentDirectoryA(previous);

    const std::string copy = folder_ + "copy.zip";
    write_ansi_file(copy, before);
    EXPECT_EQ(add(handle, {copy}, {"copy.zip"}, 6), 0);
    EXPECT_EQ(names(handle), (std::vector<std::string>{"a.txt", "copy.zip"}));
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// Another program holds the archive open for writing and lets others only
// read (as an update elsewhere does), or not share it at all. Opening it
// meanwhile is a failure to access the file (-1003), not a file that is no
// archive (-2); an update through a handle opened before cannot open it
// (-1004). The archive stays as it was, and opens again once it is free.
TEST_F(DllUpdate, ASharingConflictIsAFileError) {
    write_ansi_file(folder_ + "a.txt", "aaaa");
    void* handle = create(nullptr);
    ASSERT_EQ(add(handle, {folder_ + "a.txt"}, {"a.txt"}, 6), 0);
    const std::string before = read_ansi_file(archive_);
    const std::vector<std::string> files = folder_names(folder_);
    unsigned char open_request[32] = {};
    put(open_request, 8, archive_.c_str());
    for (const DWORD sharing : {DWORD{FILE_SHARE_READ}, DWORD{0}}) {
        SCOPED_TRACE(sharing);
        HANDLE holder = CreateFileA(archive_.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(dll().open_archive(open_request, &other), -1003);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(add(handle, {folder_ + "a.txt"}, {"c.txt"}, 6), -1004);
        CloseHandle(holder);
        EXPECT_EQ(read_ansi_file(archive_), before);
        EXPECT_EQ(folder_names(folder_), files);
    }
    void* reopened = nullptr;
    ASSERT_EQ(dll().open_archive(open_request, &reopened), 0);
    EXPECT_EQ(names(reopened), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(dll().close_archive(reopened), 0);
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// Whatever holds the archive open and keeps writers out (a second handle of
// the plug-in on it, a decode handle not yet stopped, another program
// reading it) fails add, delete and rename alike with -1004, and the text
// of -1004 then says that the archive is in use, not that the disk is
// write-protected; once the holder lets go the same handle updates. A
// -1004 of another cause gives the old text again.
TEST_F(DllUpdate, AnArchiveInUseFailsEveryUpdateWithATextThatSaysSo) {
    write_ansi_file(folder_ + "a.txt", std::string(3000, 'a'));
    void* handle = create(nullptr);
    ASSERT_EQ(add(handle, {folder_ + "a.txt"}, {"a.txt"}, 6), 0);
    auto error_text = [](int32_t code) {
        char text[256] = {};
        EXPECT_EQ(dll().get_error(code, text), 0);
        return std::string(text);
    };
    const std::string in_use = oxv::test::gbk(L"不能更新存档文件:\r\n存档文件正在使用中（另一个窗口或程序打开着它）。请先关闭它，再试一次。");
    const std::string cannot_create = oxv::test::gbk(L"不能建立存档文件:\r\n不能存取盘片，可能写保护或文件名无效。");

    unsigned char open_request[32] = {};
    put(open_request, 8, archive_.c_str());
    struct Holder {
        const char* what;
        std::function<void()> hold, release;
    };
    void* second = nullptr;
    void* decode = nullptr;
    std::string page(3000, '\0');
    HANDLE reader = INVALID_HANDLE_VALUE;
    const Holder holders[] = {
        {"a second archive handle", [&] { ASSERT_EQ(dll().open_archive(open_request, &second), 0); },
         [&] { EXPECT_EQ(dll().close_archive(second), 0); }},
        {"a decode handle not stopped",
         [&] {
             unsigned char request[40] = {};
             put(request, 16, reinterpret_cast<unsigned char*>(page.data()));
             ASSERT_EQ(dll().decode_start(handle, &decode, listing(handle).first, request), 0);
         },
         [&] { EXPECT_EQ(dll().decode_stop(decode), 0); }},
        {"another program reading",
         [&] {
             reader = CreateFileA(archive_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
             ASSERT_NE(reader, INVALID_HANDLE_VALUE);
         },
         [&] { CloseHandle(reader); }},
    };
    int added = 0;
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.what);
        holder.hold();
        const std::string before = read_ansi_file(archive_);
        EXPECT_EQ(add(handle, {folder_ + "a.txt"}, {"b.txt"}, 6), -1004);
        EXPECT_EQ(error_text(-1004), in_use);
        EXPECT_EQ(delete_entry(handle, 0), -1004);
        EXPECT_EQ(rename(handle, {0}, std::string("c.txt\0", 6)), -1004);
        EXPECT_EQ(error_text(-1004), in_use);
        EXPECT_EQ(read_ansi_file(archive_), before);
        holder.release();
        EXPECT_EQ(add(handle, {folder_ + "a.txt"}, {"added" + std::to_string(++added) + ".txt"}, 6), 0);
        // Another cause of -1004: a folder that does not exist.
        unsigned char create_request[40] = {};
        const std::string nowhere = folder_ + "missing\\x.zip";
        put(create_request, 8, nowhere.c_str());
        put<uint32_t>(create_request, 16, 0x0050495A);
        void* none = nullptr;
        EXPECT_EQ(dll().create_archive(create_request, &none), -1004);
        EXPECT_EQ(error_text(-1004), cannot_create);
    }
    EXPECT_EQ(names(handle), (std::vector<std::string>{"a.txt", "added1.txt", "added2.txt", "added3.txt"}));
    EXPECT_EQ(dll().close_archive(handle), 0);
}

// An end record whose directory offset falls some bytes short of where the
// directory lies, its entries' offsets right: the DLL takes no leading data
// from it, lists and extracts every entry, and a delete writes the offset
// as it is.
TEST_F(DllUpdate, ADirectoryOffsetThatFallsShortMisplacesNoEntry) {
    oxv::test::ArchivePlan plan;
    plan.entries.push_back({.name = "a.txt", .data = std::string(3000, 'a'), .deflate = true});
    plan.entries.push_back({.name = "b/c.txt", .data = "second"});
    plan.entries.push_back({.name = "d.txt", .data = "third"});
    const std::string built = oxv::test::build_zip(plan);
    const uint32_t cd_offset = u32(reinterpret_cast<const unsigned char*>(built.data()) + built.size() - 22, 16);
    for (uint32_t short_by : {1u, 40u}) {
        SCOPED_TRACE(short_by);
        plan.end.cd_offset = cd_offset - short_by;
        write_ansi_file(archive_, oxv::test::build_zip(plan));
        void* handle = open_existing(archive_);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(names(handle), (std::vector<std::string>{"a.txt", "b\\c.txt", "d.txt"}));
        EXPECT_EQ(extract(handle, 0), std::string(3000, 'a'));
        EXPECT_EQ(extract(handle, 1), "second");
        EXPECT_EQ(extract(handle, 2), "third");
        ASSERT_EQ(delete_entry(handle, 1), 0);
        EXPECT_EQ(names(handle), (std::vector<std::string>{"a.txt", "d.txt"}));
        EXPECT_EQ(extract(handle, 1), "third");
        EXPECT_EQ(dll().close_archive(handle), 0);
        const std::string after = read_ansi_file(archive_);
        const auto* end = reinterpret_cast<const unsigned char*>(after.data()) + after.size() - 22;
        EXPECT_EQ(u32(end, 16) + u32(end, 12), after.size() - 22);
    }
}

// One rule for an archive without entries: what lists as one takes an add
// (22 bytes of an end record, whatever it counts), and what does not (an
// empty archive's record with more after its comment) is no archive.
TEST_F(DllUpdate, WhatListsAsAnEmptyArchiveTakesAnAdd) {
    write_ansi_file(folder_ + "a.txt", "added");
    oxv::test::ArchivePlan counting;
    counting.end = {.entries_this_disk = 3, .entries_total = 3, .cd_size = 138};
    const std::string record = oxv::test::build_zip(counting);
    ASSERT_EQ(record.size(), 22u);
    write_ansi_file(archive_, record);
    void* handle = open_existing(archive_);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(names(handle), std::vector<std::string>{});
    ASSERT_EQ(add(handle, {folder_ + "a.txt"}, {"a.txt"}, 6), 0);
    EXPECT_EQ(names(handle), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(extract(handle, 0), "added");
    EXPECT_EQ(dll().close_archive(handle), 0);

    const std::string more = oxv::test::build_zip(oxv::test::ArchivePlan{.comment = "c"}) + "x";
    write_ansi_file(archive_, more);
    EXPECT_EQ(open_existing(archive_, -2), nullptr);
    EXPECT_EQ(read_ansi_file(archive_), more);
}

// A ZIP64 archive whose values all fit the classic end record loses its
// ZIP64 end record and locator in every update: an emptied one is the
// 22-byte record and its comment (a ZIP64 end record counting no entries
// makes other readers refuse the file).
TEST_F(DllUpdate, UpdatesWriteZip64EndRecordsOnlyWhereAValueNeedsThem) {
    write_ansi_file(folder_ + "new.txt", "new");
    const auto zip64_archive = [](size_t entries) {
        oxv::test::Zip64Archive archive;
        for (size_t i = 0; i < entries; ++i)
            archive.entries.push_back({.name = "e" + std::to_string(i) + ".txt", .data = "data " + std::to_string(i),
                                       .central = oxv::test::kZ64Sizes, .local = oxv::test::kZ64Sizes});
        archive.comment = "kept";
        return oxv::test::build_zip64(archive);
    };
    const auto has_zip64_end = [](const std::string& bytes) {
        return bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos ||
               bytes.find(std::string("PK\x06\x07", 4)) != std::string::npos;
    };
    struct Case {
        const char* what;
        size_t entries;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"every entry deleted", 1, {}},
        {"one of three deleted", 3, {"e1.txt", "e2.txt"}},
        {"renamed", 3, {"e0.txt", "r.txt", "e2.txt"}},
        {"added to", 3, {"e0.txt", "e1.txt", "e2.txt", "new.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = zip64_archive(c.entries);
        ASSERT_TRUE(has_zip64_end(before));
        write_ansi_file(archive_, before);
        void* handle = open_existing(archive_);
        ASSERT_NE(handle, nullptr);
        const std::string what = c.what;
        if (what == "renamed") {
            ASSERT_EQ(rename(handle, {1}, std::string("r.txt\0", 6)), 0);
        } else if (what == "added to") {
            ASSERT_EQ(add(handle, {folder_ + "new.txt"}, {"new.txt"}, 6), 0);
        } else {
            ASSERT_EQ(delete_entry(handle, 0), 0);
        }
        EXPECT_EQ(names(handle), c.after);
        if (!c.after.empty()) {
            EXPECT_EQ(extract(handle, 0), "data " + c.after[0].substr(1, 1));
        }
        EXPECT_EQ(dll().close_archive(handle), 0);
        const std::string after = read_ansi_file(archive_);
        EXPECT_FALSE(has_zip64_end(after));
        EXPECT_EQ(after.substr(after.size() - 4), "kept");
        if (c.after.empty()) {
            EXPECT_EQ(after, oxv::test::build_zip(oxv::test::ArchivePlan{.comment = "kept"}));
        }
    }
}

// An archive whose download stopped before its directory: the DLL lists and
// extracts its whole entries, and refuses every update, the file and its
// folder as they were.
TEST_F(DllUpdate, ACutArchiveIsListedButNeverUpdated) {
    write_ansi_file(folder_ + "a.txt", std::string(5000, 'a'));
    write_ansi_file(folder_ + "b.txt", "bbbb");
    void* handle = create(nullptr);
    ASSERT_EQ(add(handle, {folder_ + "a.txt", folder_ + "b.txt"}, {"a.txt", "b.txt"}, 6), 0);
    ASSERT_EQ(dll().close_archive(handle), 0);
    const std::string whole = read_ansi_file(archive_);
    const std::string cut = whole.substr(0, whole.find(std::string("PK\x01\x02", 4)));
    write_ansi_file(archive_, cut);
    const std::vector<std::string> files = folder_names(folder_);

    unsigned char open_request[32] = {};
    put(open_request, 8, archive_.c_str());
    handle = nullptr;
    ASSERT_EQ(dll().open_archive(open_request, &handle), 0);
    EXPECT_EQ(names(handle), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(extract(handle, 0), std::string(5000, 'a'));
    EXPECT_EQ(add(handle, {folder_ + "a.txt"}, {"c.txt"}, 6), -1003);
    EXPECT_EQ(delete_entry(handle, 0), -1003);
    std::vector<std::string> shown;
    EXPECT_EQ(rename(handle, {1}, std::string("z.txt\0", 6), &shown), -1003);
    EXPECT_EQ(shown, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(read_ansi_file(archive_), cut);
    EXPECT_EQ(folder_names(folder_), files);
    EXPECT_EQ(extract(handle, 1), "bbbb");
    EXPECT_EQ(dll().close_archive(handle), 0);
}

}  // namespace

int main(int argc, char** argv) { return oxv::test::run_dll_tests(argc, argv); }
