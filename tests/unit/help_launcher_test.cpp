// The help launcher over a scripted system: which file it opens, how it
// finds and loads the HTML Help control, when it shows the control's error
// text, and that a control that failed to load is never looked for again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "plugin/result_codes.h"
#include "ui/help_launcher.h"

#if defined(_WIN32)
#include <windows.h>
#include <shlwapi.h>
#endif

namespace {

using namespace oxv;
using namespace oxv::ui;

// The scripted system: what it answers and what it was asked.
struct Fake {
    // With the defaults the control loads from its registered path but opening the help returns
    // null. A test that wants success sets viewer, and the others get the error path without
    // further setup.
    std::string module_file = "C:\\p\\x.dll";
    bool registered = true;
    bool expandable = false;
    std::string server = "C:\\windows\\system32\\hhctrl.ocx";
    uint32_t expanded_size = 0;  // 0: the real length
    bool library_loads = true;
    bool system_library_loads = true;
    bool has_entry = true;
    void* viewer = nullptr;          // what opening the table of contents returns
    bool error_answers = true;       // HH_GET_LAST_ERROR returns non-null
    int32_t error_result = -2147467259;  // E_FAIL
    bool has_description = true;
    bool ansi_converts = true;

    int registry_reads = 0;
    std::vector<std::string> loads;         // by full path
    std::vector<std::string> system_loads;  // by name, system folder
    int entry_lookups = 0;
    struct Call {
        void* caller;
        // A null file is recorded as "", so file_null is needed to tell the two apart.
        std::string file;
        bool file_null;
        uint32_t command;
    };
    std::vector<Call> calls;
    std::vector<void*> not_topmost;
    int descriptions_freed = 0;
    struct Box {
        void* owner;
        std::string text, caption;
    };
    std::vector<Box> boxes;
};
// The functions in kFakeSystem capture nothing and reach the script through this pointer. It has
// to point at a live Fake before a launcher is used; tests that switch to a local one put the
// fixture's back after their loop.
Fake* g_fake = nullptr;

char16_t g_description[] = u"cannot open";

// Stands in for the control's entry point. Opening the contents returns the scripted viewer, the
// error query fills the caller's record, and other commands get null.
void* entry(void* caller, const char* file, uint32_t command, uintptr_t data) {
    g_fake->calls.push_back({caller, file ? file : "", file == nullptr, command});
    if (command == kHelpDisplayToc) return g_fake->viewer;
    if (command != kHelpGetLastError || !g_fake->error_answers) return nullptr;
    auto* error = reinterpret_cast<HelpLastError*>(data);
    // The launcher has to fill in the size itself before asking.
    EXPECT_EQ(error->size, 16);
    error->result = g_fake->error_result;
    error->description = g_fake->has_description ? g_description : nullptr;
    // Not a real address; being non-null is what says that the record was filled in.
    return reinterpret_cast<void*>(1);
}

// The functions are matched to the members of HelpSystem by position, so a change of order there
// has to be repeated here.
const HelpSystem kFakeSystem{
    [](void*, char* out, uint32_t size) -> uint32_t {
        const std::string& name = g_fake->module_file;
        // Like the Windows call, a name that does not fit is cut, terminated, and answered with
        // the buffer size instead of the length. With size 4, "abc" returns 3, while "abcd" leaves
        // "abc" in the buffer and returns 4, which is how a caller can tell.
        const size_t n = name.size() < size ? name.size() : size - 1;
        std::memcpy(out, name.data(), n);
        out[n] = '\0';
        return name.size() < size ? static_cast<uint32_t>(n) : size;
    },
    [](char* out, uint32_t size, bool* expandable) {
        // Counted before the answer is chosen, so a lookup that finds nothing counts too.
        ++g_fake->registry_reads;
        if (!g_fake->registered) return false;
        std::strncpy(out, g_fake->server.c_str(), size);
        // strncpy writes no terminator when the source fills the buffer.
        out[size - 1] = '\0';
        *expandable = g_fake->expandable;
        return true;
    },
    [](const char* text, char* out, uint32_t size) -> uint32_t {
        std::string result = text;
        const size_t at = result.find("%SystemRoot%");
        if (at != std::string::npos) result.replace(at, 12, "C:\\windows");
        // The size includes the terminator. A scripted size takes the place of the real one, so a
        // test can claim an expansion that is too long without building such a path.
        const uint32_t needed = g_fake->expanded_size ? g_fake->expanded_size : uint32_t(result.size() + 1);
        // If it does not fit, out is left unwritten, so the caller has to compare the returned
        // size before using the text.
        if (needed <= size) std::memcpy(out, result.c_str(), result.size() + 1);
        return needed;
    },
    [](const char* path) -> void* {
        g_fake->loads.push_back(path);
        // Distinct made-up handles; the fake does not look behind them.
        return g_fake->library_loads ? reinterpret_cast<void*>(0x1000) : nullptr;
    },
    [](const char* name) -> void* {
        g_fake->system_loads.push_back(name);
        return g_fake->system_library_loads ? reinterpret_cast<void*>(0x2000) : nullptr;
    },
    [](void*) -> HtmlHelpEntry {
        ++g_fake->entry_lookups;
        return g_fake->has_entry ? &entry : nullptr;
    },
    []() -> void* { return reinterpret_cast<void*>(0xD00); },
    [](void* window) { g_fake->not_topmost.push_back(window); },
    [](const char16_t* text) -> char* {
        // Plays the part of a conversion that runs out of memory.
        if (!g_fake->ansi_converts) return nullptr;
        std::string narrow;
        // Dropping the upper byte is enough because the scripted description is ASCII.
        for (; *text; ++text) narrow += static_cast<char>(*text);
        char* out = static_cast<char*>(std::malloc(narrow.size() + 1));
        std::memcpy(out, narrow.c_str(), narrow.size() + 1);
        return out;
    },
    [](char16_t* text) {
        // The launcher has to give back the very pointer it received, not a copy. Nothing is
        // released here, because the text is a static array; the call is just counted.
        EXPECT_EQ(text, g_description);
        ++g_fake->descriptions_freed;
    },
    [](void* owner, const char* text, const char* caption) { g_fake->boxes.push_back({owner, text, caption}); },
};

class HelpLauncherTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so g_fake is still null while launcher is
    // constructed. The launcher's constructor therefore must not call any of the system functions.
    HelpLauncherTest() { g_fake = &fake; }
    ~HelpLauncherTest() override { g_fake = nullptr; }
    Fake fake;
    HelpLauncher launcher{kFakeSystem};
    void* const owner = reinterpret_cast<void*>(0x0E0);
};

