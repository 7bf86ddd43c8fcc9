#pragma once
// Firmware images with valid headers for tests that run a whole update, and the views of them the
// wizard takes from a firmware library.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "resources/ResourceLibraries.h"

namespace hr5::test {

// `blocks` blocks of 1024 bytes in a recognisable pattern behind a valid 4-byte header.
inline std::vector<std::uint8_t> MakeMainImage(std::uint16_t blocks, std::uint8_t seed) {
    std::vector<std::uint8_t> image(4 + 1024u * blocks);
    image[0] = static_cast<std::uint8_t>(blocks & 0xFF);
    image[1] = static_cast<std::uint8_t>(blocks >> 8);
    for (std::size_t i = 4; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return image;
}

// `payload` bytes behind a valid 12-byte header.
inline std::vector<std::uint8_t> MakeSecondImage(std::uint32_t payload, std::uint8_t seed) {
    std::vector<std::uint8_t> image(12 + payload);
    image[0] = static_cast<std::uint8_t>(payload >> 24);
    image[1] = static_cast<std::uint8_t>(payload >> 16);
    image[2] = static_cast<std::uint8_t>(payload >> 8);
    image[3] = static_cast<std::uint8_t>(payload);
    for (std::size_t i = 12; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return image;
}

// Four small images: two raw blocks for V4, one each for V3 and LC, a 5000-byte second image.
struct TestFirmware {
    std::vector<std::uint8_t> imageV4 = MakeMainImage(70, 4);
    std::vector<std::uint8_t> imageV3 = MakeMainImage(3, 3);
    std::vector<std::uint8_t> imageLC = MakeMainImage(1, 1);
    std::vector<std::uint8_t> secondImage = MakeSecondImage(5000, 2);

    FirmwareImages Images() const {
        FirmwareImages images;
        images.imageV4 = imageV4.data();
        images.imageV4Size = static_cast<std::uint32_t>(imageV4.size());
        images.imageV3 = imageV3.data();
        images.imageV3Size = static_cast<std::uint32_t>(imageV3.size());
        images.imageLC = imageLC.data();
        images.imageLCSize = static_cast<std::uint32_t>(imageLC.size());
        images.secondImage = secondImage.data();
        images.secondImageSize = static_cast<std::uint32_t>(secondImage.size());
        return images;
    }
};

}  // namespace hr5::test
