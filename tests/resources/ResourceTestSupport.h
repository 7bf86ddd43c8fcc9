#pragma once
// Paths of the sample and fixture libraries, file helpers and a private temporary directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace hr5::test {

inline const std::filesystem::path kSampleDir = HR5_SAMPLE_DIR;
inline const std::filesystem::path kFixtureDir = HR5_FIXTURE_DIR;

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline void Set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Set16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Where the parts of a (well-formed) PE file lie, found independently of the reader under test.
struct PeLayout {
    std::size_t peHeader;
    std::size_t sectionCountAt;
    std::size_t resourceRvaAt;  // data directory 2
    std::size_t resourceDir;    // file offset of the root table
    std::size_t RootEntry(std::size_t i) const { return resourceDir + 16 + 8 * i; }
};

inline PeLayout LayoutOf(const std::vector<std::uint8_t>& b) {
    PeLayout l{};
    l.peHeader = Get32(b, 0x3C);
    l.sectionCountAt = l.peHeader + 6;
    const std::size_t optional = l.peHeader + 24;
    const bool plus = (b[optional] | b[optional + 1] << 8) == 0x20B;
    l.resourceRvaAt = optional + (plus ? 112 : 96) + 16;
    const std::uint32_t rva = Get32(b, l.resourceRvaAt);
    const std::size_t sections = optional + (b[l.peHeader + 20] | b[l.peHeader + 21] << 8);
    const std::size_t count = b[l.sectionCountAt] | b[l.sectionCountAt + 1] << 8;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t s = sections + 40 * i;
        const std::uint32_t va = Get32(b, s + 12);
        if (rva >= va && rva < va + Get32(b, s + 16)) l.resourceDir = Get32(b, s + 20) + (rva - va);
    }
    return l;
}

// A directory of its own under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        // A name nobody has taken, made the same way on every platform.
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = base / ("hr5-res-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) path_ = candidate;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void Touch(const std::string& name) const { std::ofstream(path_ / name) << "x"; }

private:
    std::filesystem::path path_;
};

}  // namespace hr5::test
