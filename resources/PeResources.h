#pragma once
// A reader for the resources of Windows PE files (PE32 and PE32+), without any loader: the file is
// read into memory once and every resource is a view into that buffer. All structure is checked when
// the file is read; a malformed file gives an error text, never a crash.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hr5 {

// Standard resource types.
inline constexpr std::uint32_t RT_ICON = 3;
inline constexpr std::uint32_t RT_BITMAP = 2;
inline constexpr std::uint32_t RT_DIALOG = 5;
inline constexpr std::uint32_t RT_STRING = 6;
inline constexpr std::uint32_t RT_GROUP_ICON = 14;

// A resource type, name or language: a 16-bit number or a name string.
struct ResourceName {
    bool isName = false;
    std::uint32_t id = 0;  // when !isName
    std::u16string name;   // when isName

    static ResourceName Id(std::uint32_t id) { return {false, id, {}}; }
    static ResourceName Named(std::u16string_view name) { return {true, 0, std::u16string(name)}; }
    // Names compare case-insensitively (ASCII letters), as the Windows loader compares them.
    bool Matches(const ResourceName& other) const;
    std::string ToString() const;  // "8104" or "DAT"
};

struct Resource {
    ResourceName type;
    ResourceName name;
    ResourceName language;
    std::uint32_t size = 0;  // as the directory gives it
    std::uint32_t codePage = 0;
    bool inFile = false;                 // the whole data lies inside the file
    std::span<const std::uint8_t> data;  // empty unless inFile
};

class PeFile {
public:
    // Larger files are refused rather than read.
    static constexpr std::uint64_t kMaxFileSize = 256u * 1024 * 1024;

    // The file or an error text ("cannot open ...", "not a PE file", ...). Only a regular file that
    // is not a link is read, opened without waiting (a FIFO cannot hold the program), and a file
    // larger than kMaxFileSize is refused by its size before any byte is read.
    struct LoadResult {
        std::shared_ptr<const PeFile> file;
        std::string error;
    };
    static LoadResult Load(const std::filesystem::path& path);
    static LoadResult FromBytes(std::vector<std::uint8_t> bytes);

    // Every resource in directory order (types, then names, then languages).
    const std::vector<Resource>& Resources() const { return resources_; }

    // The first language of (type, name), or nothing. A resource whose data lies outside the file
    // is still found (inFile false): callers tell "missing" from "cannot be loaded".
    const Resource* Find(const ResourceName& type, const ResourceName& name) const;
    const Resource* Find(std::uint32_t type, std::uint32_t id) const {
        return Find(ResourceName::Id(type), ResourceName::Id(id));
    }
    // The data of a resource that lies wholly in the file, or nothing.
    std::optional<std::span<const std::uint8_t>> Data(const ResourceName& type,
                                                      const ResourceName& name) const;
    std::optional<std::span<const std::uint8_t>> Data(std::uint32_t type, std::uint32_t id) const {
        return Data(ResourceName::Id(type), ResourceName::Id(id));
    }

    bool IsPe32Plus() const { return pe32Plus_; }
    std::size_t FileSize() const { return bytes_.size(); }
    // The whole file as read, for its fingerprint.
    std::span<const std::uint8_t> Contents() const { return bytes_; }

private:
    PeFile() = default;
    std::string Parse();

    std::vector<std::uint8_t> bytes_;
    std::vector<Resource> resources_;
    bool pe32Plus_ = false;
};

}  // namespace hr5
