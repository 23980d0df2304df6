/*
 * Builds ZIP archives in temporary files and takes their entries through the reader's call order:
 * open_entry, then check_encryption_header where a password is involved, then read_entry until it
 * gives 0 or a negative code, and close_entry for the verdict. pattern supplies the data,
 * open_single turns one planned entry into an open reader, and read_all collects both the bytes
 * and the size of each read, so a test can compare how data arrives as well as what arrives. The
 * fast paths are held against a second reader that merely streams the same entry. Passwords reach
 * the reader through the prompt in a DecryptionContext; the real prompt answers from a password
 * store shared between tests, so tests that use it depend on the entry name and archive path they
 * pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "plugin/password_cache.h"
#include "plugin/password_prompt.h"
#include "zipread/entry_stream.h"

namespace oxv::zip {
namespace {

using test::ArchivePlan;
using test::EntryPlan;

// Repeats an 11-character text and adds 1 to its characters after every 4096 bytes: byte 0 is 'c',
// while byte 4096 (4096 % 11 = 4, again a 'c') becomes 'd'. The data still compresses well, yet a
// block delivered twice, skipped or swapped changes the result, which plain repetition could hide.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>("comic page "[i % 11] + (i / 4096));
    return s;
}

// Gives back the reader alone, not the path of the file it wrote. Callers that need the path, as
// password lookups do, have to write the same archive under the same name themselves.
std::unique_ptr<ArchiveReader> open_single(const std::string& file, const EntryPlan& entry) {
    ArchivePlan plan;
    plan.leading = "prefix";
    plan.entries = {entry};
    return ArchiveReader::open(test::write_temp_file(file, test::build_zip(plan)).c_str());
}

// Reads until the stream gives 0 or fails; returns the chunk sizes seen.
std::vector<int32_t> read_all(ArchiveReader* r, std::string& out, DecryptionContext* ctx = nullptr) {
    // The last element is the result that ended the reading, 0 or an error code, so callers look
    // at back() to tell a clean end from a failure. Bytes are appended to out, which is not
    // cleared first.
    std::vector<int32_t> sizes;
    unsigned char buf[kEntryBlockSize];
    // The bound turns a stream that never ends into a failed comparison instead of a hung test
    // run.
    for (int guard = 0; guard < 100000; ++guard) {
        int32_t n = read_entry(r, buf, sizeof buf, ctx);
        sizes.push_back(n);
        if (n <= 0) break;
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return sizes;
}

TEST(EntryStream, StoredAndDeflatedDeliverTheirBytes) {
    const std::string data = pattern(40000);
    for (bool deflate : {false, true}) {
        auto r = open_single("stream.zip", EntryPlan{.name = "p", .data = data, .deflate = deflate});
        ASSERT_TRUE(r);
        ASSERT_EQ(open_entry(r.get()), kReaderOk);
        std::string out;
        auto sizes = read_all(r.get(), out);
        EXPECT_EQ(out, data);
        // The sizes are fixed for stored data: 40000 = 16384 + 16384 + 7232, then the 0 that marks
        // the end. For Deflate only the joined bytes are compared.
        if (!deflate) {
            EXPECT_EQ(sizes, (std::vector<int32_t>{16384, 16384, 7232, 0}));
        }
        EXPECT_EQ(close_entry(r.get()), kReaderOk);
        // The first close ended the entry, so a second one has nothing open to act on and is
        // refused.
        EXPECT_EQ(close_entry(r.get()), kReaderBadArgument);
    }
}

// The fast paths take what they can and refuse the rest without a trace:
// read_entry then gives exactly what a fresh stream gives (placed bytes
// without a copy when asked at their own address).
TEST(EntryStream, WholeEntryDecodeAndReadAheadTakeOnlyWhatTheyCanAndLeaveNoTrace) {
    const std::string data = pattern(100000);
    const std::string stream = test::deflate_raw(data);
    struct Case {
        const char* what;
        EntryPlan entry;
        uint32_t capacity;
        bool whole;  // inflate_whole_entry takes it
    };
    // Each refusal has one cause. The short buffer holds 99999 bytes for 100000; the short
    // declared size gets a buffer of the full 100000, so capacity is not what stops it; the cut
    // stream lacks its last 10 compressed bytes. Entries given method 8 without the deflate flag
    // carry bytes that the test compressed, or cut, itself.
    const Case cases[] = {
        {"deflate", {.name = "d", .data = data, .deflate = true}, 100000, true},
        {"buffer one byte short", {.name = "d", .data = data, .deflate = true}, 99999, false},
        {"declared size one short",
         {.name = "d", .data = stream, .method = 8, .uncompressed_size = 99999, .crc = test::crc32_of(data)},
         100000, false},
        {"stream cut short",
         {.name = "d", .data = stream.substr(0, stream.size() - 10), .method = 8, .uncompressed_size = 100000,
          .crc = test::crc32_of(data)},
         100000, false},
        {"stored", {.name = "s", .data = data}, 100000, false},
        {"encrypted", {.name = "e", .data = data, .deflate = true, .password = "pw"}, 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The yardstick: a reader on which no fast path is tried. Its bytes, read sizes and
        // closing verdict are what the second reader must reproduce, errors included, so the
        // damaged cases need no expected values written out.
        auto fresh = open_single("fast.zip", c.entry);
        ASSERT_EQ(open_entry(fresh.get()), kReaderOk);
        std::string expected;
        const std::vector<int32_t> expected_sizes = read_all(fresh.get(), expected);
        const int32_t expected_verdict = close_entry(fresh.get());

        auto r = open_single("fast.zip", c.entry);
        ASSERT_EQ(open_entry(r.get()), kReaderOk);
        // Sized to the case's capacity, because the buffer itself is one of the conditions under
        // test.
        std::vector<unsigned char> out(c.capacity);
        EXPECT_EQ(inflate_whole_entry(r.get(), out.data(), c.capacity), c.whole);
        if (c.whole) {
            // Asked at the placed bytes' own address: no copy, same pieces.
            EXPECT_EQ(std::string(out.begin(), out.end()), data);
            EXPECT_EQ(inflate_whole_entry(r.get(), out.data(), c.capacity), false);  // once only
            std::vector<int32_t> sizes;
            for (uint32_t at = 0;;) {
                // The address has to move by exactly what was delivered, so that each request
                // names the place where its bytes already lie. The sizes must still match the
                // streamed ones: a caller cannot tell from them that the entry was decoded in one
                // go.
                const int32_t n = read_entry(r.get(), out.data() + at, kEntryBlockSize, nullptr);
                sizes.push_back(n);
                if (n <= 0) break;
                at += static_cast<uint32_t>(n);
            }
            EXPECT_EQ(sizes, expected_sizes);
            EXPECT_EQ(std::string(out.begin(), out.end()), expected);
        } else {
            // Stored data reads ahead; everything else is left to streaming.
            const bool stored = c.entry.method == 0 && !c.entry.deflate && !c.entry.password;
            // Three blocks of the 100000 stored bytes are fetched without moving the stream's
            // position: the reads below still start at the first byte and give the same sizes as
            // the untouched reader.
            EXPECT_EQ(read_ahead(r.get(), out.data(), 3 * kEntryBlockSize), stored ? 3 * kEntryBlockSize : 0u);
            if (c.entry.password) {
                // No context is passed, as with the fresh reader, so the two lists of sizes must
                // agree. The bytes are not compared here; expected merely serves as a place to
                // append to.
                EXPECT_EQ(read_all(r.get(), expected), expected_sizes);  // refused before the header check too
            } else {
                std::string got;
                EXPECT_EQ(read_all(r.get(), got), expected_sizes);
                EXPECT_EQ(got, expected);
            }
        }
        // The verdict must not depend on the path taken, whether the bytes were placed at once,
        // read ahead or streamed after a refusal.
        EXPECT_EQ(close_entry(r.get()), expected_verdict);
    }
}

TEST(EntryStream, CrcVerdict) {
    struct Case {
        const char* what;
        EntryPlan entry;
        std::string expected;
        int32_t verdict;
    };
    const std::string twenty = "twenty bytes of data";
    const Case cases[] = {
        // The directory says 10 bytes: exactly 10 come out, and their CRC is
        // not the CRC of all 20.
        {"deflate longer than stated",
         {.name = "d", .data = twenty, .uncompressed_size = 10, .deflate = true}, twenty.substr(0, 10),
         kReaderCrcMismatch},
        {"empty", {.name = "e"}, "", kReaderOk},
        {"stored", {.name = "s", .data = twenty}, twenty, kReaderOk},
    };
    for (const Case& c : cases) {
        auto r = open_single("verdict.zip", c.entry);
        ASSERT_TRUE(r) << c.what;
        ASSERT_EQ(open_entry(r.get()), kReaderOk) << c.what;
        std::string out;
        // Reading to the end comes before closing, because an entry closed early reports no CRC
        // verdict and a mismatch would go unnoticed.
        read_all(r.get(), out);
        EXPECT_EQ(out, c.expected) << c.what;
        EXPECT_EQ(close_entry(r.get()), c.verdict) << c.what;
    }
}

TEST(EntryStream, DamagedDataEnds) {
    const std::string data = pattern(50000);
    // Truncated Deflate data: a negative zlib result, no hang.
    {
        std::string compressed = test::deflate_raw(data);
        // Half the compressed stream remains while the directory still promises 50000 bytes, so
        // the input runs out before the Deflate end marker.
        compressed.resize(compressed.size() / 2);
        auto r = open_single("truncated.zip", EntryPlan{.name = "t", .data = compressed, .method = 8,
                                                        .uncompressed_size = 50000});
        ASSERT_TRUE(r);
        ASSERT_EQ(open_entry(r.get()), kReaderOk);
        std::string out;
        auto sizes = read_all(r.get(), out);
        EXPECT_LT(sizes.back(), 0);
        // Closed before the end: no verdict, even though the data is bad.
        EXPECT_EQ(close_entry(r.get()), kReaderOk);
    }
    // Stored data shorter than its stated size ends the read.
    {
        auto r = open_single("short-stored.zip",
                             EntryPlan{.name = "s", .data = data.substr(0, 1000), .uncompressed_size = 50000});
        ASSERT_TRUE(r);
        ASSERT_EQ(open_entry(r.get()), kReaderOk);
        std::string out;
        auto sizes = read_all(r.get(), out);
        EXPECT_EQ(out, data.substr(0, 1000));
        // Running out of stored bytes counts as an end, not an error: 1000 of the stated 50000
        // bytes arrive and the next read gives 0. Closing then gives no CRC verdict, since the
        // stated size was never reached.
        EXPECT_EQ(sizes.back(), 0);
        EXPECT_EQ(close_entry(r.get()), kReaderOk);
    }
    // Garbage instead of Deflate data.
    {
        // A first byte of 0xFF sets both block type bits, a type Deflate reserves, so inflating
        // fails at the very start.
        auto r = open_single("garbage.zip", EntryPlan{.name = "g", .data = std::string(3000, '\xFF'), .method = 8,
                                                      .uncompressed_size = 9000});
        ASSERT_TRUE(r);
        ASSERT_EQ(open_entry(r.get()), kReaderOk);
        std::string out;
        EXPECT_LT(read_all(r.get(), out).back(), 0);
    }
}

// A local header that cannot be read is a failed read, not a damaged
// archive: the reason reaches the caller as it started.
TEST(EntryStream, OpenTellsAnUnreadLocalHeaderFromADamagedOne) {
    // The middle entry's header lies a megabyte from either end of the file,
    // beyond what the reader holds of it: the check reads it from the file.
    ArchivePlan plan;
    const std::string megabyte(1 << 20, 'b');
    plan.entries = {EntryPlan{.name = "b1", .data = megabyte}, EntryPlan{.name = "s", .data = "s"},
                    EntryPlan{.name = "b2", .data = megabyte}};
    auto r = ArchiveReader::open(test::write_temp_file("unread.zip", test::build_zip(plan)).c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->go_to_next_entry(), kReaderOk);
    // Set only after the archive is open and the middle entry is current; earlier, the failure
    // would hit the opening of the archive instead of the check of the local header.
    platform::set_fault_plan({.failed_read_at = 1, .persist = true});
    const int32_t unread = open_entry(r.get());
    platform::clear_fault_plan();
    EXPECT_EQ(unread, kReaderIoError);
    EXPECT_EQ(reader_status(unread), Status::kReadFailed);
    // With the fault gone the same reader opens the same entry, so a failed read must leave the
    // reader usable and on its entry.
    EXPECT_EQ(open_entry(r.get()), kReaderOk);
}

TEST(EntryStream, OpenRefusesBadEntries) {
    auto r = open_single("method97.zip", EntryPlan{.name = "m", .data = "x", .method = 97});
    ASSERT_TRUE(r);
    EXPECT_EQ(open_entry(r.get()), kReaderBadArchive);
    EXPECT_EQ(open_entry(nullptr), kReaderBadArgument);
    unsigned char buf[4];
    // The refused open left no entry open, so reading is an argument error rather than an empty
    // result.
    EXPECT_EQ(read_entry(r.get(), buf, 4, nullptr), kReaderBadArgument);
}

TEST(EntryStream, DecryptsStoredAndDeflated) {
    const std::string data = pattern(30000);
    struct Case {
        const char* what;
        EntryPlan entry;
    };
    const Case cases[] = {
        {"stored, CRC check byte", {.name = "a", .data = data, .password = "secret"}},
        {"deflated, CRC check byte", {.name = "b", .data = data, .deflate = true, .password = "secret"}},
        // With a data descriptor zippers check against the time's high byte.
        {"deflated, time check byte",
         {.name = "c", .data = data, .flags = 8, .dos_time = 0x5A21AB12, .deflate = true, .password = "secret"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Passwords are remembered by entry name and archive path, so each case gets an archive
        // name of its own.
        const std::string archive = "encrypted-" + std::to_string(n++) + ".zip";
        auto r = open_single(archive, c.entry);
        ASSERT_TRUE(r) << c.what;
        // Repeats open_single's plan, leading text included, so that the file written again under
        // this name has the same content. What is wanted is the path, for the password store and
        // the context.
        const std::string path = test::write_temp_file(archive, [&] {
            ArchivePlan plan;
            plan.leading = "prefix";
            plan.entries = {c.entry};
            return test::build_zip(plan);
        }());
        remember_password("secret", c.entry.name.c_str(), path.c_str());
        DecryptionContext ctx;
        ctx.entry_name = c.entry.name.c_str();
        ctx.archive_path = path.c_str();
        ctx.prompt = &oxv::password_prompt();
        ASSERT_EQ(open_entry(r.get()), kReaderOk);
        // The password must be stored before this call, since the prompt has nothing else to offer
        // with retry switched off. The check comes after the open and before the first read.
        ASSERT_EQ(check_encryption_header(r.get(), ctx, false), kReaderOk) << c.what;
        std::string out;
        read_all(r.get(), out, &ctx);
        EXPECT_EQ(out, data) << c.what;
        EXPECT_EQ(close_entry(r.get()), kReaderOk) << c.what;

        // A wrong remembered password fails at once without retry, and stays.
        remember_password("wrong", c.entry.name.c_str(), path.c_str());
        ASSERT_EQ(open_entry(r.get()), kReaderOk);
        // The header check rests on a single byte, so about one wrong password in 256 passes it.
        // Changing the passwords or data here can make "wrong" fit by chance.
        EXPECT_EQ(check_encryption_header(r.get(), ctx, false), kReaderIoError) << c.what;
        auto kept = get_password(c.entry.name.c_str(), path.c_str());
        EXPECT_STREQ(kept.get(), "wrong");
    }
}

// The reader asks its context's prompt for passwords and only checks them:
// what is offered, and whether another may follow, is the prompt's affair.
TEST(EntryStream, EncryptedHeaderTakesThePasswordsItsPromptOffers) {
    // Offers its list in order and keeps a record of how it was called. It follows the prompt's
    // side of the bargain: true once a password is accepted, false when the offers run out, when
    // the check itself fails, or after the first rejection if no retry is allowed.
    struct ListPrompt final : PasswordPrompt {
        std::vector<std::string> offers;
        std::vector<bool> retry_flags;
        int checked = 0;
        bool offer_passwords(const char*, const char*, bool retry_allowed, PasswordCheck check,
                             void* state) override {
            retry_flags.push_back(retry_allowed);
            for (const std::string& password : offers) {
                ++checked;
                const PasswordVerdict verdict = check(state, password.c_str());
                if (verdict == kPasswordAccepted) return true;
                // A failed check says nothing about the password, so offering another is pointless
                // even where retry is allowed.
                if (verdict == kPasswordCheckFailed || !retry_allowed) return false;
            }
            return false;
        }
    };
    const std::string data = "behind a password";
    const EntryPlan entry{.name = "p", .data = data, .password = "secret"};
    struct Case {
        const char* what;
        std::vector<std::string> offers;
        bool retry_allowed;
        int32_t status;
        int checked;
    };
    // With "wrong" before "secret", retry leads to two checks and success; without it the first
    // rejection ends the matter after one check, although the right password was next in line.
    const Case cases[] = {
        {"the second offer fits", {"wrong", "secret"}, true, kReaderOk, 2},
        {"no second offer without retry", {"wrong", "secret"}, false, kReaderIoError, 1},
        {"nothing offered", {}, true, kReaderIoError, 0},
    };
    for (const Case& c : cases) {
        auto r = open_single("prompted.zip", entry);
        ASSERT_TRUE(r) << c.what;
        ListPrompt prompt;
        prompt.offers = c.offers;
        DecryptionContext ctx;
        ctx.entry_name = "p";
        ctx.prompt = &prompt;
        ASSERT_EQ(open_entry(r.get()), kReaderOk) << c.what;
        EXPECT_EQ(check_encryption_header(r.get(), ctx, c.retry_allowed), c.status) << c.what;
        EXPECT_EQ(prompt.checked, c.checked) << c.what;
        // A list of exactly one flag proves two things: the caller's retry choice reached the
        // prompt unchanged, and the reader asked the prompt once, leaving repetition to it.
        EXPECT_EQ(prompt.retry_flags, std::vector<bool>{c.retry_allowed}) << c.what;
        if (c.status != kReaderOk) continue;
        std::string out;
        read_all(r.get(), out, &ctx);
        EXPECT_EQ(out, data) << c.what;
    }
    // Without a prompt no password can be had.
    auto r = open_single("unprompted.zip", entry);
    ASSERT_TRUE(r);
    DecryptionContext ctx;
    ASSERT_EQ(open_entry(r.get()), kReaderOk);
    EXPECT_EQ(check_encryption_header(r.get(), ctx, true), kReaderIoError);
}

TEST(EntryStream, EmptyEncryptedEntryAsksNothing) {
    const std::string path = test::write_temp_file("empty-enc.zip", [] {
        ArchivePlan plan;
        // Compressed size 0: there is not even a header to check.
        plan.entries = {EntryPlan{.name = "e", .flags = 1}};
        // The encryption flag is set by hand and no password is planned, which keeps the entry at
        // zero bytes.
        return test::build_zip(plan);
    }());
    auto r = ArchiveReader::open(path.c_str());
    ASSERT_TRUE(r);
    DecryptionContext ctx;
    ctx.entry_name = "e";
    ctx.archive_path = path.c_str();
    ctx.prompt = &oxv::password_prompt();
    // Counted before and compared after, not against a fixed number, because other tests leave
    // passwords in the same store.
    const int32_t records = password_cache().count();
    ASSERT_EQ(open_entry(r.get()), kReaderOk);
    EXPECT_EQ(check_encryption_header(r.get(), ctx, true), kReaderOk);
    EXPECT_EQ(password_cache().count(), records);  // no password was looked up
    unsigned char buf[4];
    EXPECT_EQ(read_entry(r.get(), buf, 4, &ctx), 0);
    EXPECT_EQ(close_entry(r.get()), kReaderOk);
}

}  // namespace
}  // namespace oxv::zip
