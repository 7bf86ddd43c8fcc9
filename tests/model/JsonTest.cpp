// JSON string literals stay valid and one line whatever bytes they carry; the reader is strict.
#include <gtest/gtest.h>

#include "model/Json.h"

namespace hr5 {
namespace {

TEST(Json, StringLiteralsEscapeControlsOfBothRangesAndKeepValidUtf8) {
    const struct {
        std::string raw;
        std::string literal;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"nl\ncr\rtab\tesc\x1b" "del\x7f", "\"nl\\ncr\\rtab\\tesc\\u001bdel\\u007f\""},
        // C1 controls (U+0080..U+009F, as UTF-8) steer some terminals: escaped, never raw.
        {"csi\xC2\x9B" "31m nel\xC2\x85", "\"csi\\u009b31m nel\\u0085\""},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "\"ls\\u2028ps\\u2029\""},
        {"\xC2\xA0\xE3\x83\x9D", "\"\xC2\xA0\xE3\x83\x9D\""},
        {"bad \xFF cut \xE3\x83", "\"bad \xEF\xBF\xBD cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong \xC0\xAF c1 raw \x85", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD c1 raw \xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        const std::string literal = JsonString(c.raw);
        EXPECT_EQ(literal, c.literal);
        std::string error;
        ASSERT_TRUE(JsonReader::Parse(literal, &error)) << error << ": " << literal;
    }
    // What a C1 control was written as reads back as that control.
    EXPECT_EQ(JsonReader::Parse(JsonString("\xC2\x9B"))->text, "\xC2\x9B");
}

TEST(Json, TheReaderTakesOneStrictDocumentOnly) {
    for (const char* good : {"{}", " [1, -2.5e3, true, null, \"\\u00e9\"] ", "{\"a\":{\"b\":[]}}", "0"}) {
        EXPECT_TRUE(JsonReader::Parse(good)) << good;
    }
    for (const char* bad : {"", "{", "{\"a\":1,}", "[1,]", "01", "{\"a\":1}{}", "{\"a\":1,\"a\":2}", "\"\x01\"",
                            "\"\\ud800\"", "\"\xFF\"", "nul", "{'a':1}", "[1] x", "1.", "-"}) {
        EXPECT_FALSE(JsonReader::Parse(bad)) << bad;
    }
    EXPECT_EQ(JsonReader::Parse("[2.5]")->items.at(0).number, 2.5);
}

}  // namespace
}  // namespace hr5
