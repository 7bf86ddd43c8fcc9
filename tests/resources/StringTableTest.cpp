/*
 * Tests the string-table reader and the formatter against the Classic.dll fixture. Lookup must
 * work across blocks of sixteen ids. Missing and out-of-range ids, and ids whose block holds a
 * length running past its end, must read empty. FormatString must replace %s alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "resources/StringTable.h"
#include "tests/resources/ResourceTestSupport.h"

namespace hr5 {
namespace {

// Ids 1, 15 and 16 come from two blocks; the others, including 0x10000 and 0xFFFFFFFF beyond 16
// bits, must read empty.
TEST(StringTable, StringsByIdAcrossBlocksAndMissingIdsEmpty) {
    const auto loaded = PeFile::Load(test::kFixtureDir / "Classic.dll");
    ASSERT_TRUE(loaded.file);
    const std::pair<std::uint32_t, std::u16string> cases[] = {
        {1, u"one"},       {15, u"fifteen"}, {16, u"sixteen, %s and %%"},
        {0, u""},          {2, u""},         {17, u""},
        {20, u""},  // 20 is present and empty
        {32, u""},         {65535, u""},     {0x10000, u""},
        {0xFFFFFFFF, u""},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(LoadString(*loaded.file, id), text) << id;
}

TEST(StringTable, DamagedBlockGivesEmptyText) {
    auto bytes = test::ReadBytes(test::kFixtureDir / "Classic.dll");
    const auto loaded = PeFile::FromBytes(bytes);
    ASSERT_TRUE(loaded.file);
    // Block 2 holds ids 16 to 31, so block n starts at id 16·(n−1); its bytes are found in the
    // file so they can be damaged in place.
    const auto block = *loaded.file->Data(RT_STRING, 2);  // ids 16..31
    ASSERT_EQ(LoadString(*loaded.file, 16), u"sixteen, %s and %%");
    // String 16 claims a length that runs past its block.
    const std::size_t at = static_cast<std::size_t>(
        std::search(bytes.begin(), bytes.end(), block.begin(), block.end()) - bytes.begin());
    ASSERT_LT(at, bytes.size());
    // The block's first UTF-16 length is string 16's; 0x7FFF runs past the block, so 16 and the
    // later 17 read empty, while string 1 in block 1 still reads.
    test::Set16(bytes, at, 0x7FFF);
    const auto damaged = PeFile::FromBytes(bytes);
    ASSERT_TRUE(damaged.file);
    EXPECT_EQ(LoadString(*damaged.file, 16), u"");
    EXPECT_EQ(LoadString(*damaged.file, 17), u"");
    EXPECT_EQ(LoadString(*damaged.file, 1), u"one");
}

// Only %s takes the next argument, and %% becomes %. Other conversions and a lone % stay as
// written. Arguments go in without being rescanned, surplus ones are dropped, and a missing one
// inserts nothing.
TEST(StringTable, FormatFillsOnlyPercentS) {
    struct Case {
        std::u16string templ;
        std::initializer_list<std::u16string_view> args;
        std::u16string out;
    };
    const Case cases[] = {
        {u"from %s to %s", {u"3.70", u"4.60"}, u"from 3.70 to 4.60"},
        {u"%s%s%s", {u"a", u"b", u"c"}, u"abc"},
        {u"100%% done", {}, u"100% done"},
        {u"%d %x %n %ls %5s %", {u"never"}, u"%d %x %n %ls %5s %"},
        {u"%s and %s", {u"only"}, u"only and "},
        {u"no placeholder", {u"unused"}, u"no placeholder"},
        {u"%%s stays", {u"x"}, u"%s stays"},
        {u"arg with %s inside: %s", {u"%s", u"%%"}, u"arg with %s inside: %%"},
        {u"%", {}, u"%"},
        {u"", {u"x"}, u""},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatString(c.templ, c.args), c.out);
}

}  // namespace
}  // namespace hr5