TEST(HelpPath, ExtensionOfTheLastComponentBecomesChm) {
    struct Case {
        const char* module;
        const char* help;
    };
    // The extension starts at the last dot of the last path component. In a.b.dll only .dll is
    // replaced, while the dot in my.dir belongs to the folder, so x simply gains .chm.
    const Case cases[] = {
        {"C:\\p\\x.dll", "C:\\p\\x.chm"},
        {"C:\\p\\x", "C:\\p\\x.chm"},
        {"C:\\p\\a.b.dll", "C:\\p\\a.b.chm"},
        {"C:\\my.dir\\x", "C:\\my.dir\\x.chm"},
        {"C:\\p\\x.y z", "C:\\p\\x.y z.chm"},  // a blank ends the extension
        {"C:\\p\\x.", "C:\\p\\x.chm"},
        // 0x95 0x5C is one character whose trail byte is a backslash: the
        // dot before it still starts the extension.
        {"C:\\p\\x.d\x95\x5C", "C:\\p\\x.chm"},
        // "表.dll": a name of two-byte characters.
        {"C:\\\xB1\xED\\\xB1\xED.dll", "C:\\\xB1\xED\\\xB1\xED.chm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        char out[kHelpPathSize];
        ASSERT_TRUE(help_path_for(c.module, out, sizeof out));
        EXPECT_STREQ(out, c.help);
#if defined(_WIN32)
        // The system's own rule, under code page 936.
        EXPECT_EQ(find_extension(c.module) - c.module, PathFindExtensionA(c.module) - c.module);
#endif
    }
}

TEST(HelpPath, RefusesWhatDoesNotFit) {
    // Three bytes of drive and backslash plus 252 letters.
    const std::string stem = "C:\\" + std::string(252, 'a');  // 255 bytes
    char out[kHelpPathSize];
    EXPECT_TRUE(help_path_for((stem + ".dll").c_str(), out, sizeof out));  // 259 + terminator
    EXPECT_EQ(std::strlen(out), 259u);
    // One letter more makes 260 bytes and a terminator. The result is refused and emptied, since a
    // shortened path could name a different file.
    EXPECT_FALSE(help_path_for((stem + "a.dll").c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
}

TEST_F(HelpLauncherTest, OpensTheTableOfContentsOfTheModulesHelpFile) {
    fake.viewer = reinterpret_cast<void*>(0xAB);
    launcher.show(owner);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].caller, reinterpret_cast<void*>(0xD00));  // the desktop
    EXPECT_EQ(fake.calls[0].file, "C:\\p\\x.chm");
    EXPECT_EQ(fake.calls[0].command, kHelpDisplayToc);
    // A successful open is followed by taking the viewer window out of the topmost position, and
    // the single call above shows that no error was asked for.
    EXPECT_EQ(fake.not_topmost, std::vector<void*>{fake.viewer});
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_EQ(fake.loads, std::vector<std::string>{"C:\\windows\\system32\\hhctrl.ocx"});
    EXPECT_TRUE(fake.system_loads.empty());

    // Loaded once: the next request neither reads the registry nor loads.
    launcher.show(owner);
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.registry_reads, 1);
    EXPECT_EQ(fake.loads.size(), 1u);
    EXPECT_EQ(fake.entry_lookups, 1);
}

