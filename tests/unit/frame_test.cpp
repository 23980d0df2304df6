/*
 * Calls the plug-in's exported functions as a host would and compares the texts they return with
 * the string table. The fixture initialises the plug-in before each test, and its text() loads a
 * string by number as the reference value. The last test covers the ring of buffers that hands out
 * loaded strings without the caller providing memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "plugin/exports.h"
#include "platform/string_ring.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "platform/platform.h"

namespace oxv {
namespace {

class Frame : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body.
    void SetUp() override { ASSERT_EQ(OXV_Init(nullptr), kOk); }
    static std::string text(unsigned id) {
        char buf[256];
        platform::load_string(id, buf, sizeof buf);
        return buf;
    }
};

TEST_F(Frame, InformationRecords) {
    const PlugInInfoRecord* info = nullptr;
    ASSERT_EQ(OXV_GetPlugInInfo(&info), kOk);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->reserved0, 0u);
    EXPECT_EQ(info->version, 100u);
    EXPECT_EQ(std::string(info->description), text(1));
    EXPECT_FALSE(std::string(info->description).empty());
    EXPECT_EQ(info->format_count, 1u);
    const FormatRecord* f = info->formats;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, 31u);
    EXPECT_EQ(f->format_code, kFormatCodeZip);
    // In memory the code is the letters Z, I, P and a zero byte, so the comparison covers four
    // bytes.
    EXPECT_EQ(std::memcmp(&f->format_code, "ZIP", 4), 0);
    EXPECT_EQ(std::string(f->description), text(16));
    EXPECT_STREQ(f->short_name, "ZIP");
    EXPECT_STREQ(f->short_name2, "ZIP");
    EXPECT_EQ(f->capabilities, 46080u);
    EXPECT_STREQ(f->mime_type, "application/zip");
    // A list of strings, each ending in a zero byte, with one more zero to close it: 4 + 4 + 1
    // bytes. A string comparison would stop after the first name.
    EXPECT_EQ(std::memcmp(f->extensions, "ZIP\0CBZ\0\0", 9), 0);

    // The same record every time, also after a second OXV_Init.
    ASSERT_EQ(OXV_Init(nullptr), kOk);
    const PlugInInfoRecord* again = nullptr;
    ASSERT_EQ(OXV_GetPlugInInfo(&again), kOk);
    // The address is compared, not just the content: a pointer a host has kept stays good after
    // another OXV_Init.
    EXPECT_EQ(again, info);
    EXPECT_EQ(OXV_GetPlugInInfo(nullptr), kBadArgument);
}

TEST_F(Frame, ErrorMessages) {
    struct Case {
        int32_t code;
        unsigned string_id;
    };
    // Codes without a text of their own get string 5, including 0 and the unknown 12345.
    const Case cases[] = {
        {-1009, 23}, {-1007, 21}, {-1006, 12}, {-1005, 11}, {-1004, 10}, {-1003, 9},
        {-1002, 7},  {-1001, 6},  {-1000, 8},  {-1008, 5},  {-1, 5},     {-2, 5},
        {-5, 5},     {-6, 5},     {-9, 5},     {-10, 5},    {0, 5},      {12345, 5},
    };
    for (const Case& c : cases) {
        char buf[256];
        // Filled with a visible character, so a missing terminator or an untouched buffer does not
        // pass for a text.
        std::memset(buf, 'x', sizeof buf);
        ASSERT_EQ(OXV_GetError(c.code, buf), kOk);
        EXPECT_EQ(std::string(buf), text(c.string_id)) << c.code;
    }
    EXPECT_EQ(OXV_GetError(-1, nullptr), kBadArgument);
}

TEST_F(Frame, EveryTextExists) {
    std::set<std::string> seen;
    for (unsigned id : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u,
                        20u, 21u, 22u, 23u}) {
        EXPECT_FALSE(text(id).empty()) << id;
        seen.insert(text(id));
    }
    EXPECT_TRUE(text(2).empty());
    // 22 numbers are loaded, 1 to 23 without 2, and one pair is equal.
    EXPECT_EQ(seen.size(), 21u);  // 17 and 18 are both "ZIP"
    EXPECT_NE(text(10).find("\r\n"), std::string::npos);
}

TEST_F(Frame, StringRingRotatesFourBuffers) {
    using platform::load_ring_string;
    using platform::StringId;
    const char* first = load_ring_string(StringId::kVerbUpdate);
    const char* second = load_ring_string(StringId::kVerbAdd);
    const char* third = load_ring_string(StringId::kFormatShortName);
    const char* fourth = load_ring_string(StringId::kFormatDescription);
    EXPECT_EQ(std::set<const char*>({first, second, third, fourth}).size(), 4u);
    EXPECT_EQ(std::string(first), text(13));  // still valid after three more loads
    const char* fifth = load_ring_string(StringId::kExceptionMessage);
    // The fifth load takes the oldest buffer, so a returned pointer is good for three further
    // loads and the fourth overwrites it. Where in the ring the test starts does not matter.
    EXPECT_EQ(fifth, first);
    EXPECT_EQ(std::string(fifth), text(5));
    EXPECT_EQ(std::string(second), text(14));
}

}  // namespace
}  // namespace oxv
