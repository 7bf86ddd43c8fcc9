// Writes the synthetic firmware images of the sample firmware library: three main images (a 4-byte
// header of two little-endian block counts, then whole 1024-byte blocks) and a second image (a 12-byte
// header of two big-endian lengths and a sum, then the payload). The content is a fixed pseudo-random
// sequence, so every build writes the same bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// xorshift32: small, fixed, and the same everywhere.
class Sequence {
public:
    explicit Sequence(std::uint32_t seed) : state_(seed ? seed : 1) {}
    std::uint8_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

private:
    std::uint32_t state_;
};

Bytes MainImage(std::uint16_t first, std::uint16_t second, std::uint32_t seed) {
    Bytes b{static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
            static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(second >> 8)};
    Sequence s(seed);
    const std::size_t length = 1024u * (std::size_t{first} + second);
    for (std::size_t i = 0; i < length; ++i) b.push_back(s.Next());
    return b;
}

Bytes SecondImage(std::uint32_t first, std::uint32_t second, std::uint32_t seed) {
    Bytes payload;
    Sequence s(seed);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < first + second; ++i) {
        payload.push_back(s.Next());
        sum += payload.back();
    }
    Bytes b;
    for (std::uint32_t v : {first, second, sum}) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    // --small: the same kinds of image, as small as a whole update allows (two raw blocks for V4 and a
    // second image of a few frames), for tests that run many updates.
    const bool small = argc == 3 && std::string(argv[2]) == "--small";
    if (argc != 2 && !small) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY [--small]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::uint16_t scale = small ? 20 : 1;
    const bool ok =
        WriteFile(dir + "/Hr5ImageV4.dat", MainImage(1280 / scale, 256 / scale, 0x56340460)) &&  // 1.5 MiB
        WriteFile(dir + "/Hr5ImageV3.dat", MainImage(640 / scale, 128 / scale, 0x56330370)) &&   // 768 KiB
        WriteFile(dir + "/Hr5ImageLC.dat", MainImage(320 / scale, 64 / scale, 0x4C430160)) &&    // 384 KiB
        WriteFile(dir + "/Hr5SecondImage.dat",
                  small ? SecondImage(2048, 256, 0x32AD0460) : SecondImage(98304, 4096, 0x32AD0460));
    if (!ok) {
        std::fprintf(stderr, "cannot write the firmware images into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
