#pragma once
// The language libraries (texts, dialog templates, icon, bitmap, animation) and the firmware library
// ("DAT" images) beside the program. Nothing here shows anything: failures come back as messages
// (string ids or fixed texts) for the caller to show.
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "resources/DialogTemplate.h"
#include "resources/PeResources.h"

namespace hr5 {

using LanguageIndex = std::int32_t;
inline constexpr LanguageIndex kLanguageNotFound = 10;

struct LanguageLibraryName {
    std::string_view fileName;
    std::u16string_view failureText;  // shown when the library cannot be read
};
extern const std::array<LanguageLibraryName, 10> LanguageLibraries;

inline constexpr std::string_view kFirmwareLibraryName = "Hr5Cpu_R460.dll";
inline constexpr std::u16string_view kLanguageNotFoundText =
    u"HR5Cpu_V4_Vup Language Resource File not found.";
inline constexpr std::u16string_view kFirmwareLibraryFailureText =
    u"HR5Cpu_V4_Vup Resource file cannot be read.";

// Resource ids of the language library.
inline constexpr std::uint32_t kAnimationId = 8102;
inline constexpr std::uint32_t kRefreshIconId = 8103;
inline constexpr std::uint32_t kStepBitmapId = 8105;

// "DAT" ids of the firmware library and the message ids of its checks.
inline constexpr std::uint16_t kImageV4Id = 8104;
inline constexpr std::uint16_t kSecondImageId = 8106;
inline constexpr std::uint16_t kImageV3Id = 8107;
inline constexpr std::uint16_t kImageLCId = 8108;
inline constexpr std::uint32_t kMsgResourceCaption = 25014;
inline constexpr std::uint32_t kMsgDatMissing = 25015;
inline constexpr std::uint32_t kMsgDatUnreadable = 25016;
inline constexpr std::uint32_t kMsgDatBadSize = 25021;
inline constexpr std::uint32_t kMaxSecondImageSize = 0x800000;

// A message for the caller to show: either a fixed text (MB_OK) or a text id with a caption id and
// a message box style, both from the language library.
struct ResourceMessage {
    std::u16string literalText;
    std::uint32_t textId = 0;
    std::uint32_t captionId = 0;
    std::uint32_t style = 0;  // 0x30 = MB_OK | MB_ICONEXCLAMATION for the "DAT" messages
    bool IsLiteral() const { return !literalText.empty(); }
};

// The absolute directory of the running program (from /proc/self/exe, or GetModuleFileNameW on
// Windows), or nothing when it cannot be determined. Libraries are then not found: the current
// directory is never used instead.
std::optional<std::filesystem::path> ExeDirectory();

// The file `name` in `directory`: the exact name first, else the one entry whose name matches it
// ignoring ASCII case (libraries copied from a case-insensitive file system).
std::optional<std::filesystem::path> FindLibraryFile(const std::filesystem::path& directory,
                                                     std::string_view name);

// The first LanguageIndex (0..9) whose library exists in the directory; 10 when none does.
LanguageIndex ProbeLanguageLibrary(const std::optional<std::filesystem::path>& directory);
LanguageIndex ProbeLanguageLibrary();  // in ExeDirectory()

// A loaded language library: the resource source for every text, template and image by id.
class LanguageLibrary {
public:
    explicit LanguageLibrary(std::shared_ptr<const PeFile> file) : file_(std::move(file)) {}

    const PeFile& File() const { return *file_; }
    std::u16string String(std::uint32_t id) const;  // empty when missing
    std::u16string Format(std::uint32_t id, std::initializer_list<std::u16string_view> args) const;
    std::optional<DialogTemplate> Dialog(std::uint32_t id, std::string* error = nullptr) const;
    std::optional<std::vector<std::uint8_t>> IconFile(std::uint32_t id = kRefreshIconId) const;     // .ico
    std::optional<std::vector<std::uint8_t>> BitmapFile(std::uint32_t id = kStepBitmapId) const;    // .bmp
    std::optional<std::span<const std::uint8_t>> Animation(std::uint32_t id = kAnimationId) const;  // .avi

private:
    std::shared_ptr<const PeFile> file_;
};

struct LanguageLoadResult {
    std::optional<LanguageLibrary> library;
    ResourceMessage message;  // the failure text of the index when library is empty
    std::string detail;       // why, for logs and the command line
};
LanguageLoadResult LoadLanguageLibrary(LanguageIndex index,
                                       const std::optional<std::filesystem::path>& directory);
LanguageLoadResult LoadLanguageLibrary(LanguageIndex index);  // in ExeDirectory()

// The four firmware images: views into the firmware library, valid until the process ends.
struct FirmwareImages {
    const std::uint8_t* imageV4 = nullptr;
    std::uint32_t imageV4Size = 0;
    const std::uint8_t* secondImage = nullptr;
    std::uint32_t secondImageSize = 0;
    const std::uint8_t* imageV3 = nullptr;
    std::uint32_t imageV3Size = 0;
    const std::uint8_t* imageLC = nullptr;
    std::uint32_t imageLCSize = 0;
};

struct FirmwareLoadResult {
    bool ok = false;
    FirmwareImages images;    // filled up to the first failure
    ResourceMessage message;  // when !ok
    std::string detail;
    // The file read and its bytes (kept as long as the images), for the run's record.
    std::filesystem::path file;
    std::span<const std::uint8_t> contents;
};
// Loads the library and takes 8104, 8107, 8108 (block check) and 8106 (length check) in this order,
// stopping at the first failure. The library's bytes are kept until the process ends.
FirmwareLoadResult LoadFirmwareLibrary(const std::optional<std::filesystem::path>& directory);
FirmwareLoadResult LoadFirmwareLibrary();  // in ExeDirectory()

// The "DAT" resource `id`: its bytes, or null with messageId 25015 (missing) or 25016 (not wholly in
// the file). size is stored as soon as the resource is found.
const std::uint8_t* FindDatResource(const PeFile& library, std::uint16_t id, std::uint32_t& size,
                                    std::uint32_t& messageId);
// FindDatResource, then a 4-byte header of two little-endian 16-bit block counts and whole 1024-byte
// blocks; messageId 25021 when that check fails.
const std::uint8_t* LoadBlockImage(const PeFile& library, std::uint16_t id, std::uint32_t& size,
                                   std::uint32_t& messageId);
// FindDatResource(8106), then a 12-byte header whose two big-endian 32-bit lengths add up to the rest,
// 8 MiB at most; messageId 25021 when that check fails.
const std::uint8_t* LoadSecondImage(const PeFile& library, std::uint32_t& size, std::uint32_t& messageId);

// The two checks on their own.
bool MainImageSizeValid(std::span<const std::uint8_t> image);
bool SecondImageSizeValid(std::span<const std::uint8_t> image);

}  // namespace hr5
