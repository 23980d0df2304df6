// The POSIX stand-in for the dialogs: answers come from the installed script,
// and the typed password is cut as the Win32 dialog cuts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/dialogs.h"

namespace {

namespace ui = oxv::ui;

class DialogScriptTest : public testing::Test {
protected:
    // Drops the script after each test. Scripts here capture the test's locals by reference, so
    // one left installed could be called once those are gone, and the test that expects no script
    // would find one.
    void TearDown() override { ui::set_dialog_script({}); }
};

std::string run(const std::string& entry, int size) {
    // The 'Z' filling makes a dialog that writes nothing show up as text instead of passing for an
    // empty password. The NUL in the last byte bounds the returned string even if nothing ends it
    // sooner. The size must be at least 1, since back() needs an element.
    std::vector<char> buffer(static_cast<size_t>(size), 'Z');
    buffer.back() = '\0';
    ui::run_password_dialog(entry.c_str(), buffer.data(), size);
    return buffer.data();
}

TEST_F(DialogScriptTest, WithoutAScriptThePasswordIsEmptyAndTheAnswerIsCancel) {
    EXPECT_EQ(run("a.jpg", 128), "");
    EXPECT_FALSE(ui::ask_retry_cancel("text", "caption"));
}

TEST_F(DialogScriptTest, PasswordScriptSeesTheEntryAndItsTextIsCut) {
    struct Case {
        size_t typed;
        int size;
        size_t expected;
    };
    // The expected length is the smallest of the typed length, size - 1 and 127: 300 typed letters
    // give 127 in a buffer of 400 but 9 in one of 10, and size 1 has room for the NUL alone.
    const Case cases[] = {{3, 128, 3}, {127, 128, 127}, {128, 128, 127}, {300, 400, 127},
                          {300, 10, 9}, {5, 5, 4},      {5, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typed << " typed, buffer " << c.size);
        std::string typed;
        for (size_t i = 0; i < c.typed; ++i) typed += static_cast<char>('a' + i % 26);
        std::string seen_entry;
        ui::set_dialog_script({.password = [&](const std::string& entry, std::string& out) {
            seen_entry = entry;
            out = typed;
            return true;
        }});
        EXPECT_EQ(run("漫画/01.jpg", c.size), typed.substr(0, c.expected));
        EXPECT_EQ(seen_entry, "漫画/01.jpg");
    }
}

TEST_F(DialogScriptTest, CancelledPasswordScriptEmptiesTheBuffer) {
    ui::set_dialog_script({.password = [](const std::string&, std::string& out) {
        out = "ignored";
        return false;
    }});
    EXPECT_EQ(run("a.jpg", 128), "");
}

TEST_F(DialogScriptTest, RetryScriptSeesTheTextsAndGivesTheAnswer) {
    for (bool answer : {true, false}) {
        std::string text, caption;
        ui::set_dialog_script({.retry = [&](const std::string& t, const std::string& c) {
            text = t;
            caption = c;
            return answer;
        }});
        EXPECT_EQ(ui::ask_retry_cancel("输入的密码不正确。", "密码不正确"), answer);
        EXPECT_EQ(text, "输入的密码不正确。");
        EXPECT_EQ(caption, "密码不正确");
    }
}

}  // namespace
