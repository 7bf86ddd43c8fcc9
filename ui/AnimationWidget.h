#pragma once
// The animation control ("SysAnimate32"): plays a decoded clip in a loop while it is asked to.
#include <QTimer>
#include <QWidget>
#include <span>
#include <cstdint>
#include <optional>

#include "ui/AviClip.h"

namespace hr5::ui {

// Animation control styles.
inline constexpr std::uint32_t ACS_CENTER = 0x1;
inline constexpr std::uint32_t ACS_TRANSPARENT = 0x2;
inline constexpr std::uint32_t ACS_AUTOPLAY = 0x4;

class AnimationWidget : public QWidget {
public:
    AnimationWidget(std::uint32_t style, QWidget* parent);

    // Takes a clip from AVI bytes; false (and nothing shown) when it cannot be decoded.
    bool Open(std::span<const std::uint8_t> avi);
    void Play();  // from frame 0, repeating
    void Stop();
    bool IsOpen() const { return clip_.has_value(); }
    bool IsPlaying() const { return timer_.isActive(); }
    int CurrentFrame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint32_t style_;
    std::optional<AviClip> clip_;
    std::vector<QImage> images_;
    QTimer timer_;
    int frame_ = 0;
};

}  // namespace hr5::ui
