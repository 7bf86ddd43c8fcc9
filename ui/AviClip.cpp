/*
 * Decodes an in-memory AVI file into a list of complete ARGB frames. ParseAviClip walks the RIFF
 * chunk tree with Chunks, takes the frame time from avih and the first video stream's format from
 * its strf through ReadFormat, then gathers that stream's frame chunks from movi, directly or
 * inside rec lists. Each frame is decoded by DecodeRgb or DecodeRle8 over a buffer kept from the
 * previous frame, so a partial or delta frame changes only what it covers. A copy of that buffer
 * is stored for each frame, and any structural error returns nullopt with a reason in error when
 * one is given.
 */
#include "ui/AviClip.h"

#include <array>
#include <cstring>

namespace hr5::ui {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;

// Little-endian reads with no bounds check; callers check the sizes first.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Unlike U32, Is checks bounds and is simply false past the end.
bool Is(std::span<const std::uint8_t> b, std::size_t at, const char (&tag)[5]) {
    return b.size() >= at + 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

struct Chunk {
    std::array<char, 4> id{};
    std::span<const std::uint8_t> data;
};

// The chunks of a RIFF list body; false when one runs past the end.
bool Chunks(std::span<const std::uint8_t> body, std::vector<Chunk>& out) {
    std::size_t at = 0;
    while (at + 8 <= body.size()) {
        Chunk c;
        std::memcpy(c.id.data(), body.data() + at, 4);
        const std::uint32_t size = U32(body, at + 4);
        // Written as a subtraction so that a huge size cannot overflow at + 8 + size; the loop
        // condition at + 8 <= size keeps the subtraction from wrapping.
        if (size > body.size() - at - 8) return false;
        c.data = body.subspan(at + 8, size);
        out.push_back(c);
        // Chunk bodies are padded to even length, so a 5-byte body advances 8 + 5 + 1 = 14 bytes.
        // Fewer than 8 trailing bytes are ignored.
        at += 8 + size + (size & 1u);
    }
    return true;
}

bool IdIs(const Chunk& c, const char (&tag)[5]) { return std::memcmp(c.id.data(), tag, 4) == 0; }

struct VideoFormat {
    int width = 0;
    int height = 0;
    bool bottomUp = true;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> palette;
    int stream = -1;
};

bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

bool ReadFormat(std::span<const std::uint8_t> strf, VideoFormat& f, std::string* error) {
    // Reads the BITMAPINFOHEADER layout: width at 4, height at 8, bit count at 14, compression at
    // 16, colours used at 32.
    if (strf.size() < 40) return Fail(error, "short video format");
    const std::uint32_t headerSize = U32(strf, 0);
    if (headerSize < 40 || headerSize > strf.size()) return Fail(error, "bad video format size");
    const auto width = static_cast<std::int32_t>(U32(strf, 4));
    const auto height = static_cast<std::int32_t>(U32(strf, 8));
    f.bitCount = U16(strf, 14);
    f.compression = U32(strf, 16);
    std::uint32_t colors = U32(strf, 32);
    // A negative height marks a top-down image. A zero or negative width, a zero height and any
    // side beyond kMaxClipSide are refused.
    if (width <= 0 || width > kMaxClipSide || height == 0 || height < -kMaxClipSide || height > kMaxClipSide) {
        return Fail(error, "clip size out of range");
    }
    f.width = width;
    f.height = height < 0 ? -height : height;
    f.bottomUp = height > 0;
    // Accepts uncompressed 8, 24 or 32 bits, or RLE8 at 8 bits, and nothing else.
    const bool rgb = f.compression == kBiRgb && (f.bitCount == 8 || f.bitCount == 24 || f.bitCount == 32);
    const bool rle8 = f.compression == kBiRle8 && f.bitCount == 8;
    if (!rgb && !rle8) return Fail(error, "unsupported clip encoding");
    if (rle8 && !f.bottomUp) return Fail(error, "top-down RLE8 clip");
    if (f.bitCount == 8) {
        // Zero colours, or more than 256, means a full 256-entry palette.
        if (colors == 0 || colors > 256) colors = 256;
        // Entries are read only as far as strf holds them; the rest stay opaque black.
        const std::size_t available = (strf.size() - headerSize) / 4;
        f.palette.assign(256, 0xFF000000u);
        for (std::size_t i = 0; i < colors && i < available; ++i) {
            const std::size_t at = headerSize + i * 4;
            // Palette entries are stored as blue, green, red and a reserved byte; they become
            // opaque ARGB.
            f.palette[i] = 0xFF000000u | static_cast<std::uint32_t>(strf[at + 2]) << 16 |
                           static_cast<std::uint32_t>(strf[at + 1]) << 8 | strf[at];
        }
    }
    return true;
}

// Rows of an uncompressed frame; a short chunk leaves the rest of the previous frame.
void DecodeRgb(std::span<const std::uint8_t> data, const VideoFormat& f, std::vector<std::uint32_t>& pixels) {
    // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes per row.
    const std::size_t stride = ((static_cast<std::size_t>(f.width) * f.bitCount + 31) / 32) * 4;
    const std::size_t bytesPerPixel = f.bitCount / 8;
    for (int row = 0; row < f.height; ++row) {
        const std::size_t start = static_cast<std::size_t>(row) * stride;
        // A row that would run past the data ends decoding, and rows not reached keep the previous
        // frame's pixels.
        if (start + stride > data.size()) break;
        const int y = f.bottomUp ? f.height - 1 - row : row;
        std::uint32_t* out = pixels.data() + static_cast<std::size_t>(y) * f.width;
        for (int x = 0; x < f.width; ++x) {
            const std::size_t at = start + static_cast<std::size_t>(x) * bytesPerPixel;
            if (f.bitCount == 8) {
                out[x] = f.palette[data[at]];
            } else {
                // For 32-bit pixels the fourth byte is ignored and alpha is forced opaque.
                out[x] = 0xFF000000u | static_cast<std::uint32_t>(data[at + 2]) << 16 |
                         static_cast<std::uint32_t>(data[at + 1]) << 8 | data[at];
            }
        }
    }
}

// RLE8 over the previous frame's indices (a delta frame only changes what it names).
void DecodeRle8(std::span<const std::uint8_t> data, const VideoFormat& f, std::vector<std::uint8_t>& indices) {
    int x = 0;
    int row = 0;  // bottom-up
    // Pixels beyond the width or above the top are dropped but still advance x.
    auto put = [&](std::uint8_t index) {
        if (x < f.width && row < f.height) {
            indices[static_cast<std::size_t>(f.height - 1 - row) * f.width + x] = index;
        }
        ++x;
    };
    std::size_t at = 0;
    while (at + 2 <= data.size() && row < f.height) {
        const std::uint8_t count = data[at];
        const std::uint8_t value = data[at + 1];
        at += 2;
        // A nonzero count repeats value that many times; a zero count starts an escape chosen by
        // value.
        if (count > 0) {
            for (int i = 0; i < count; ++i) put(value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (at + 2 > data.size()) break;
            // A delta moves right and up by the next two bytes.
            x += data[at];
            row += data[at + 1];
            at += 2;
        } else {  // absolute run, padded to a 16-bit boundary
            const std::size_t n = value;
            if (at + n > data.size()) break;
            for (std::size_t i = 0; i < n; ++i) put(data[at + i]);
            // An absolute run of 3 bytes consumes 4, skipping the pad byte.
            at += n + (n & 1u);
        }
    }
}

}  // namespace

std::optional<AviClip> ParseAviClip(std::span<const std::uint8_t> bytes, std::string* error) {
    if (bytes.size() < 12 || !Is(bytes, 0, "RIFF") || !Is(bytes, 8, "AVI ")) {
        Fail(error, "not an AVI file");
        return std::nullopt;
    }
    const std::uint32_t riffSize = U32(bytes, 4);
    // The RIFF size bounds the parse, capped at the bytes present; a size under 4 leaves no room
    // for chunks.
    const std::size_t end = riffSize < 4 ? 12 : std::min<std::size_t>(bytes.size(), std::size_t{8} + riffSize);
    std::vector<Chunk> top;
    if (!Chunks(bytes.subspan(12, end - 12), top)) {
        Fail(error, "damaged RIFF structure");
        return std::nullopt;
    }

    AviClip clip;
    VideoFormat format;
    std::span<const std::uint8_t> movi;
    bool haveMovi = false;
    for (const Chunk& c : top) {
        if (!IdIs(c, "LIST") || c.data.size() < 4) continue;
        if (Is(c.data, 0, "hdrl")) {
            std::vector<Chunk> header;
            if (!Chunks(c.data.subspan(4), header)) {
                Fail(error, "damaged header list");
                return std::nullopt;
            }
            int streamIndex = -1;
            for (const Chunk& h : header) {
                // The first avih field is the number of microseconds per frame.
                if (IdIs(h, "avih") && h.data.size() >= 4) clip.microSecPerFrame = U32(h.data, 0);
                if (!IdIs(h, "LIST") || h.data.size() < 4 || !Is(h.data, 0, "strl")) continue;
                ++streamIndex;
                std::vector<Chunk> stream;
                // A damaged stream list is skipped rather than treated as fatal.
                if (!Chunks(h.data.subspan(4), stream)) continue;
                bool video = false;
                for (const Chunk& s : stream) {
                    if (IdIs(s, "strh") && s.data.size() >= 4 && Is(s.data, 0, "vids")) video = true;
                    // Only the first video stream's format is taken; later video streams are
                    // ignored.
                    if (IdIs(s, "strf") && video && format.stream < 0) {
                        if (!ReadFormat(s.data, format, error)) return std::nullopt;
                        format.stream = streamIndex;
                    }
                }
            }
        } else if (Is(c.data, 0, "movi")) {
            movi = c.data.subspan(4);
            haveMovi = true;
        }
    }
    // Frame chunk ids hold the stream index in two digits, so an index above 99 could never be
    // matched.
    if (format.stream < 0 || format.stream > 99 || !haveMovi) {
        Fail(error, "no video stream");
        return std::nullopt;
    }
    clip.width = format.width;
    clip.height = format.height;

    // Stream 3 gives tens '0' and ones '3', which match frame ids 03db and 03dc.
    const char tens = static_cast<char>('0' + format.stream / 10);
    const char ones = static_cast<char>('0' + format.stream % 10);
    const std::size_t framePixels = static_cast<std::size_t>(format.width) * format.height;
    // Pixels start as opaque black and indices as 0; these are what the first frame leaves
    // wherever it writes nothing.
    std::vector<std::uint32_t> pixels(framePixels, 0xFF000000u);
    std::vector<std::uint8_t> indices(framePixels, 0);

    // Frames may sit directly in "movi" or inside "rec " lists.
    std::vector<Chunk> pending;
    if (!Chunks(movi, pending)) {
        Fail(error, "damaged movie list");
        return std::nullopt;
    }
    std::vector<Chunk> frames;
    for (const Chunk& c : pending) {
        if (IdIs(c, "LIST") && c.data.size() >= 4 && Is(c.data, 0, "rec ")) {
            // The return value is ignored, so a damaged rec list still adds the chunks read before
            // the damage.
            Chunks(c.data.subspan(4), frames);
        } else {
            frames.push_back(c);
        }
    }
    for (const Chunk& c : frames) {
        if (c.id[0] != tens || c.id[1] != ones) continue;
        if (c.id[2] != 'd' || (c.id[3] != 'b' && c.id[3] != 'c')) continue;
        // The limits are checked before decoding, so a clip over kMaxClipFrames frames or
        // kMaxClipPixels pixels in total fails as a whole.
        if (clip.frames.size() >= kMaxClipFrames || (clip.frames.size() + 1) * framePixels > kMaxClipPixels) {
            Fail(error, "clip too long");
            return std::nullopt;
        }
        if (format.compression == kBiRle8) {
            DecodeRle8(c.data, format, indices);
            // Turns indices into colours across the whole frame, since the RLE data may have
            // touched only part of it.
            for (std::size_t i = 0; i < framePixels; ++i) pixels[i] = format.palette[indices[i]];
        } else {
            DecodeRgb(c.data, format, pixels);
        }
        // Stores a copy of the running buffer, so every stored frame is a complete image.
        clip.frames.push_back(pixels);
    }
    if (clip.frames.empty()) {
        Fail(error, "clip without frames");
        return std::nullopt;
    }
    return clip;
}

}  // namespace hr5::ui
