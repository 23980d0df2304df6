// The reference host's rules for where an entry is written, linked
// directly: hostile names against the safe relative path, the device-name
// and trailing-dot rules, and the numbering of paths that another entry of
// the same extraction holds. Runs under wine with code page 936, so that
// GBK names with a 0x5C trail byte go through every rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gbk.h"
#include "host/safe_path.h"

namespace {

using oxv::test::gbk;
using oxvhost::OutputPaths;

// The whole of a name's way to its path, as extract takes it.
std::string ruled(const std::string& name) { return oxvhost::windows_path(oxvhost::safe_relative(name)); }

TEST(HostPaths, HostileNamesStayBelowTheFolderAndOpenNoDevice) {
    struct Case {
        std::string name, path;
    };
    const std::vector<Case> cases = {
        {"good.txt", "good.txt"},
        {"../../etc/passwd", "etc\\passwd"},
        {"..\\..\\up.txt", "up.txt"},
        {"C:\\Windows\\evil.dll", "Windows\\evil.dll"},
        {"c:evil.txt", "evil.txt"},
        {"/abs/aux", "abs\\_aux"},
        {"\\\\server\\share\\x", "server\\share\\x"},
        {"a/./b//c", "a\\b\\c"},
        {"..", ""},
        {"good.txt.", "good.txt_"},
        {"trail. /x.txt", "trail__\\x.txt"},
        {"dots/.../x", "dots\\___\\x"},
        {"COM1", "_COM1"},
        {"com9.tar.gz", "_com9.tar.gz"},
        {"Lpt5", "_Lpt5"},
        {"prn.", "_prn_"},
        {"nul .txt", "_nul .txt"},
        {"con:stream", "_con:stream"},
        {"con/inner.txt", "_con\\inner.txt"},
        {"dir/AUX.jpg", "dir\\_AUX.jpg"},
        {"COM10", "COM10"},
        {"LPT0.txt", "LPT0.txt"},
        {"CONFIG.SYS", "CONFIG.SYS"},
        {"nul_x", "nul_x"},
        {"CO", "CO"},
        // A GBK name whose trail byte is '\\' (乗 is 81 5C) is one component,
        // and a trailing dot after it is a dot.
        {gbk(L"乗/誠.txt."), gbk(L"乗\\誠.txt_")},
        {gbk(L"乗"), gbk(L"乗")},
    };
    for (const Case& c : cases) EXPECT_EQ(ruled(c.name), c.path) << c.name;
}

// An entry of which nothing is left below the folder, or a file whose path
// ends in a separator, is not written (and counts as failed).
TEST(HostPaths, EntriesThatCannotBePlaced) {
    struct Case {
        std::string name;
        bool folder, placed;
    };
    const std::vector<Case> cases = {
        {"", false, false},        {"", true, false},         {"\\", true, false},
        {"../..", false, false},   {"C:", false, false},      {"./", true, false},
        {"x/", false, false},      {"a/../../", false, false}, {"x/", true, true},
        {"../x", false, true},     {"dir", true, true},        {gbk(L"乗"), false, true},
        {gbk(L"乗\\"), false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oxvhost::can_place(oxvhost::safe_relative(c.name), c.folder), c.placed) << c.name << c.folder;
}

TEST(HostPaths, DeviceNamesWithSuperscriptDigitsNeedTheirCodePage) {
    // Under 936 the superscript digits are two bytes: "COM¹" is a device.
    EXPECT_TRUE(oxvhost::is_device_name(gbk(L"COM¹.txt")));
    EXPECT_TRUE(oxvhost::is_device_name(gbk(L"lpt³")));
    EXPECT_FALSE(oxvhost::is_device_name(gbk(L"COM²x")));
}

TEST(HostPaths, NumberGoesBeforeTheExtensionOfTheLastComponent) {
    struct Case {
        std::string path;
        unsigned n;
        std::string numbered;
    };
    const std::vector<Case> cases = {
        {"a.txt", 2, "a (2).txt"},
        {"a.tar.gz", 3, "a.tar (3).gz"},
        {"README", 2, "README (2)"},
        {".profile", 2, ".profile (2)"},
        {"dir.d\\file", 2, "dir.d\\file (2)"},
        {"dir\\x.jpg", 10, "dir\\x (10).jpg"},
        {gbk(L"乗.txt"), 2, gbk(L"乗 (2).txt")},
    };
    for (const Case& c : cases) EXPECT_EQ(oxvhost::numbered(c.path, c.n), c.numbered) << c.path;
}

// The files of one extraction, in order; folders first, as extract adds them.
std::vector<std::string> claim(const std::vector<std::string>& folders, const std::vector<std::string>& files) {
    OutputPaths paths;
    for (const std::string& f : folders) paths.add_folder(f);
    std::vector<std::string> out;
    for (const std::string& f : files) out.push_back(paths.claim_file(f));
    return out;
}

TEST(HostPaths, NoTwoEntriesShareAFile) {
    using List = std::vector<std::string>;
    // Without regard to case, as Windows compares names.
    EXPECT_EQ(claim({}, {"A.txt", "a.txt", "a.TXT", "b.txt"}), (List{"A.txt", "a (2).txt", "a (3).TXT", "b.txt"}));
    // The rules' own clashes: "taken." is ruled "taken_".
    EXPECT_EQ(claim({}, {ruled("taken_"), ruled("taken."), ruled("taken ")}),
              (List{"taken_", "taken_ (2)", "taken_ (3)"}));
    // A numbered form another entry already holds is passed over.
    EXPECT_EQ(claim({}, {"n.txt", "n (2).txt", "N.txt"}), (List{"n.txt", "n (2).txt", "N (3).txt"}));
    EXPECT_EQ(claim({}, {"a.txt", "A.txt", "a (2).txt"}), (List{"a.txt", "A (2).txt", "a (2) (2).txt"}));
    // The same name in two folders is no clash; the folders compare without case.
    EXPECT_EQ(claim({}, {"x\\f", "y\\f", "X\\F"}), (List{"x\\f", "y\\f", "X\\F (2)"}));
    // Double-byte names fold as text, not as bytes.
    EXPECT_EQ(claim({}, {gbk(L"Ｂ.txt"), gbk(L"ｂ.txt")}), (List{gbk(L"Ｂ.txt"), gbk(L"ｂ (2).txt")}));
    EXPECT_EQ(claim({}, {gbk(L"乗.txt"), gbk(L"乗.txt")}), (List{gbk(L"乗.txt"), gbk(L"乗 (2).txt")}));
}

TEST(HostPaths, AFolderOfTheExtractionIsNeverAFile) {
    using List = std::vector<std::string>;
    // A folder entry, and the folders on the way to a later entry.
    EXPECT_EQ(claim({"pics", "Deep\\er"}, {"PICS", "deep", "deep\\ER", "deep\\er\\x"}),
              (List{"PICS (2)", "deep (2)", "deep\\ER (2)", "deep\\er\\x"}));
    // A separator at the end names no further folder.
    EXPECT_EQ(claim({"album\\"}, {"album"}), (List{"album (2)"}));
}

}  // namespace
