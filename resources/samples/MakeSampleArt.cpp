// Writes the pictures of the sample language libraries: the step bitmap strip (Hr5Steps.bmp), the
// refresh icon (Hr5Refresh.ico) and the connect animation (Hr5Connect.avi, uncompressed 8-bit frames,
// which animation controls play without a codec). Drawn from shapes, so the output is the same on
// every build.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Shape = std::function<bool(double, double)>;  // unit square, y down

// Little-endian, low byte first: 0x1234 gives 34 12; bits above 16 are dropped.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Exactly four characters, without the terminator.
void PutFourCc(Bytes& b, const char* f) { b.insert(b.end(), f, f + 4); }
// Overwrites a placeholder written earlier, once a size is known; at + 3 must already be inside b.
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// side is the cross product of an edge and the point; the point is inside, or on an edge, when the
// three signs are not mixed, which holds for either winding.
bool InTriangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
    auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
        return (qx - px) * (ry - py) - (qy - py) * (rx - px);
    };
    const double d1 = side(ax, ay, bx, by, x, y), d2 = side(bx, by, cx, cy, x, y),
                 d3 = side(cx, cy, ax, ay, x, y);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// Fraction of a pixel covered by the shape, from 4 x 4 samples.
double Coverage(const Shape& shape, int px, int py, int size) {
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
            // Samples the centres of a 4 x 4 grid, scaled into the unit square: px 0, sx 0 and
            // size 16 give x = 0.125 / 16.
            if (shape((px + (sx + 0.5) / 4) / size, (py + (sy + 0.5) / 4) / size)) ++hits;
        }
    }
    return hits / 16.0;
}

// A shaft rectangle and a triangular head that overlap between y 0.46 and 0.52, so no gap shows.
bool DownArrow(double x, double y) {
    return (x >= 0.38 && x <= 0.62 && y >= 0.08 && y <= 0.52) ||
           InTriangle(x, y, 0.12, 0.46, 0.88, 0.46, 0.5, 0.92);
}

bool CheckMark(double x, double y) {
    auto nearSegment = [](double px, double py, double ax, double ay, double bx, double by, double w) {
        const double vx = bx - ax, vy = by - ay;
        // t is the projection onto the segment, clamped to 0..1 so the stroke ends are rounded;
        // both strokes share the corner (0.4, 0.8).
        double t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
        return dx * dx + dy * dy <= w * w;
    };
    return nearSegment(x, y, 0.15, 0.55, 0.4, 0.8, 0.09) || nearSegment(x, y, 0.4, 0.8, 0.86, 0.2, 0.09);
}

bool RefreshArrow(double x, double y) {
    const double pi = 3.14159265358979323846;
    const double dx = x - 0.5, dy = 0.5 - y;  // y up for the angles
    const double r = std::sqrt(dx * dx + dy * dy);
    double a = std::atan2(dy, dx) * 180 / pi;
    if (a < 0) a += 360;
    // A ring between radii 0.24 and 0.38, open from 340 to 45 degrees.
    if (r >= 0.24 && r <= 0.38 && a >= 45 && a <= 340) return true;
    // Arrow head at the 45-degree end of the ring, pointing clockwise into the gap.
    const double rad = 45 * pi / 180, mid = 0.31;
    // mid is halfway across the ring; the base spans 0.17 each way along the radius, wider than
    // the ring, and the tip lies 0.2 along the tangent.
    const double px = 0.5 + mid * std::cos(rad), py = 0.5 - mid * std::sin(rad);
    const double ux = std::cos(rad), uy = -std::sin(rad);  // outward, y down
    const double tx = std::sin(rad), ty = std::cos(rad);   // clockwise tangent, y down
    return InTriangle(x, y, px + ux * 0.17, py + uy * 0.17, px - ux * 0.17, py - uy * 0.17, px + tx * 0.2,
                      py + ty * 0.2);
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked too, since a buffered write can fail only at close.
    return std::fclose(f) == 0 && ok;
}

