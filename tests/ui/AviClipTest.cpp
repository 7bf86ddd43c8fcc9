/*
 * Builds small AVI files byte by byte and checks what ParseAviClip makes of them: width, height,
 * frame time, and frames as top-down rows of ARGB pixels. Pixels come from a palette or from
 * 24-bit colours. RLE8 frames are drawn over the previous frame, and runs and deltas that leave
 * the picture are clipped. Damaged, truncated, unsupported or overlong clips are refused with an
 * error text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/AviClip.h"

namespace hr5::ui::test {
namespace {

// Little-endian 32-bit field, lowest byte first: 100000 is 0x186A0 and gives the bytes A0 86 01
// 00.
std::string U32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A RIFF chunk is its id, the data size, then the data. One pad byte follows odd-sized data so the
// next chunk starts on an even offset, and the size field does not count that pad.
std::string Chunk(const std::string& id, const std::string& data) {
    std::string c = id + U32(static_cast<std::uint32_t>(data.size())) + data;
    if (data.size() & 1u) c.push_back('\0');
    return c;
}

std::string List(const std::string& type, const std::string& body) { return Chunk("LIST", type + body); }

// A clip of w × h with a 4-colour palette (8-bit) or none (24-bit), frames as given.
std::string Avi(int w, int h, std::uint16_t bits, std::uint32_t compression, const std::vector<std::string>& frames,
                const std::string& frameId) {
    // The main header: its first field is the frame time. Width and height follow 28 zero bytes,
    // at offsets 32 and 36.
    std::string avih = U32(100000) + std::string(28, '\0') + U32(static_cast<std::uint32_t>(w)) +
                       U32(static_cast<std::uint32_t>(h)) + std::string(16, '\0');
    std::string strh = "vids" + std::string(52, '\0');
    std::string bih = U32(40) + U32(static_cast<std::uint32_t>(w)) + U32(static_cast<std::uint32_t>(h));
    bih += std::string("\x01\x00", 2) + std::string(reinterpret_cast<const char*>(&bits), 2) + U32(compression);
    // Image size and both resolutions stay zero. Colours used is 4 only for 8-bit clips, matching
    // the four palette entries added below.
    bih += U32(0) + U32(0) + U32(0) + U32(bits == 8 ? 4 : 0) + U32(0);
    if (bits == 8) {
        // Palette entries are blue, green, red, reserved.
        bih += std::string("\x00\x00\x00\x00", 4) + std::string("\x00\x00\xFF\x00", 4) +
               std::string("\x00\xFF\x00\x00", 4) + std::string("\xFF\x00\x00\x00", 4);
    }
    std::string movi;
    // Every frame goes into the movi list under the given chunk id, so "01db" gives a clip with no
    // frames of its stream.
    for (const auto& f : frames) movi += Chunk(frameId, f);
    const std::string body = "AVI " + List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strh) + Chunk("strf", bih))) +
                             List("movi", movi);
    // The RIFF size counts the form type and all lists, but not the 8 bytes of its own id and
    // size.
    return "RIFF" + U32(static_cast<std::uint32_t>(body.size())) + body;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST(AviClip, UncompressedEightBitFramesAreBottomUpWithPaddedRows) {
    // 3 × 2: rows padded to 4 bytes; the first row in the file is the bottom one.
    const std::string frame = std::string("\x01\x02\x03\x00", 4) + std::string("\x00\x01\x00\x00", 4);
    // Palette index 1 is red, 2 green and 3 blue. The file's first row 1,2,3 becomes the bottom
    // output row: red, green, blue. The second row 0,1,0 becomes the top row: black, red, black.
    // The fourth byte of each row is padding.
    const auto clip = ParseAviClip(Bytes(Avi(3, 2, 8, 0, {frame}, "00db")));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->width, 3);
    EXPECT_EQ(clip->height, 2);
    EXPECT_EQ(clip->microSecPerFrame, 100000u);
    ASSERT_EQ(clip->frames.size(), 1u);
    EXPECT_EQ(clip->frames[0], (std::vector<std::uint32_t>{kBlack, kRed, kBlack, kRed, kGreen, kBlue}));
}

TEST(AviClip, TwentyFourBitFramesKeepTheirColours) {
    const std::string frame = std::string("\x00\x00\xFF\xFF\x00\x00", 6) + std::string(2, '\0');  // red, blue
    const auto clip = ParseAviClip(Bytes(Avi(2, 1, 24, 0, {frame}, "00db")));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->frames[0], (std::vector<std::uint32_t>{kRed, kBlue}));
}

TEST(AviClip, Rle8DeltaFramesBuildOnThePreviousFrame) {
    // Frame 1: bottom row 4 × index 1, top row absolute run 2,3,2,3. Frame 2: skip to x 2 of the bottom
    // row, write one index 3, end.
    const std::string first = std::string("\x04\x01\x00\x00", 4) + std::string("\x00\x04\x02\x03\x02\x03", 6) +
                              std::string("\x00\x01", 2);
    const std::string second = std::string("\x00\x02\x02\x00", 4) + std::string("\x01\x03\x00\x01", 4);
    // Frame 1: 04 01 paints four reds, 00 00 ends the bottom row, 00 04 copies green, blue, green,
    // blue into the top row, and 00 01 ends the frame. Frame 2 starts from that picture. 00 02 02
    // 00 moves two pixels right and 01 03 paints one blue, so only the bottom row's third pixel
    // changes.
    const auto clip = ParseAviClip(Bytes(Avi(4, 2, 8, 1, {first, second}, "00dc")));
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->frames.size(), 2u);
    EXPECT_EQ(clip->frames[0], (std::vector<std::uint32_t>{kGreen, kBlue, kGreen, kBlue, kRed, kRed, kRed, kRed}));
    EXPECT_EQ(clip->frames[1], (std::vector<std::uint32_t>{kGreen, kBlue, kGreen, kBlue, kRed, kRed, kBlue, kRed}));
}

TEST(AviClip, RunsPastTheEdgesAndShortFramesStayInside) {
    // A run of 255 on a 2 × 1 clip and a delta far outside: clipped, no crash.
    const std::string frame = std::string("\xFF\x01\x00\x02\x50\x50\x01\x02", 8);
    // The 255-long run paints only the two pixels that exist. The delta leaves the picture, and
    // the one green after it is dropped. The one-byte second frame ends before any command, so it
    // keeps the first frame's pixels.
    const auto clip = ParseAviClip(Bytes(Avi(2, 1, 8, 1, {frame, std::string("\x00", 1)}, "00dc")));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->frames[0], (std::vector<std::uint32_t>{kRed, kRed}));
    EXPECT_EQ(clip->frames[1], clip->frames[0]);
}

TEST(AviClip, DamagedOrUnsupportedClipsAreRefused) {
    const std::string good = Avi(2, 1, 8, 0, {std::string(4, '\0')}, "00db");
    std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not RIFF", "RIFX" + good.substr(4)},
        {"no frames", Avi(2, 1, 8, 0, {}, "00db")},
        {"frames of another stream", Avi(2, 1, 8, 0, {std::string(4, '\0')}, "01db")},
        {"compressed with a codec", Avi(2, 1, 8, 0x64697678, {std::string(4, '\0')}, "00dc")},
        {"16-bit", Avi(2, 1, 16, 0, {std::string(4, '\0')}, "00db")},
        {"too wide", Avi(5000, 1, 8, 0, {std::string(4, '\0')}, "00db")},
        {"zero height", Avi(2, 0, 8, 0, {std::string(4, '\0')}, "00db")},
    };
    // The cuts fall after the RIFF header, inside the header list, and halfway through the clip.
    // Each must fail with an error text.
    for (std::size_t cut : {std::size_t{12}, std::size_t{40}, good.size() / 2}) {
        cases.emplace_back("truncated", good.substr(0, cut));
    }
    for (const auto& [why, bytes] : cases) {
        std::string error;
        EXPECT_FALSE(ParseAviClip(Bytes(bytes), &error)) << why;
        EXPECT_FALSE(error.empty()) << why;
    }
    EXPECT_TRUE(ParseAviClip(Bytes(good)));
}

TEST(AviClip, OverlongClipsAreRefused) {
    // 1024 × 1024 frames: the pixel budget allows 16 of them.
    std::vector<std::string> frames(17, std::string("\x00\x01", 2));
    // Each frame is 00 01, an end-of-frame command that paints nothing. Only the number of 1024 ×
    // 1024 frames against the pixel budget decides: 17 is refused, 16 accepted.
    EXPECT_FALSE(ParseAviClip(Bytes(Avi(1024, 1024, 8, 1, frames, "00dc"))));
    frames.resize(16);
    EXPECT_TRUE(ParseAviClip(Bytes(Avi(1024, 1024, 8, 1, frames, "00dc"))));
}

}  // namespace
}  // namespace hr5::ui::test
