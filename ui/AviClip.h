#pragma once
// Animation clips as the language libraries carry them: RIFF AVI files with one video stream,
// uncompressed (8, 24 or 32 bits) or RLE8. Decoded once into whole frames; no codec is loaded.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hr5::ui {

struct AviClip {
    int width = 0;
    int height = 0;
    std::uint32_t microSecPerFrame = 0;
    // Frames top-down, 0xAARRGGBB with alpha 255.
    std::vector<std::vector<std::uint32_t>> frames;
};

// Bounds for an untrusted clip: larger clips are refused rather than decoded.
inline constexpr int kMaxClipSide = 1024;
inline constexpr std::size_t kMaxClipFrames = 2000;
inline constexpr std::size_t kMaxClipPixels = 16u * 1024 * 1024;  // over all frames

// The decoded clip, or nothing (error says why) for a damaged or unsupported file.
std::optional<AviClip> ParseAviClip(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

}  // namespace hr5::ui
