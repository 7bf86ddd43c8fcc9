/*
 * Decodes icon and bitmap bytes from optional byte vectors into pixmaps, using Qt's ICO and BMP
 * readers on an in-memory copy of the data. Missing, empty or undecodable data gives a null
 * pixmap. Icons pick the frame nearest the requested size, and image lists cut one 16-pixel tile
 * from a strip and turn its white pixels transparent.
 */
#include "ui/LibraryImages.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <limits>

namespace hr5::ui {

namespace {
QByteArray Bytes(const std::vector<std::uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}
}  // namespace

QPixmap IconPixmap(const std::optional<std::vector<std::uint8_t>>& ico, int size) {
    if (!ico || ico->empty()) return {};
    QByteArray bytes = Bytes(*ico);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ICO");
    QImage best;
    int bestDistance = std::numeric_limits<int>::max();
    // When the reader reports no count, one frame is still read; at most 64 frames are tried.
    const int count = reader.imageCount() > 0 ? reader.imageCount() : 1;
    for (int i = 0; i < count && i < 64; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        const QImage image = reader.read();
        if (image.isNull()) continue;
        // Each pixel of width difference costs 4 and a depth below 32 costs 1, so depth only
        // breaks ties: for size 32, an 8-bit 32-px frame scores 1 and a 32-bit 48-px frame scores
        // 64.
        const int distance = std::abs(image.width() - size) * 4 + (image.depth() >= 32 ? 0 : 1);
        if (distance < bestDistance) {
            best = image;
            bestDistance = distance;
        }
    }
    if (best.isNull()) return {};
    if (best.width() != size || best.height() != size) {
        // KeepAspectRatio can leave a non-square frame smaller than size on one side.
        best = best.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return QPixmap::fromImage(best);
}

QPixmap BitmapPixmap(const std::optional<std::vector<std::uint8_t>>& bmp) {
    if (!bmp || bmp->empty()) return {};
    QImage image;
    if (!image.loadFromData(Bytes(*bmp), "BMP")) return {};
    return QPixmap::fromImage(image);
}

QPixmap ImageListImage(const std::optional<std::vector<std::uint8_t>>& bmp, int index) {
    constexpr int kSide = 16;
    if (!bmp || bmp->empty() || index < 0) return {};
    QImage image;
    if (!image.loadFromData(Bytes(*bmp), "BMP")) return {};
    // Index 2 needs a width of at least 48, as its tile spans x 32 to 47.
    if (image.width() < kSide * (index + 1) || image.height() < 1) return {};
    QImage tile = image.copy(index * kSide, 0, kSide, std::min(kSide, image.height()))
                      .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < tile.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < tile.width(); ++x) {
            // The alpha byte is masked off, so every pixel whose colour is pure white becomes
            // fully transparent.
            if ((line[x] & 0x00FFFFFFu) == 0x00FFFFFFu) line[x] = 0;
        }
    }
    return QPixmap::fromImage(tile);
}

}  // namespace hr5::ui
