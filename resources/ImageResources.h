#pragma once
// Icons, bitmaps and animation clips of a library, handed out as the bytes of ordinary .ico, .bmp and
// .avi files, which image and video readers take as they are.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "resources/PeResources.h"

namespace hr5 {

// One image of an icon group (GRPICONDIR entry) with the RT_ICON data it names.
struct IconImage {
    std::uint8_t width = 0;  // 0 means 256
    std::uint8_t height = 0;
    std::uint8_t colorCount = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint16_t iconId = 0;
    std::span<const std::uint8_t> data;
};

// The images of RT_GROUP_ICON `groupId` whose RT_ICON is present; nothing when the group is missing or
// damaged.
std::optional<std::vector<IconImage>> LoadIconGroup(const PeFile& library, std::uint32_t groupId);
// A .ico file holding the images.
std::vector<std::uint8_t> IcoFileOf(const std::vector<IconImage>& images);
// .ico bytes of an icon group, or nothing.
std::optional<std::vector<std::uint8_t>> LoadIconFile(const PeFile& library, std::uint32_t groupId);

// A .bmp file for the device-independent bitmap of an RT_BITMAP resource, or nothing when its header
// is damaged.
std::optional<std::vector<std::uint8_t>> BmpFileOf(std::span<const std::uint8_t> dib);
std::optional<std::vector<std::uint8_t>> LoadBitmapFile(const PeFile& library, std::uint32_t id);

// The bytes of an "AVI" resource (a RIFF AVI file), or nothing.
std::optional<std::span<const std::uint8_t>> LoadAnimation(const PeFile& library, std::uint32_t id);

}  // namespace hr5