// A 24-bit strip of 16 x 16 images on white, the colour the image list treats as transparent.
Bytes StepBitmap() {
    const Shape shapes[] = {DownArrow, CheckMark};
    const std::uint8_t colours[][3] = {{0xC0, 0x6F, 0x1F}, {0x3A, 0x9A, 0x2E}};  // blue-ish, green (BGR)
    // Rows are padded to four bytes; here 32 * 3 = 96 needs none.
    const int size = 16, count = 2, width = size * count, rowBytes = (width * 3 + 3) & ~3;
    Bytes b{'B', 'M'};
    // File size 14 + 40 + 96 * 16 = 1590; pixels start at 54 since a 24-bit image has no palette.
    Put32(b, 14 + 40 + rowBytes * size);
    Put32(b, 0);
    Put32(b, 14 + 40);
    Put32(b, 40);
    Put32(b, width);
    Put32(b, size);
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, rowBytes * size);
    // 2835 pixels per metre is about 72 dots per inch.
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    // A positive height means rows are stored bottom-up.
    for (int row = size - 1; row >= 0; --row) {  // bottom-up
        std::size_t start = b.size();
        for (int x = 0; x < width; ++x) {
            const int image = x / size;
            // No blending: an edge pixel mixed with white would show as a pale fringe.
            const bool on = Coverage(shapes[image], x % size, row, size) >= 0.5;
            for (int c = 0; c < 3; ++c) b.push_back(on ? colours[image][c] : 0xFF);
        }
        while (b.size() - start < static_cast<std::size_t>(rowBytes)) b.push_back(0);
    }
    return b;
}

