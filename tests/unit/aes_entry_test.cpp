// WinZip AES entries: the cipher, the entry stream on byte-exact fixtures,
// and the entries that adding writes. (Extraction through the exports, with
// the host's password paths, is in decode_test.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/add_run.h"
#include "fixtures/aes_builder.h"
#include "fixtures/zip_builder.h"
#include "zipread/aes_cipher.h"
#include "zipread/entry_stream.h"
#include "plugin/password_cache.h"
#include "plugin/password_prompt.h"

namespace oxv {
namespace {

using test::AesPlan;
using test::ArchivePlan;
using test::EntryPlan;
using zip::DecryptionContext;

// Makes n bytes that depend only on n, so two calls with one size agree. The 18-character phrase
// repeats, and each 5000-byte stretch is XORed with its own number so that long inputs don't
// repeat exactly: byte 5000 falls on 'm' (5000 % 18 = 14) and becomes 'm' ^ 1 = 'l'.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>("a page of a comic "[i % 18] ^ (i / 5000));
    return s;
}

// Returns the path of the archive written, which extract() then opens like any other file on disk.
std::string write_archive(const std::string& file, std::vector<EntryPlan> entries) {
    ArchivePlan plan;
    plan.leading = "SFX";
    plan.entries = std::move(entries);
    return test::write_temp_file(file, test::build_zip(plan));
}

// What each stage of extract() reported. A stage that isn't reached leaves its field at 0, so read
// and verdict tell something only once header is kReaderOk.
struct Outcome {
    // Also takes the result of open_entry, when opening the entry already fails.
    int32_t header = 0;   // check_encryption_header
    std::string data;
    int32_t read = 0;     // the last read: 0 at the end, negative on failure
    int32_t verdict = 0;  // close_entry
};

// Opens entry `index` of the archive with `password` remembered for it,
// checks its header without retry, reads it whole and closes it.
Outcome extract(const std::string& path, const std::string& name, const std::string& password, uint32_t index = 0) {
    Outcome o;
    auto r = zip::ArchiveReader::open(path.c_str());
    EXPECT_TRUE(r);
    // EXPECT_TRUE only records the failure and goes on, and the ASSERT macros can't be used in a
    // function that returns a value, so the null reader needs its own way out.
    if (!r) return o;
    for (uint32_t i = 0; i < index; ++i) EXPECT_EQ(r->go_to_next_entry(), zip::kReaderOk);
    // This is how the password gets to the header check: ctx is given the entry's name and the
    // archive's path but no password. It has to be remembered under the same two strings, and
    // before check_encryption_header runs.
    remember_password(password.c_str(), name.c_str(), path.c_str());
    DecryptionContext ctx;
    ctx.entry_name = name.c_str();
    ctx.archive_path = path.c_str();
    ctx.prompt = &oxv::password_prompt();
    o.header = zip::open_entry(r.get());
    if (o.header != zip::kReaderOk) return o;
    o.header = zip::check_encryption_header(r.get(), ctx, false);
    if (o.header != zip::kReaderOk) return o;
    unsigned char buf[zip::kEntryBlockSize];
    for (;;) {
        // A negative result ends the loop just as 0 does. Bytes delivered before a failure stay in
        // data, and the entry is still closed for its verdict.
        o.read = zip::read_entry(r.get(), buf, sizeof buf, &ctx);
        if (o.read <= 0) break;
        o.data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(o.read));
    }
    o.verdict = zip::close_entry(r.get());
    return o;
}

// Runs 4 sizes x 3 strengths x 2 versions x 2 methods, 48 archives in all, each under a file name
// of its own from n. The sizes take in an empty entry, a single byte, exactly one AES block and
// many blocks.
TEST(AesEntry, EveryStrengthVersionAndMethodDeliversItsBytes) {
    int n = 0;
    for (size_t size : {size_t{0}, size_t{1}, size_t{16}, size_t{40000}}) {
        const std::string plain = pattern(size);
        for (uint8_t strength : {1, 2, 3}) {
            for (uint16_t version : {1, 2}) {
                for (bool deflate : {false, true}) {
                    // Strengths 1, 2 and 3 become 128, 192 and 256 in the failure message.
                    const std::string what = "size " + std::to_string(size) + " AES-" +
                                             std::to_string(64 + 64 * strength) + " AE-" + std::to_string(version) +
                                             (deflate ? " deflated" : " stored");
                    const auto entry = test::aes_entry("e", plain, deflate,
                                                       AesPlan{.password = "pässwort", .strength = strength,
                                                               .version = version});
                    const std::string path = write_archive("aes-" + std::to_string(n++) + ".zip", {entry});
                    const Outcome o = extract(path, "e", "pässwort");
                    EXPECT_EQ(o.header, zip::kReaderOk) << what;
                    EXPECT_EQ(o.read, 0) << what;
                    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 40000 bytes of
                    // content.
                    EXPECT_TRUE(o.data == plain) << what;
                    EXPECT_EQ(o.verdict, zip::kReaderOk) << what;
                }
            }
        }
    }
}

