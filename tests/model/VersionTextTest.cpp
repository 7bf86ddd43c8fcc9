#include <gtest/gtest.h>

#include "model/TextCodec.h"
#include "model/VersionText.h"

#include <climits>

namespace hr5 {
namespace {

TEST(VersionText, UnitNumberReadsLastThreeAsHex) {
    const std::pair<std::u16string, long> cases[] = {
        {u"0370", 0x370}, {u"0460", 0x460}, {u"0321", 0x321}, {u"0160", 0x160},
        {u"03A0", 0x3A0}, {u"037G", 0x37},  {u"0G70", 0x0},   {u"70", 0x70}, {u"", 0},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(UnitVersionNumber(text), number) << std::string(text.begin(), text.end());
    }
}

TEST(VersionText, TargetNumberDropsPoints) {
    EXPECT_EQ(TargetVersionNumber(u"03.70"), 0x370);
    EXPECT_EQ(TargetVersionNumber(u"04.60"), 0x460);
    EXPECT_EQ(TargetVersionNumber(u"01.60"), 0x160);
    EXPECT_EQ(TargetVersionNumber(u""), 0);
}

TEST(VersionText, DisplayForms) {
    EXPECT_EQ(UnitVersionDisplay(u"0370"), u"3.70");
    EXPECT_EQ(UnitVersionDisplay(u"0460"), u"4.60");
    EXPECT_EQ(UnitVersionDisplay(u"1234"), u"12.34");
    EXPECT_EQ(UnitVersionDisplay(u"0070"), u"0.70");  // one leading zero only
    EXPECT_EQ(TargetVersionDisplay(u"03.70"), u"3.70");
    EXPECT_EQ(TargetVersionDisplay(u"10.00"), u"10.00");
    EXPECT_EQ(TargetVersionDisplay(u""), u"");
}

TEST(VersionText, DecimalAndLimitsOfTheStandardConversion) {
    EXPECT_EQ(WideToLong(u" 12", 10), 12);
    EXPECT_EQ(WideToLong(u"0A", 10), 0);
    EXPECT_EQ(WideToLong(u"-7x", 10), -7);
    EXPECT_EQ(WideToLong(u"99999999999999999999999", 10), LONG_MAX);
    EXPECT_EQ(WideToLong(u"-99999999999999999999999", 10), LONG_MIN);
    EXPECT_EQ(WideToLong(u"FFFFFFFFFFFFFFFFFFFF", 16), LONG_MAX);
}

TEST(VersionText, Utf8OfWideText) {
    EXPECT_EQ(ToUtf8(u"a\u00e9\u65e5"), "a\xc3\xa9\xe6\x97\xa5");
    EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
    const std::u16string broken{u'a', static_cast<char16_t>(0xD800), u'b'};
    EXPECT_EQ(ToUtf8(broken), "a\xef\xbf\xbd" "b");
    EXPECT_FALSE(ToUtf8Strict(broken).has_value());
}

TEST(VersionText, WideToLongFollowsTheStandardConversion) {
    EXPECT_EQ(WideToLongHex(u"  1f"), 0x1f);
    EXPECT_EQ(WideToLongHex(u"-10"), -0x10);
    EXPECT_EQ(WideToLongHex(u"0x1A"), 0x1A);
    EXPECT_EQ(WideToLongHex(u"0xZ"), 0);
    EXPECT_EQ(WideToLongHex(u"x12"), 0);
}

}  // namespace
}  // namespace hr5
