#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ui/dialogs.h"
#include "plugin/password_cache.h"

namespace oxv::zip {
namespace {

TEST(Table, GrowsBySixtyFourAndKeepsOrder) {
    static int deleted = 0;
    deleted = 0;
    {
        Table<int, int*> table(32, [](int* p) {
            ++deleted;
            delete p;
        });
        EXPECT_EQ(table.capacity(), 32);
        for (int i = 0; i < 32; ++i) ASSERT_TRUE(table.add(new int(i)));
        EXPECT_EQ(table.capacity(), 32);
        ASSERT_TRUE(table.add(new int(32)));  // the 33rd record
        EXPECT_EQ(table.capacity(), 96);
        EXPECT_TRUE(table.add(nullptr));
        EXPECT_EQ(table.count(), 33);
        for (int i = 0; i < 33; ++i) EXPECT_EQ(*table[i], i);
        table.take_ownership();
    }
    EXPECT_EQ(deleted, 33);
    {
        Table<int, int*> table(32, [](int* p) { ++deleted; });
        int kept = 7;
        table.add(&kept);
    }  // not owning: records are left alone
    EXPECT_EQ(deleted, 33);
}

TEST(Table, RemovesTheOldestAndClears) {
    static int deleted = 0;
    deleted = 0;
    Table<int, int*> table(2, [](int* p) {
        ++deleted;
        delete p;
    });
    table.take_ownership();
    for (int i = 0; i < 3; ++i) table.add(new int(i));
    table.remove_first();
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(*table[0], 1);
    EXPECT_EQ(*table[1], 2);
    EXPECT_EQ(deleted, 1);
    table.clear();
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(deleted, 3);
    table.remove_first();  // nothing left to remove
    table.add(new int(9));
    EXPECT_EQ(*table[0], 9);
}

#if defined(__SANITIZE_ADDRESS__)
// Passwords the host gives in entry records, for entries that never ask for
// one, must not outlive the cache: the leak check at exit runs in a child.
TEST(PasswordCacheDeathTest, RecordsAreFreedAtExit) {
    EXPECT_EXIT(
        {
            remember_password("given", "page.jpg", "f:\\given.cbz");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

#if !defined(_WIN32)
// Drives get_password through scripted dialogs; every test uses archive
// paths of its own, since the cache lives as long as the process.
class PasswordCache : public ::testing::Test {
protected:
    int asked = 0;
    std::string answer;
    void SetUp() override {
        ui::set_dialog_script({.password = [this](const std::string&, std::string& typed) {
                                         ++asked;
                                         typed = answer;
                                         return !answer.empty();
                                     },
                                     .retry = nullptr});
    }
    void TearDown() override { ui::set_dialog_script({}); }
    std::string get(const char* entry, const char* archive) { return get_password(entry, archive).get(); }
};

TEST_F(PasswordCache, OnePasswordPerArchive) {
    answer = "comic";
    EXPECT_EQ(get("p1.jpg", "c:\\a.cbz"), "comic");
    EXPECT_EQ(asked, 1);
    // Another entry of the same archive: the same password, nobody asked.
    EXPECT_EQ(get("p2.jpg", "c:\\a.cbz"), "comic");
    EXPECT_EQ(asked, 1);
    // The same entry in another archive, or the same archive written
    // otherwise, is asked for again.
    answer = "other";
    EXPECT_EQ(get("p1.jpg", "c:\\b.cbz"), "other");
    EXPECT_EQ(get("p1.jpg", "C:\\A.cbz"), "other");
    EXPECT_EQ(asked, 3);
}

TEST_F(PasswordCache, RememberForgetAndEmptyRecords) {
    remember_password("given", "x", "d:\\r.zip");
    EXPECT_EQ(get("x", "d:\\r.zip"), "given");
    remember_password("changed", "x", "d:\\r.zip");
    EXPECT_EQ(get("x", "d:\\r.zip"), "changed");
    EXPECT_EQ(asked, 0);

    // Forgetting another password than the one held (another thread has
    // stored the right one since that one failed) keeps it; a forgotten
    // password is asked for again.
    forget_password("x", "d:\\r.zip", "given");
    EXPECT_EQ(get("x", "d:\\r.zip"), "changed");
    forget_password("x", "d:\\r.zip", "changed");
    answer = "typed";
    EXPECT_EQ(get("x", "d:\\r.zip"), "typed");
    EXPECT_EQ(asked, 1);

    // The archive's first record empty (its dialog was cancelled): another
    // entry starts with the empty password, without a dialog.
    answer = "";
    EXPECT_EQ(get("first", "d:\\cancelled.zip"), "");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(get("second", "d:\\cancelled.zip"), "");
    EXPECT_EQ(asked, 2);
    forget_password("never seen", "d:\\nowhere.zip", "");  // nothing to forget
}

TEST_F(PasswordCache, LongTextsAreCutNotOverrun) {
    const std::string long_name(400, 'n');
    const std::string long_password(300, 'p');
    remember_password(long_password.c_str(), long_name.c_str(), "e:\\long.zip");
    EXPECT_EQ(get(long_name.c_str(), "e:\\long.zip"), long_password.substr(0, 259));
    EXPECT_EQ(asked, 0);
}
TEST_F(PasswordCache, PasswordBytesAreWipedNotLeftBehind) {
    auto record = [] { return password_cache()[password_cache().count() - 1]; };
    auto all_zero_after = [](const PWData* r, size_t from) {
        for (size_t i = from; i < sizeof r->password; ++i)
            if (r->password[i] != 0) return false;
        return true;
    };
    remember_password("a long first password", "w", "g:\\wipe.zip");
    remember_password("short", "w", "g:\\wipe.zip");
    EXPECT_STREQ(record()->password, "short");
    EXPECT_TRUE(all_zero_after(record(), 0 + sizeof "short"));
    forget_password("w", "g:\\wipe.zip", "short");
    EXPECT_TRUE(all_zero_after(record(), 0));
}

TEST_F(PasswordCache, GrowthIsBoundedAndAnArchiveInUseKeepsItsPassword) {
    release_password_cache();
    EXPECT_EQ(password_cache().count(), 0);
    answer = "first";
    EXPECT_EQ(get("old.jpg", "h:\\old.cbz"), "first");
    remember_password("many", "p0", "h:\\many.cbz");
    // One record per entry looked up: far more entries than the cache holds.
    for (int i = 1; i < 3 * kMaxPasswordRecords; ++i) {
        const std::string entry = "p" + std::to_string(i);
        ASSERT_EQ(get(entry.c_str(), "h:\\many.cbz"), "many") << entry;
        ASSERT_LE(password_cache().count(), kMaxPasswordRecords);
    }
    EXPECT_EQ(password_cache().count(), kMaxPasswordRecords);
    EXPECT_EQ(asked, 1);
    // The archive still gives its password to a new entry; the one seen
    // first and not since is asked for again.
    EXPECT_EQ(get("another", "h:\\many.cbz"), "many");
    answer = "again";
    EXPECT_EQ(get("old.jpg", "h:\\old.cbz"), "again");
    EXPECT_EQ(asked, 2);

    // Released (the module unloaded): every password is asked for again.
    release_password_cache();
    EXPECT_EQ(password_cache().count(), 0);
    EXPECT_EQ(get("another", "h:\\many.cbz"), "again");
    EXPECT_EQ(asked, 3);
    release_password_cache();
}
#endif

}  // namespace
}  // namespace oxv::zip