TEST_F(HelpLauncherTest, FindsTheControlThroughItsRegistrationOrTheSystemFolder) {
    struct Case {
        const char* what;
        bool registered, expandable;
        const char* server;
        uint32_t expanded_size;
        bool library_loads;
        std::vector<std::string> loads, system_loads;
    };
    // The last two columns are the expected load attempts. The system folder is tried when there
    // is no registration, when the expanded path does not fit, or when the registered file does
    // not load. An expansion reported as 261 bytes is not loaded even in part.
    const Case cases[] = {
        {"plain path", true, false, "D:\\h\\hh.ocx", 0, true, {"D:\\h\\hh.ocx"}, {}},
        {"expanded", true, true, "%SystemRoot%\\system32\\hhctrl.ocx", 0, true,
         {"C:\\windows\\system32\\hhctrl.ocx"}, {}},
        {"expansion too long", true, true, "%SystemRoot%\\x", 261, true, {}, {"hhctrl.ocx"}},
        {"not registered", false, false, "", 0, true, {}, {"hhctrl.ocx"}},
        {"registered one does not load", true, false, "D:\\gone.ocx", 0, false, {"D:\\gone.ocx"}, {"hhctrl.ocx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        f.registered = c.registered;
        f.expandable = c.expandable;
        f.server = c.server;
        f.expanded_size = c.expanded_size;
        f.library_loads = c.library_loads;
        // A viewer that opens keeps the launcher from asking for an error, which is why one call
        // is expected below.
        f.viewer = reinterpret_cast<void*>(0xAB);
        g_fake = &f;
        // A launcher remembers how its first load went, so each case needs a new one.
        HelpLauncher fresh(kFakeSystem);
        fresh.show(owner);
        EXPECT_EQ(f.loads, c.loads);
        EXPECT_EQ(f.system_loads, c.system_loads);
        EXPECT_EQ(f.calls.size(), 1u);
    }
    g_fake = &fake;
}

TEST_F(HelpLauncherTest, AControlThatFailedToLoadIsNeverLookedForAgain) {
    for (bool entry_missing : {false, true}) {
        SCOPED_TRACE(entry_missing ? "no entry point" : "no library");
        Fake f;
        // Both libraries follow entry_missing. In the first round neither loads, so the entry
        // point is not reached; in the second a library loads but lacks the entry point.
        f.library_loads = entry_missing;
        f.system_library_loads = entry_missing;
        f.has_entry = !entry_missing;
        g_fake = &f;
        HelpLauncher fresh(kFakeSystem);
        fresh.show(owner);
        const int reads = f.registry_reads;
        const size_t loads = f.loads.size() + f.system_loads.size();
        const int lookups = f.entry_lookups;
        EXPECT_EQ(reads, 1);
        // A lower bound, because the test leaves open whether a library without the entry point
        // leads to a second attempt.
        EXPECT_GE(loads, 1u);
        fresh.show(owner);
        // call() can be used without show(), and it has to respect the remembered failure as well.
        EXPECT_EQ(fresh.call(owner, "C:\\x.chm", kHelpDisplayToc, 0), nullptr);
        EXPECT_EQ(f.registry_reads, reads);
        EXPECT_EQ(f.loads.size() + f.system_loads.size(), loads);
        EXPECT_EQ(f.entry_lookups, lookups);
        EXPECT_TRUE(f.calls.empty());
        EXPECT_TRUE(f.boxes.empty());
    }
    g_fake = &fake;
}

TEST_F(HelpLauncherTest, ShowsTheControlsErrorTextOnlyForAFailureWithADescription) {
    struct Case {
        const char* what;
        bool answers;
        int32_t result;
        bool has_description, converts;
        bool box;
        int freed;
    };
    // Box and freed are separate results. A description that was handed over has to be freed even
    // if no box appears, as with a result of 0 or a conversion that fails. Without an answer or a
    // description there is nothing to free.
    const Case cases[] = {
        {"failure with text", true, -2147467259, true, true, true, 1},
        {"no answer", false, -2147467259, true, true, false, 0},
        {"not a failure", true, 0, true, true, false, 1},
        {"no description", true, -2147467259, false, true, false, 0},
        {"no memory for the text", true, -2147467259, true, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        f.error_answers = c.answers;
        f.error_result = c.result;
        f.has_description = c.has_description;
        f.ansi_converts = c.converts;
        g_fake = &f;
        HelpLauncher fresh(kFakeSystem);
        fresh.show(owner);
        // The viewer stays null in every case, so the failed open is followed by the error query.
        ASSERT_EQ(f.calls.size(), 2u);
        // The error query comes from the owner window, unlike the open call, which uses the
        // desktop.
        EXPECT_EQ(f.calls[1].caller, owner);
        EXPECT_TRUE(f.calls[1].file_null);
        EXPECT_EQ(f.calls[1].command, kHelpGetLastError);
        EXPECT_TRUE(f.not_topmost.empty());
        // Fatal, because the lines below index the first box.
        ASSERT_EQ(f.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(f.boxes[0].owner, owner);
            EXPECT_EQ(f.boxes[0].text, "cannot open");
            EXPECT_EQ(f.boxes[0].caption, "C:\\p\\x.chm");
        }
        EXPECT_EQ(f.descriptions_freed, c.freed);
    }
    g_fake = &fake;
}

TEST_F(HelpLauncherTest, AModuleNameCutToTheBufferOpensNoOtherFile) {
    // 307 characters. The launcher has to notice the cut from the returned length; otherwise it
    // would put .chm on a shortened name and might open some other file.
    fake.module_file = "C:\\" + std::string(300, 'a') + ".dll";
    fake.viewer = reinterpret_cast<void*>(0xAB);
    launcher.show(owner);
    ASSERT_EQ(fake.calls.size(), 1u);
    // The call is still made, but without a usable name. The fake also records a null file as "",
    // so either form passes.
    EXPECT_EQ(fake.calls[0].file, "");
}

TEST(HelpExport, CommandsOneAndTwoOpenTheHelpOthersAreRefused) {
    // Values on both sides of 1 and 2 are refused, and the code for that is kNotInitialised, not
    // kBadArgument. On Windows these are the only commands this test sends.
    for (int32_t command : {0, 3, -1, 100}) EXPECT_EQ(OXV_Help(nullptr, command), kNotInitialised) << command;
#if !defined(_WIN32)
    // Natively there is no viewer to open; the answer is still 0.
    for (int32_t command : {1, 2}) EXPECT_EQ(OXV_Help(nullptr, command), kOk) << command;
#endif
}

}  // namespace
