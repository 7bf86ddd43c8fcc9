/*
 * Pins the behaviour of the version-text helpers. It covers reading unit and target version
 * strings as hex numbers, their display forms, and the wide-string integer conversions at their
 * limits. It also covers UTF-8 encoding of UTF-16 text in a lenient and a strict form, and
 * ShowableText, which replaces characters that must not reach a screen with U+FFFD.
 */
#include <gtest/gtest.h>

#include "model/TextCodec.h"
#include "model/VersionText.h"

#include <climits>

namespace hr5 {
namespace {

TEST(VersionText, UnitNumberReadsLastThreeAsHex) {
    // As these cases show, the number comes from the last three characters read as hex and stops
    // at the first non-hex character: "037G" gives 0x37, "0G70" gives 0, and a shorter text uses
    // what there is.
    const std::pair<std::u16string, long> cases[] = {
        {u"0370", 0x370}, {u"0460", 0x460}, {u"0321", 0x321}, {u"0160", 0x160},
        {u"03A0", 0x3A0}, {u"037G", 0x37},  {u"0G70", 0x0},   {u"70", 0x70}, {u"", 0},
    };
    for (const auto& [text, number] : cases) {
        // The label narrows each char16_t to char, which is enough for these ASCII cases.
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
    // The cases follow strtol's rules: leading blanks are skipped, reading stops at the first
    // character that is not a digit, and values out of range clamp to LONG_MAX or LONG_MIN.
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
    // This is a high surrogate with no low surrogate after it. The lenient form writes U+FFFD in
    // its place (EF BF BD in UTF-8), and the strict form gives no value at all.
    const std::u16string broken{u'a', static_cast<char16_t>(0xD800), u'b'};
    // The literal is split so that the b is not read as part of the \xbd escape.
    EXPECT_EQ(ToUtf8(broken), "a\xef\xbf\xbd" "b");
    EXPECT_FALSE(ToUtf8Strict(broken).has_value());
}

// Escape sequences, cursor movements and reordering marks from outside never reach a screen.
TEST(ShowableText, ReplacesWhatDoesNotPrintAndKeepsLineBreaksWhereAsked) {
    // A lone low surrogate, the counterpart of the unpaired high surrogate above.
    const std::u16string surrogate{u'a', static_cast<char16_t>(0xDC00), u'b'};
    const struct {
        std::u16string text;
        std::u16string oneLine;
        std::u16string lines;
    } cases[] = {
        {u"ZEL PLC \u00e9\u65e5\U0001F50C", u"ZEL PLC \u00e9\u65e5\U0001F50C", u"ZEL PLC \u00e9\u65e5\U0001F50C"},
        {u"\x1b[2J\x1b]0;t\x07" u"Done", u"\uFFFD[2J\uFFFD]0;t\uFFFD" u"Done", u"\uFFFD[2J\uFFFD]0;t\uFFFD" u"Done"},
        {u"a\r\nb\nc\rd\te", u"a\uFFFD\uFFFDb\uFFFDc\uFFFDd\uFFFDe", u"a\nb\nc\uFFFDd\te"},
        {u"A\u0085B\u009bC\x7f", u"A\uFFFDB\uFFFDC\uFFFD", u"A\uFFFDB\uFFFDC\uFFFD"},  // C1 controls, DEL
        {u"\u202eZEL\u2066\u200f\u2028\ufeff", u"\uFFFDZEL\uFFFD\uFFFD\uFFFD\uFFFD",
         u"\uFFFDZEL\uFFFD\uFFFD\uFFFD\uFFFD"},
        {surrogate, u"a\uFFFDb", u"a\uFFFDb"},
        {std::u16string(u"a\0b", 3), u"a\uFFFDb", u"a\uFFFDb"},
    };
    // In one-line form every control character, including CR, LF and tab, becomes U+FFFD. With
    // true, LF and CR LF become a line break and tab is kept, while a lone CR is still replaced.
    for (const auto& c : cases) {
        EXPECT_EQ(ShowableText(c.text), c.oneLine) << ToUtf8(c.text);
        EXPECT_EQ(ShowableText(c.text, true), c.lines) << ToUtf8(c.text);
    }
}

TEST(VersionText, WideToLongFollowsTheStandardConversion) {
    // The hex form takes a sign and an optional 0x prefix. "0xZ" and "x12" both give 0, because
    // the prefix needs a hex digit after it and a bare x is not a digit.
    EXPECT_EQ(WideToLongHex(u"  1f"), 0x1f);
    EXPECT_EQ(WideToLongHex(u"-10"), -0x10);
    EXPECT_EQ(WideToLongHex(u"0x1A"), 0x1A);
    EXPECT_EQ(WideToLongHex(u"0xZ"), 0);
    EXPECT_EQ(WideToLongHex(u"x12"), 0);
}

}  // namespace
}  // namespace hr5