// Each row damages an otherwise good entry in one way and states which stage must notice: the
// header check, before any data is read, or the close, after the data has been delivered.
TEST(AesEntry, DamageAndWrongPasswords) {
    const std::string plain = pattern(20000);
    const AesPlan base{.password = "right", .version = 1};
    // The verification value that "other" gives with the fixture's salt: a
    // password that passes the verifier but not the code, as 1 in 65,536 do.
    auto collided = test::aes_entry("e", plain, false, base);
    {
        AesPlan other = base;
        other.password = "other";
        const auto twin = test::aes_entry("e", plain, false, other);
        // The entry's data starts with a 16-byte salt, then the 2-byte verifier, hence offset 16.
        // Both entries share the salt, so the verifier taken from the twin is the one "other"
        // derives here, while the ciphertext and code still belong to "right".
        collided.data.replace(16, 2, twin.data.substr(16, 2));
    }
    auto short_size = test::aes_entry("e", plain, true, base);
    // The last ten bytes are now five of ciphertext and the first five of the real code, so the
    // deflated stream lacks its final five bytes.
    short_size.data.resize(short_size.data.size() - 5);  // cut: the data's end is taken for the code
    auto too_short = test::aes_entry("e", "", false, base);
    // The overhead is 16 + 2 + 10 = 28 bytes, which is all an empty stored entry holds. 27 is the
    // largest size that has to be refused.
    too_short.data.resize(27);  // less than salt, verifier and code
    auto bad_crc = test::aes_entry("e", plain, true, base);
    bad_crc.crc = *bad_crc.crc ^ 1;  // AE-1: the CRC counts too
    auto ae2_crc = test::aes_entry("e", plain, true, AesPlan{.password = "right", .version = 2});
    ae2_crc.crc = 0x12345678;  // AE-2: the CRC field means nothing
    auto inner_unknown = test::aes_entry("e", plain, false, base);
    // The field is 11 bytes: id, size, version and vendor at two bytes each, strength in one, then
    // the method. Offset 9 is the method's low byte, and the high byte stays 0.
    inner_unknown.extra[9] = 14;  // LZMA inside
    auto plain_flag = test::aes_entry("e", plain, false, base);
    // The entry still names AES as its method, but its flags no longer say that it is encrypted.
    plain_flag.flags = 0;

    // For rows whose header is not kReaderOk, verdict and data_intact are fillers that the loop
    // never compares.
    struct Case {
        const char* what;
        EntryPlan entry;
        const char* password;
        int32_t header, verdict;
        bool data_intact;
    };
    // Rows with a flipped code or a differing CRC expect intact data along with a mismatch: the
    // bytes are handed out while reading, and the verdict comes only from close_entry.
    const Case cases[] = {
        {"right password", test::aes_entry("e", plain, true, base), "right", zip::kReaderOk, zip::kReaderOk, true},
        {"wrong password", test::aes_entry("e", plain, true, base), "wrong", zip::kReaderIoError, 0, false},
        {"verifier collision", collided, "other", zip::kReaderOk, zip::kReaderCrcMismatch, false},
        {"flipped code", test::aes_entry("e", plain, true, AesPlan{.password = "right", .flip_code = true}), "right",
         zip::kReaderOk, zip::kReaderCrcMismatch, true},
        {"flipped code, stored", test::aes_entry("e", plain, false, AesPlan{.password = "right", .flip_code = true}),
         "right", zip::kReaderOk, zip::kReaderCrcMismatch, true},
        // Data that ends before its size: no verdict here, the exports call
        // it a damaged archive.
        {"truncated", short_size, "right", zip::kReaderOk, zip::kReaderOk, false},
        {"AE-1 CRC differs", bad_crc, "right", zip::kReaderOk, zip::kReaderCrcMismatch, true},
        {"AE-2 CRC field ignored", ae2_crc, "right", zip::kReaderOk, zip::kReaderOk, true},
        {"shorter than its overhead", too_short, "right", zip::kReaderBadArchive, 0, false},
        {"vendor not AE", test::aes_entry("e", plain, false, AesPlan{.password = "right", .vendor = 0x4242}), "right",
         zip::kReaderBadArchive, 0, false},
        {"unknown method inside", inner_unknown, "right", zip::kReaderBadArchive, 0, false},
        {"encryption flag missing", plain_flag, "right", zip::kReaderBadArchive, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = write_archive("aes-damage-" + std::to_string(n++) + ".zip", {c.entry});
        const Outcome o = extract(path, "e", c.password);
        EXPECT_EQ(o.header, c.header) << c.what;
        if (c.header != zip::kReaderOk) continue;
        // Compares two truths, so a row with false also fails if the data comes out whole after
        // all.
        EXPECT_EQ(o.data == plain, c.data_intact) << c.what;
        EXPECT_EQ(o.verdict, c.verdict) << c.what;
    }
}

// The method an AES field names must be one that is read as it is: AES
// named again, or a method without a row, is refused at the header check,
// before a byte is deciphered or decoded.
TEST(AesEntry, TheMethodInsideMustBeOneThatIsRead) {
    for (const unsigned char inside : {99, 97, 1}) {
        auto entry = test::aes_entry("e", pattern(3000), false, AesPlan{.password = "right", .version = 1});
        // All three values fit the low byte of the method, so changing this one byte is enough.
        entry.extra[9] = static_cast<char>(inside);
        const std::string path = write_archive("aes-inside-" + std::to_string(inside) + ".zip", {entry});
        const Outcome o = extract(path, "e", "right");
        // int{inside} prints the number; an unsigned char would be streamed as a character.
        EXPECT_EQ(o.header, zip::kReaderBadArchive) << int{inside};
        EXPECT_TRUE(o.data.empty()) << int{inside};
    }
}

TEST(AesEntry, CipherRoundTripsInAnyPiecesAndWipesNothingItNeeds) {
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string plain = pattern(50000);
    std::string whole = plain, pieces = plain;
    unsigned char v1[2], v2[2], code1[10], code2[10];
    zip::AesEntryCipher a, b;
    ASSERT_TRUE(a.start("pw", 3, salt, v1));
    ASSERT_TRUE(a.encrypt(reinterpret_cast<unsigned char*>(whole.data()), whole.size()));
    ASSERT_TRUE(a.finish(code1));
    // The second cipher gets the same bytes in eleven calls of 1, 4, 13, 40 and so on, the last
    // one capped at the 5719 bytes left. The pieces end at 1, 5, 18, 58 and so on, never on a
    // multiple of 16 until the final end at 50000.
    ASSERT_TRUE(b.start("pw", 3, salt, v2));
    // Pieces that end inside counter blocks and span keystream refills.
    for (size_t at = 0, step = 1; at < pieces.size(); at += step, step = step * 3 + 1)
        ASSERT_TRUE(b.encrypt(reinterpret_cast<unsigned char*>(pieces.data()) + at,
                              std::min(step, pieces.size() - at)));
    ASSERT_TRUE(b.finish(code2));
    EXPECT_EQ(std::memcmp(v1, v2, 2), 0);
    EXPECT_TRUE(whole == pieces);
    EXPECT_EQ(std::memcmp(code1, code2, 10), 0);
    // Without this, a cipher that left its input untouched would pass the comparisons above.
    EXPECT_NE(whole.substr(0, 100), plain.substr(0, 100));
    // Started again (as for the next entry), the same key deciphers.
    ASSERT_TRUE(a.start("pw", 3, salt, v1));
    ASSERT_TRUE(a.decrypt(reinterpret_cast<unsigned char*>(whole.data()), whole.size()));
    ASSERT_TRUE(a.finish(code1));
    EXPECT_TRUE(whole == plain);
    // code2 still comes from encrypting. The code is taken over the ciphertext in both directions,
    // so deciphering must arrive at the same ten bytes.
    EXPECT_EQ(std::memcmp(code1, code2, 10), 0);
}

// Adds files to an empty archive, then checks each entry three ways: its directory fields, the raw
// bytes in the file, and the content that extract() gets back.
TEST(AesWrite, AddWritesAes256EntriesThatReadBack) {
    // 19 and 20 lie on either side of the size at which the writer changes from AE-2 to AE-1.
    const size_t sizes[] = {0, 1, 19, 20, 40000};
    for (int level : {0, 6}) {
        test::AddRun run;
        run.password = "pw";
        run.aes = true;
        run.level = level;
        std::vector<std::string> contents;
        for (size_t size : sizes) {
            contents.push_back(pattern(size));
            run.paths.push_back(test::write_temp_file("src-" + std::to_string(size), contents.back()));
            run.names.push_back("f" + std::to_string(size));
        }
        // The same content twice: a fresh salt makes other ciphertext.
        run.paths.push_back(run.paths.back());
        run.names.push_back("again");
        contents.push_back(contents.back());
        const std::string empty = test::write_temp_file("aes-old.zip", "");
        const std::string out = empty + ".out" + std::to_string(level);
        ASSERT_EQ(run.run(empty, out), 0);

        auto r = zip::ArchiveReader::open(out.c_str());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->entry_count(), contents.size());
        const std::string bytes = test::read_whole_file(out);
        std::vector<std::string> ciphertexts;
        // The reader and i must advance together, since names, contents and run.added are all
        // looked up by i.
        for (uint32_t i = 0; i < contents.size(); ++i, r->go_to_next_entry()) {
            const zip::Entry& e = r->current_entry();
            const std::string what = run.names[i] + " at level " + std::to_string(level);
            zip::AesField field;
            ASSERT_TRUE(zip::entry_aes_field(r->model().bytes, e, field)) << what;
            // The CRC of a very short file would give away much of its content, so such entries
            // use AE-2 and store 0. The 19-byte file gets AE-2 with CRC 0, the 20-byte file AE-1
            // with its real CRC.
            const bool short_one = contents[i].size() < 20;
            EXPECT_EQ(field.version, short_one ? zip::kAesVersion2 : zip::kAesVersion1) << what;
            EXPECT_EQ(field.strength, zip::kAesStrength256) << what;
            EXPECT_EQ(field.method, level == 0 ? zip::kMethodStored : zip::kMethodDeflated) << what;
            EXPECT_EQ(e.method, zip::kMethodAes) << what;
            EXPECT_EQ(e.version_needed, 51u) << what;
            EXPECT_EQ(e.flags & zip::kFlagEncrypted, zip::kFlagEncrypted) << what;
            EXPECT_EQ(e.crc32, short_one ? 0u : test::crc32_of(contents[i])) << what;
            EXPECT_EQ(run.added[i].entry.crc32, e.crc32) << what;
            if (level == 0) {
                // Salt, verifier and code add 16 + 2 + 10 = 28 bytes, so the empty file takes 28.
                // Only stored entries have a size that can be foretold like this.
                EXPECT_EQ(e.compressed_size, contents[i].size() + 28) << what;
            }
            // The local header holds the same field: the data starts behind it.
            const uint32_t data = r->current_local_header_offset() + 30 + e.name_length + 11;
            // The local header is 30 fixed bytes, the name and the 11-byte field: for "f40000" the
            // data starts 30 + 6 + 11 = 47 bytes after the header's offset. The expected field is
            // borrowed from a fixture entry, whose name and empty content play no part in it.
            const auto version = static_cast<uint16_t>(field.version);
            EXPECT_EQ(bytes.substr(data - 11, 11), test::aes_entry("x", "", level != 0, AesPlan{.version = version}).extra)
                << what;
            ciphertexts.push_back(bytes.substr(data, e.compressed_size));
            // Opens the archive anew with a reader of its own, so r stays on entry i.
            const Outcome o = extract(out, run.names[i], "pw", i);
            EXPECT_EQ(o.header, zip::kReaderOk) << what;
            EXPECT_TRUE(o.data == contents[i]) << what;
            EXPECT_EQ(o.verdict, zip::kReaderOk) << what;
        }
        // The last two entries share content, password and level, so equal bytes here would mean
        // that the salt was used twice.
        EXPECT_NE(ciphertexts[ciphertexts.size() - 1], ciphertexts[ciphertexts.size() - 2]);
    }
    // The choice without a password: plain entries, as before.
    test::AddRun plain{.paths = {test::write_temp_file("src-plain", "plain text")}, .names = {"p"}, .aes = true};
    const std::string empty = test::write_temp_file("aes-old-plain.zip", "");
    ASSERT_EQ(plain.run(empty, empty + ".out"), 0);
    auto r = zip::ArchiveReader::open((empty + ".out").c_str());
    ASSERT_TRUE(r);
    // The entry names its real method instead of kMethodAes, has no extra field and leaves the
    // encryption flag clear, so aes = true has no effect on its own.
    EXPECT_EQ(r->current_entry().method, zip::kMethodDeflated);
    EXPECT_EQ(r->current_entry().extra_length, 0u);
    EXPECT_EQ(r->current_entry().flags & zip::kFlagEncrypted, 0u);
}

}  // namespace
}  // namespace oxv
