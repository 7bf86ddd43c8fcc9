/*
 * Turns the icon groups, bitmaps and "AVI" clips of a PeFile into standalone file bytes.
 * LoadIconGroup pairs each group entry with its RT_ICON data, IcoFileOf lays those out as a .ico
 * file, and LoadIconFile chains the two. BmpFileOf puts a 14-byte file header before a DIB, and to
 * do that it must work out the offset of the pixels. Spans returned here point into the PeFile's
 * buffer.
 */
#include "resources/ImageResources.h"

namespace hr5 {

namespace {

// Little-endian reads without bounds checks; each caller tests the size first.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return U16(b, at) | std::uint32_t{U16(b, at + 2)} << 16;
}
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

std::optional<std::vector<IconImage>> LoadIconGroup(const PeFile& library, std::uint32_t groupId) {
    const auto group = library.Data(RT_GROUP_ICON, groupId);
    if (!group || group->size() < 6 || U16(*group, 2) != 1) return std::nullopt;
    const std::size_t count = U16(*group, 4);
    // Entries are 14 bytes each after the 6-byte header; size was checked to be at least 6, so the
    // subtraction cannot wrap.
    if (count * 14 > group->size() - 6) return std::nullopt;
    std::vector<IconImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + 14 * i;
        IconImage image;
        image.width = (*group)[e];
        image.height = (*group)[e + 1];
        image.colorCount = (*group)[e + 2];
        image.planes = U16(*group, e + 4);
        image.bitCount = U16(*group, e + 6);
        image.iconId = U16(*group, e + 12);
        const auto data = library.Data(RT_ICON, image.iconId);
        // An entry whose icon is missing, outside the file or empty is dropped, so fewer images
        // than count may be returned, or none.
        if (!data || data->empty()) continue;
        image.data = *data;
        images.push_back(image);
    }
    return images;
}

std::vector<std::uint8_t> IcoFileOf(const std::vector<IconImage>& images) {
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(images.size()));
    // Each .ico entry is 16 bytes, two more than in the group, to hold the image's file offset:
    // with three images the first starts at 6 + 48 = 54, and each next one starts after the
    // previous image.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const auto& image : images) {
        out.push_back(image.width);
        out.push_back(image.height);
        out.push_back(image.colorCount);
        out.push_back(0);
        Put16(out, image.planes);
        Put16(out, image.bitCount);
        Put32(out, static_cast<std::uint32_t>(image.data.size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(image.data.size());
    }
    for (const auto& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
    return out;
}

std::optional<std::vector<std::uint8_t>> LoadIconFile(const PeFile& library, std::uint32_t groupId) {
    auto images = LoadIconGroup(library, groupId);
    if (!images || images->empty()) return std::nullopt;
    return IcoFileOf(*images);
}

std::optional<std::vector<std::uint8_t>> BmpFileOf(std::span<const std::uint8_t> dib) {
    if (dib.size() < 12) return std::nullopt;
    const std::uint32_t headerSize = U32(dib, 0);
    std::uint64_t paletteBytes = 0;
    if (headerSize == 12) {  // BITMAPCOREHEADER
        const std::uint16_t bits = U16(dib, 10);
        // A core header has 3-byte colors, 2^bits of them: 8 bits give 768 bytes.
        if (bits <= 8) paletteBytes = 3ull << bits;
    } else if (headerSize >= 40 && headerSize <= dib.size()) {
        const std::uint16_t bits = U16(dib, 14);
        const std::uint32_t compression = U32(dib, 16);
        const std::uint32_t used = U32(dib, 32);
        // A zero used-colors count means the full palette: an 8-bit bitmap with a 40-byte header
        // then starts its pixels at 14 + 40 + 1024 = 1078.
        if (bits <= 8)
            paletteBytes = 4ull * (used != 0 ? used : 1u << bits);
        else
            paletteBytes = 4ull * used;
        // With a plain 40-byte header, compression 3 or 6 puts three or four 32-bit masks after
        // it.
        if (headerSize == 40 && (compression == 3 || compression == 6))
            paletteBytes += compression == 3 ? 12 : 16;
    } else {
        return std::nullopt;
    }
    const std::uint64_t pixels = headerSize + paletteBytes;
    if (pixels > dib.size()) return std::nullopt;
    std::vector<std::uint8_t> out{'B', 'M'};
    Put32(out, static_cast<std::uint32_t>(14 + dib.size()));
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(14 + pixels));
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

std::optional<std::vector<std::uint8_t>> LoadBitmapFile(const PeFile& library, std::uint32_t id) {
    const auto dib = library.Data(RT_BITMAP, id);
    if (!dib) return std::nullopt;
    return BmpFileOf(*dib);
}

std::optional<std::span<const std::uint8_t>> LoadAnimation(const PeFile& library, std::uint32_t id) {
    return library.Data(ResourceName::Named(u"AVI"), ResourceName::Id(id));
}

}  // namespace hr5
