/*
 * Checks the dialog-template reader on two templates in the Classic.dll fixture: ID 100 in the
 * older layout and ID 101 in the extended one. LoadDialogTemplate looks a template up by ID in a
 * loaded PeFile and parses it. ParseDialogTemplate takes raw bytes, so the truncation and
 * item-count tests can feed it cut or patched copies of the same resources. WithoutMnemonics is
 * tested on its own with literal strings.
 */
#include <gtest/gtest.h>

#include "resources/DialogTemplate.h"
#include "tests/resources/ResourceTestSupport.h"

namespace hr5 {
namespace {

std::shared_ptr<const PeFile> Classic() {
    auto loaded = PeFile::Load(test::kFixtureDir / "Classic.dll");
    // EXPECT is used rather than ASSERT because gtest's ASSERT cannot be used in a function that
    // returns a value; each caller follows with ASSERT_TRUE(file), so a failed load still stops
    // the test.
    EXPECT_TRUE(loaded.file) << loaded.error;
    return loaded.file;
}

TEST(DialogTemplate, OlderFormWithAtomsNamesAndIconOrdinal) {
    const auto file = Classic();
    ASSERT_TRUE(file);
    std::string error;
    // Passing &error lets the failure reason appear in the assertion message just below.
    const auto d = LoadDialogTemplate(*file, 100, &error);
    ASSERT_TRUE(d) << error;
    EXPECT_FALSE(d->extended);
    EXPECT_EQ(d->style, 0x80C800C8u);
    EXPECT_EQ(std::tie(d->x, d->y, d->cx, d->cy), std::make_tuple(10, 20, 200, 120));
    EXPECT_EQ(d->caption, u"Classic");
    EXPECT_TRUE(d->hasFont);
    EXPECT_EQ(d->fontSize, 8);
    EXPECT_EQ(d->fontFace, u"MS Sans Serif");
    ASSERT_EQ(d->items.size(), 5u);

    const auto& go = d->items[0];
    EXPECT_EQ(go.id, 1u);
    EXPECT_EQ(go.windowClass.kind, NameOrOrdinal::Kind::Ordinal);
    EXPECT_EQ(go.ClassName(), u"Button");
    EXPECT_EQ(go.title.text, u"Go");
    EXPECT_EQ(std::tie(go.x, go.y, go.cx, go.cy), std::make_tuple(10, 90, 50, 14));
    EXPECT_EQ(d->items[1].id, 0xFFFFu);  // -1 in a 16-bit id
    EXPECT_EQ(d->items[1].ClassName(), u"Static");
    EXPECT_EQ(d->items[2].ClassName(), u"Edit");
    // Item finds an item by its control ID and returns null when none matches, as the 999 lookup
    // at the end shows.
    const DialogItem* icon = d->Item(301);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->title.kind, NameOrOrdinal::Kind::Ordinal);
    // This title is an ordinal rather than text, so the ordinal field carries the value.
    EXPECT_EQ(icon->title.ordinal, 7);
    const DialogItem* custom = d->Item(302);
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->windowClass.kind, NameOrOrdinal::Kind::Text);
    EXPECT_EQ(custom->ClassName(), u"MyClass");
    EXPECT_EQ(custom->style, 0x50000000u);
    EXPECT_EQ(d->Item(999), nullptr);
}

TEST(DialogTemplate, ExtendedFormWithFullFontAndItemFields) {
    const auto file = Classic();
    ASSERT_TRUE(file);
    // The error pointer is optional; this call leaves it out.
    const auto d = LoadDialogTemplate(*file, 101);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->extended);
    EXPECT_EQ(d->style, 0x80C80048u);
    EXPECT_EQ(d->exStyle, 0x80u);
    EXPECT_EQ(d->caption, u"Extended");
    EXPECT_EQ(d->fontSize, 9);
    EXPECT_EQ(d->fontWeight, 700);
    EXPECT_EQ(d->fontItalic, 1);
    EXPECT_EQ(d->fontCharset, 0x80);
    EXPECT_EQ(d->fontFace, u"Face");
    ASSERT_EQ(d->items.size(), 1u);
    const auto& ok = d->items[0];
    EXPECT_EQ(ok.id, 1u);
    EXPECT_EQ(ok.style, 0x50010001u);
    EXPECT_EQ(ok.exStyle, 4u);
    EXPECT_EQ(ok.helpId, 77u);
    EXPECT_EQ(ok.title.text, u"OK");
}

TEST(DialogTemplate, MissingTemplateIsReported) {
    const auto file = Classic();
    ASSERT_TRUE(file);
    std::string error;
    EXPECT_FALSE(LoadDialogTemplate(*file, 8500, &error));
    EXPECT_NE(error.find("not found"), std::string::npos);
}

// Every prefix of a real template is refused with a reason, never read past its end.
TEST(DialogTemplate, EveryTruncationIsRefused) {
    const auto file = Classic();
    ASSERT_TRUE(file);
    // Both templates are cut, so the older and the extended layouts each have every field boundary
    // tested.
    for (std::uint32_t id : {100u, 101u}) {
        const auto whole = *file->Data(RT_DIALOG, id);
        ASSERT_TRUE(ParseDialogTemplate(whole));
        // The last item's creation-data count is the final field, so every shorter prefix lacks it.
        for (std::size_t n = 0; n + 2 <= whole.size(); ++n) {
            // n runs up to size - 2, so the longest prefix tried lacks only the final 16-bit
            // count; for a 100-byte template that is n = 98.
            const std::vector<std::uint8_t> part(whole.begin(),
                                                 whole.begin() + static_cast<std::ptrdiff_t>(n));
            std::string error;
            EXPECT_FALSE(ParseDialogTemplate(part, &error)) << id << " cut at " << n;
            // A refusal must also state its reason; an empty message counts as a test failure.
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(DialogTemplate, HugeItemCountFailsOnTheBytes) {
    const auto file = Classic();
    ASSERT_TRUE(file);
    // The bytes are copied so the count can be patched without touching the loaded file.
    std::vector<std::uint8_t> bytes(file->Data(RT_DIALOG, 101)->begin(), file->Data(RT_DIALOG, 101)->end());
    test::Set16(bytes, 16, 0xFFFF);  // cDlgItems of DLGTEMPLATEEX
    std::string error;
    // Parsing must fail because 0xFFFF items cannot fit in the template's bytes, and the reason
    // must mention the items.
    EXPECT_FALSE(ParseDialogTemplate(bytes, &error));
    EXPECT_NE(error.find("item"), std::string::npos);
}

TEST(DialogTemplate, TextsAreShownWithoutMnemonicMarks) {
    // Each pair is (text, what is shown). A single & is dropped, && shows as one &, and a trailing
    // & is dropped, so "&&&x" reads as && then &x and gives "&x". Non-ASCII characters on either
    // side of a mark are kept.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u""},           {u"&Next >", u"Next >"},      {u"Save && quit", u"Save & quit"},
        {u"&&&x", u"&x"},     {u"ends with &", u"ends with "}, {u"&", u""},
        {u"\u30c6&\u30b9", u"\u30c6\u30b9"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(WithoutMnemonics(text), shown);
}

}  // namespace
}  // namespace hr5
