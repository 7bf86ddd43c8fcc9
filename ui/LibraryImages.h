#pragma once
// Icons and bitmaps of the language library as pixmaps.
#include <QPixmap>
#include <cstdint>
#include <optional>
#include <vector>

namespace hr5::ui {

// The image of an .ico file closest to size × size (scaled when none has it); null when unreadable.
QPixmap IconPixmap(const std::optional<std::vector<std::uint8_t>>& ico, int size);
// A .bmp file as a pixmap; null when unreadable.
QPixmap BitmapPixmap(const std::optional<std::vector<std::uint8_t>>& bmp);
// Image `index` of a 16 × 16 image list filled from a bitmap with white as the transparent colour;
// null when the bitmap holds no such image.
QPixmap ImageListImage(const std::optional<std::vector<std::uint8_t>>& bmp, int index);

}  // namespace hr5::ui