// A 32-bit icon image (BGRA with its AND mask) of the refresh arrow.
Bytes IconImage(int size) {
    Bytes b;
    Put32(b, 40);
    Put32(b, size);
    // The height counts the colour image and the AND mask stacked.
    Put32(b, size * 2);  // colour and mask
    Put16(b, 1);
    Put16(b, 32);
    Put32(b, 0);
    // One mask bit a pixel, rows padded to 32 bits: four bytes for both 16 and 32.
    const int maskRow = ((size + 31) / 32) * 4;
    // For size 16: 16 * 16 * 4 + 4 * 16 = 1088 bytes after the 40-byte header.
    Put32(b, size * size * 4 + maskRow * size);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    Bytes mask;
    for (int row = size - 1; row >= 0; --row) {
        Bytes maskLine(maskRow, 0);
        for (int x = 0; x < size; ++x) {
            const double cover = Coverage(RefreshArrow, x, row, size);
            const auto alpha = static_cast<std::uint8_t>(std::lround(cover * 255));
            b.push_back(0x3A);
            b.push_back(0x9A);
            b.push_back(0x2E);
            b.push_back(alpha);
            // Only fully transparent pixels are masked, most significant bit first.
            if (alpha == 0) maskLine[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        mask.insert(mask.end(), maskLine.begin(), maskLine.end());
    }
    b.insert(b.end(), mask.begin(), mask.end());
    return b;
}

Bytes RefreshIcon() {
    const int sizes[] = {16, 32};
    std::vector<Bytes> images;
    for (int s : sizes) images.push_back(IconImage(s));
    Bytes b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, 2);
    // Data starts after the 6-byte header and two 16-byte entries: 38, then 38 + 1128 = 1166 for
    // the 32-pixel image.
    std::uint32_t offset = 6 + 16 * 2;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Width, height, no colour count, reserved, then one plane and 32 bits.
        b.push_back(static_cast<std::uint8_t>(sizes[i]));
        b.push_back(static_cast<std::uint8_t>(sizes[i]));
        b.push_back(0);
        b.push_back(0);
        Put16(b, 1);
        Put16(b, 32);
        Put32(b, static_cast<std::uint32_t>(images[i].size()));
        Put32(b, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) b.insert(b.end(), image.begin(), image.end());
    return b;
}

// Eight frames: data dots travelling from a computer (left) to the CPU unit (right).
Bytes ConnectAnimation() {
    // 96 is a multiple of four, so an 8-bit frame has no row padding and is exactly 3840 bytes.
    const int width = 96, height = 40, frames = 8, frameBytes = width * height;
    const std::uint8_t palette[][3] = {
        // BGR
        {0xFF, 0xFF, 0xFF}, {0x50, 0x50, 0x50}, {0xC0, 0x6F, 0x1F}, {0xD8, 0xD8, 0xD8}, {0x3A, 0x9A, 0x2E},
    };
    const int paletteSize = 5;
    // Returns a palette index; earlier tests win, so the dots are drawn over the cable.
    auto pixel = [&](int frame, int x, int y) -> std::uint8_t {
        // Computer: screen and stand.
        if (x >= 4 && x < 28 && y >= 6 && y < 24) return (x < 6 || x >= 26 || y < 8 || y >= 22) ? 1 : 3;
        if (x >= 13 && x < 19 && y >= 24 && y < 30) return 1;
        if (x >= 8 && x < 24 && y >= 30 && y < 32) return 1;
        // The unit, with a status lamp that blinks.
        if (x >= 70 && x < 90 && y >= 4 && y < 34) {
            if (x >= 75 && x < 79 && y >= 8 && y < 12) return frame % 2 ? 4 : 3;
            return (x < 72 || x >= 88 || y < 6 || y >= 32) ? 1 : 3;
        }
        // Dots moving along the cable, one step of 5 pixels a frame (a period of 20 pixels, 4 frames).
        if (y >= 17 && y < 23 && x >= 30 && x < 68 && (x - 30 - frame * 5 + 400) % 20 < 5) return 2;
        if (y >= 19 && y < 21 && x >= 28 && x < 70) return 1;
        return 0;
    };
    Bytes b;
    PutFourCc(b, "RIFF");
    Put32(b, 0);  // patched
    PutFourCc(b, "AVI ");
    // hdrl
    PutFourCc(b, "LIST");
    const std::size_t hdrlSizeAt = b.size();
    Put32(b, 0);
    PutFourCc(b, "hdrl");
    PutFourCc(b, "avih");
    Put32(b, 56);
    Put32(b, 125000);  // 8 frames a second
    // The byte rate for 8 frames of 3840 bytes: 30720.
    Put32(b, frameBytes * 8);
    Put32(b, 0);
    Put32(b, 0x10);  // AVIF_HASINDEX
    Put32(b, frames);
    Put32(b, 0);
    // One stream, with a suggested buffer of a whole frame.
    Put32(b, 1);
    Put32(b, frameBytes);
    Put32(b, width);
    Put32(b, height);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    PutFourCc(b, "LIST");
    const std::size_t strlSizeAt = b.size();
    Put32(b, 0);
    PutFourCc(b, "strl");
    PutFourCc(b, "strh");
    Put32(b, 56);
    PutFourCc(b, "vids");
    PutFourCc(b, "DIB ");
    Put32(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, 1);  // scale
    // rate / scale = 8 frames a second, matching the 125000 microseconds above.
    Put32(b, 8);  // rate
    Put32(b, 0);
    Put32(b, frames);
    Put32(b, frameBytes);
    Put32(b, 0xFFFFFFFF);
    Put32(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    // The frame rectangle as left, top, right, bottom.
    Put16(b, width);
    Put16(b, height);
    PutFourCc(b, "strf");
    // The 40-byte header and 5 four-byte palette entries: 60.
    Put32(b, 40 + 4 * paletteSize);
    Put32(b, 40);
    Put32(b, width);
    Put32(b, height);
    Put16(b, 1);
    Put16(b, 8);
    Put32(b, 0);  // BI_RGB
    Put32(b, frameBytes);
    Put32(b, 0);
    Put32(b, 0);
    // Five colours used, so the palette holds only the five entries written.
    Put32(b, paletteSize);
    Put32(b, 0);
    for (const auto& c : palette) {
        b.push_back(c[0]);
        b.push_back(c[1]);
        b.push_back(c[2]);
        b.push_back(0);
    }
    // A list size counts from after its size field, including the list type.
    Set32(b, strlSizeAt, static_cast<std::uint32_t>(b.size() - strlSizeAt - 4));
    Set32(b, hdrlSizeAt, static_cast<std::uint32_t>(b.size() - hdrlSizeAt - 4));
    // movi
    PutFourCc(b, "LIST");
    const std::size_t moviSizeAt = b.size();
    Put32(b, 0);
    // idx1 offsets count from the "movi" code, so frame 0 sits at 4 and frame 1 at 4 + 8 + 3840 =
    // 3852.
    const std::size_t moviStart = b.size();
    PutFourCc(b, "movi");
    std::vector<std::uint32_t> offsets;
    for (int f = 0; f < frames; ++f) {
        offsets.push_back(static_cast<std::uint32_t>(b.size() - moviStart));
        PutFourCc(b, "00db");
        Put32(b, frameBytes);
        // Bottom-up, as for any DIB with a positive height.
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; ++x) b.push_back(pixel(f, x, y));
        }
    }
    Set32(b, moviSizeAt, static_cast<std::uint32_t>(b.size() - moviSizeAt - 4));
    PutFourCc(b, "idx1");
    // Four 32-bit fields per entry: 128 bytes for 8 frames.
    Put32(b, 16 * frames);
    for (int f = 0; f < frames; ++f) {
        PutFourCc(b, "00db");
        Put32(b, 0x10);  // AVIIF_KEYFRAME
        Put32(b, offsets[f]);
        Put32(b, frameBytes);
    }
    // Everything after the RIFF code and its size field.
    Set32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Stops at the first file that fails, so later files are not written; exit code 1 then, 2 for
    // wrong usage.
    if (!WriteFile(dir + "/Hr5Steps.bmp", StepBitmap()) ||
        !WriteFile(dir + "/Hr5Refresh.ico", RefreshIcon()) ||
        !WriteFile(dir + "/Hr5Connect.avi", ConnectAnimation())) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
