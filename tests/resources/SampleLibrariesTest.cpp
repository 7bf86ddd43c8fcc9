/*
 * Loads each sample language library from the sample directory and checks it against what the
 * program's pages need. Every string id in two ranges must be present with the right count of %s
 * placeholders, and every resource must carry the library's language. The dialog templates must
 * hold their control ids within their bounds, and the icon, bitmap and animation resources must
 * come out in their file formats. Each test walks kSamples and loads a fresh library through Load.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "resources/ImageResources.h"
#include "resources/ResourceLibraries.h"
#include "tests/resources/ResourceTestSupport.h"

namespace hr5 {
namespace {

// Pairs a library index with the language id that every resource in that library must carry.
struct Sample {
    LanguageIndex index;
    std::uint32_t language;
};
const Sample kSamples[] = {{0, 1033}, {1, 1041}, {7, 1031}};

// Loads library `index` from the sample directory; a load that gives no library is reported with
// the loader's detail text.
LanguageLibrary Load(LanguageIndex index) {
    auto result = LoadLanguageLibrary(index, test::kSampleDir);
    EXPECT_TRUE(result.library) << result.detail;
    return *result.library;
}

// Counts occurrences of %s, resuming two characters past each match: u"%s%s" matches at 0 and 2,
// giving 2. A literal %%s counts too, since only the two-character pair is searched for.
int CountPlaceholders(const std::u16string& text) {
    int n = 0;
    for (std::size_t at = text.find(u"%s"); at != std::u16string::npos; at = text.find(u"%s", at + 2)) ++n;
    return n;
}

// Placeholders in the order the pages pass their arguments; every other string takes none.
const std::map<std::uint32_t, int> kFormatArguments = {{20004, 1}, {20005, 2}, {20018, 3}, {25027, 1}};

// Ids 20001–20018 and 25000–25027 must each be non-empty and hold exactly the placeholders
// kFormatArguments gives, 0 when the id is not listed. Their neighbours 20000 and 25028 must be
// empty.
TEST(SampleLibraries, EveryStringIdWithTheArgumentsItIsGiven) {
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.index);
        const auto library = Load(s.index);
        std::vector<std::uint32_t> ids;
        for (std::uint32_t id = 20001; id <= 20018; ++id) ids.push_back(id);
        for (std::uint32_t id = 25000; id <= 25027; ++id) ids.push_back(id);
        for (std::uint32_t id : ids) {
            const std::u16string text = library.String(id);
            EXPECT_FALSE(text.empty()) << id;
            const auto expected = kFormatArguments.find(id);
            EXPECT_EQ(CountPlaceholders(text), expected == kFormatArguments.end() ? 0 : expected->second)
                << id;
            // Ties any % to a %s: a text with a % but no %s fails, and so does a text with a %s
            // but no %.
            EXPECT_EQ(text.find(u'%', 0) == std::u16string::npos, CountPlaceholders(text) == 0) << id;
        }
        EXPECT_TRUE(library.String(20000).empty());
        EXPECT_TRUE(library.String(25028).empty());
        // Format fills the arguments in order, so the first one must appear before the second.
        const std::u16string line = library.Format(20005, {u"4.50", u"4.60"});
        EXPECT_NE(line.find(u"4.50"), std::u16string::npos);
        EXPECT_LT(line.find(u"4.50"), line.find(u"4.60"));
    }
}

// The failure message names the type and name of the resource whose language differs.
TEST(SampleLibraries, ResourcesCarryTheLanguageOfTheLibrary) {
    for (const auto& s : kSamples) {
        const auto library = Load(s.index);
        for (const auto& r : library.File().Resources()) {
            EXPECT_EQ(r.language.id, s.language)
                << s.index << " " << r.type.ToString() << "/" << r.name.ToString();
        }
    }
}

// The control ids each template must hold for the window that is built from it.
const std::map<std::uint32_t, std::vector<std::uint32_t>> kControls = {
    {8500,
     {8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8029, 8030, 8031, 8032, 8010, 8011, 8012, 1,
      2}},
    {8501, {8013, 8038, 8014, 8033, 8036, 8040}},
    {8502, {8015, 8016, 8017, 8018, 8020, 8024, 8019, 8023, 8021, 8022}},
    {8503, {8020, 8025}},
    {8504, {8039, 8037, 8026, 8027, 8028}},
    {8505, {8039, 8026}},
};

// True when inner's rectangle, from x,y with size cx,cy, lies wholly within outer's; touching
// edges still count as inside.
bool Inside(const DialogItem& inner, const DialogItem& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.cx <= outer.x + outer.cx &&
           inner.y + inner.cy <= outer.y + outer.cy;
}

// Each template in kControls must load as extended with a font, keep each item within its own
// size, use no id twice and hold every listed control. The templates are then kept by id so the
// frame can be checked against the pages.
TEST(SampleLibraries, TemplatesHoldEveryControlInALayoutThatFits) {
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.index);
        const auto library = Load(s.index);
        std::map<std::uint32_t, DialogTemplate> dialogs;
        for (const auto& [id, controls] : kControls) {
            std::string error;
            auto d = library.Dialog(id, &error);
            ASSERT_TRUE(d) << id << ": " << error;
            EXPECT_TRUE(d->extended && d->hasFont) << id;
            std::set<std::uint32_t> seen;
            for (const auto& item : d->items) {
                // Inside the dialog, and no id twice (statics without an id aside).
                EXPECT_TRUE(item.x >= 0 && item.y >= 0 && item.x + item.cx <= d->cx &&
                            item.y + item.cy <= d->cy)
                    << id << "/" << item.id;
                // 0xFFFFFFFF marks items without an id, which may repeat.
                if (item.id != 0xFFFFFFFF) {
                    EXPECT_TRUE(seen.insert(item.id).second) << id << "/" << item.id;
                }
            }
            for (std::uint32_t control : controls)
                EXPECT_NE(d->Item(control), nullptr) << id << "/" << control;
            // Moved only after every check on d is done.
            dialogs.emplace(id, std::move(*d));
        }
        const DialogTemplate& frame = dialogs.at(8500);
        EXPECT_FALSE(frame.caption.empty());
        // Step texts 8000–8004 each lie within the step box five ids above them (8005–8009) and
        // have a title.
        for (std::uint32_t step = 0; step < 5; ++step) {
            EXPECT_TRUE(Inside(*frame.Item(8000 + step), *frame.Item(8005 + step))) << "step text " << step;
            EXPECT_FALSE(frame.Item(8000 + step)->title.text.empty());
        }
        // Pages go right of the step boxes and above the buttons.
        const DialogItem& firstStep = *frame.Item(8005);
        for (std::uint32_t page = 8501; page <= 8505; ++page) {
            const DialogTemplate& p = dialogs.at(page);
            // A page placed 4 units right of the first step box must fit the frame's width, and
            // its height from that box's top must end above control 8011.
            EXPECT_LE(firstStep.x + firstStep.cx + 4 + p.cx, frame.cx) << page;
            EXPECT_LE(firstStep.y + p.cy, frame.Item(8011)->y) << page;
            EXPECT_EQ(p.style & WS_VISIBLE, 0u) << page;
        }
        // The layouts the pages do not switch themselves start hidden.
        for (auto [page, control] :
             {std::pair{8502u, 8023u}, {8502u, 8024u}, {8504u, 8028u}, {8500u, 8012u}, {8500u, 1u}}) {
            EXPECT_EQ(dialogs.at(page).Item(control)->style & WS_VISIBLE, 0u) << page << "/" << control;
        }
        EXPECT_EQ(dialogs.at(8502).Item(8020)->ClassName(), u"SysAnimate32");
        EXPECT_EQ(dialogs.at(8504).Item(8028)->ClassName(), u"msctls_progress32");
    }
}

// The refresh icon group must load with a 16-pixel-wide first image, and the icon, bitmap and
// animation files built from the library must carry their format headers.
TEST(SampleLibraries, IconBitmapAndAnimation) {
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.index);
        const auto library = Load(s.index);
        const auto icons = LoadIconGroup(library.File(), kRefreshIconId);
        ASSERT_TRUE(icons);
        ASSERT_FALSE(icons->empty());
        EXPECT_EQ((*icons)[0].width, 16);
        const auto ico = library.IconFile();
        ASSERT_TRUE(ico);
        // An icon file starts with a zero reserved word then type 1, which reads little-endian as
        // 0x00010000.
        EXPECT_EQ(test::Get32(*ico, 0), 0x00010000u);

        const auto bmp = library.BitmapFile();
        ASSERT_TRUE(bmp);
        // 54 bytes is the file header plus the info header, which must exist before offsets 2, 10,
        // 18 and 22 are read.
        ASSERT_GT(bmp->size(), 54u);
        EXPECT_EQ((*bmp)[0], 'B');
        EXPECT_EQ(test::Get32(*bmp, 2), bmp->size());
        EXPECT_EQ(test::Get32(*bmp, 18) % 16, 0u);  // a strip of 16 x 16 images
        EXPECT_EQ(test::Get32(*bmp, 22), 16u);
        // The first pixel of the pixel data (bottom-left corner) is white, the transparent colour.
        const std::uint32_t pixels = test::Get32(*bmp, 10);
        // ANDing the three colour bytes gives 0xFF only when each one is 0xFF.
        EXPECT_EQ((*bmp)[pixels] & (*bmp)[pixels + 1] & (*bmp)[pixels + 2], 0xFF);

        const auto avi = library.Animation();
        ASSERT_TRUE(avi);
        ASSERT_GT(avi->size(), 12u);
        // Bytes 0–3 hold RIFF and 8–11 the form type; the chunk size in 4–7 is not checked.
        EXPECT_EQ(std::string(avi->begin(), avi->begin() + 4), "RIFF");
        EXPECT_EQ(std::string(avi->begin() + 8, avi->begin() + 12), "AVI ");
    }
}

}  // namespace
}  // namespace hr5
