/*
 * Checks the lookups that map a model code to its name and second-image need and a firmware kind
 * to its series and target version, including how each treats unknown input.
 */
#include <gtest/gtest.h>

#include "model/ModelTables.h"

namespace hr5 {
namespace {

// Codes match only exactly: "9", "009" and " 09" are not trimmed or read as numbers, and fall to
// "***".
TEST(ModelTables, ModelNameByExactCode) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"09", u"KR-C2"}, {u"00", u"KR-A1E"}, {u"06", u"KR-B1ES"}, {u"10", u"***"},
        {u"", u"***"},     {u"9", u"***"},     {u"009", u"***"},    {u" 09", u"***"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(ModelName(code), name);
}

// Only kinds 1, 3 and 4 are known; every other kind, negative ones included, gives "UnKnown" and
// an empty target.
TEST(ModelTables, SeriesAndTargetByKind) {
    struct Case { int kind; std::u16string series; std::u16string target; };
    const Case cases[] = {
        {1, u"LC", u"01.60"}, {3, u"V3", u"03.70"}, {4, u"V4", u"04.60"},
        {0, u"UnKnown", u""}, {2, u"UnKnown", u""}, {5, u"UnKnown", u""}, {-1, u"UnKnown", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirmwareSeries(c.kind), c.series) << c.kind;
        EXPECT_EQ(TargetVersion(c.kind), c.target) << c.kind;
    }
    // The series match is case-sensitive: a lower-case "v4" finds no target.
    EXPECT_EQ(TargetVersionOfSeries(u"v4"), u"");
    EXPECT_EQ(TargetVersionOfSeries(u"V2"), u"");
}

TEST(ModelTables, SecondImageExactlyForEAndESModels) {
    for (const auto& row : ModelTable) {
        // Both endings are tested because a name ending in "ES" does not end in "E".
        const bool e = row.name.ends_with(u"E") || row.name.ends_with(u"ES");
        EXPECT_EQ(NeedsSecondImage(row.code), e ? 1 : 0);
    }
    EXPECT_EQ(NeedsSecondImage(u"07"), 1);
    EXPECT_EQ(NeedsSecondImage(u"08"), 0);
    EXPECT_EQ(NeedsSecondImage(u"AA"), 0);
}

}  // namespace
}  // namespace hr5
