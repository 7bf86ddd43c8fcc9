/*
 * Shows an AVI clip as a looping sequence of images. Open decodes every frame once into ARGB
 * images, a QTimer steps frame_ around them, and paintEvent draws the current one, centred if the
 * style asks for it.
 */
#include "ui/AnimationWidget.h"

#include <QPainter>
#include <algorithm>

namespace hr5::ui {

AnimationWidget::AnimationWidget(std::uint32_t style, QWidget* parent) : QWidget(parent), style_(style) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        if (images_.empty()) return;
        // Wraps back to frame 0 after the last frame.
        frame_ = (frame_ + 1) % static_cast<int>(images_.size());
        update();
    });
}

bool AnimationWidget::Open(std::span<const std::uint8_t> avi) {
    Stop();
    images_.clear();
    clip_ = ParseAviClip(avi);
    if (!clip_) {
        update();
        return false;
    }
    // The transparent style shows the page through the colour of the first frame's first pixel.
    const bool transparent = (style_ & ACS_TRANSPARENT) != 0;
    // The key is the first pixel of the first frame; every pixel with exactly that value becomes
    // 0, which is fully transparent in ARGB.
    const std::uint32_t key = clip_->frames.front().front();
    for (const auto& pixels : clip_->frames) {
        QImage image(clip_->width, clip_->height, QImage::Format_ARGB32);
        for (int y = 0; y < clip_->height; ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < clip_->width; ++x) {
                const std::uint32_t p = pixels[static_cast<std::size_t>(y) * clip_->width + x];
                line[x] = transparent && p == key ? 0u : p;
            }
        }
        images_.push_back(std::move(image));
    }
    frame_ = 0;
    const std::uint32_t us = clip_->microSecPerFrame;
    // Converts the frame time to milliseconds, clamped between 20 and 2000: 66666 µs gives 66 ms,
    // and 0 gives 20.
    timer_.setInterval(std::clamp<int>(static_cast<int>(us / 1000), 20, 2000));
    if (style_ & ACS_AUTOPLAY) Play();
    update();
    return true;
}

void AnimationWidget::Play() {
    if (images_.empty()) return;
    frame_ = 0;
    // A single frame needs no timer; it is simply drawn.
    if (images_.size() > 1) timer_.start();
    update();
}

void AnimationWidget::Stop() { timer_.stop(); }

void AnimationWidget::paintEvent(QPaintEvent*) {
    if (images_.empty()) return;
    const QImage& image = images_[static_cast<std::size_t>(frame_) % images_.size()];
    QPainter painter(this);
    QPoint at(0, 0);
    // Centring gives negative offsets when the image is larger than the widget, which crops it
    // evenly on both sides.
    if (style_ & ACS_CENTER) at = QPoint((width() - image.width()) / 2, (height() - image.height()) / 2);
    painter.drawImage(at, image);
}

}  // namespace hr5::ui
