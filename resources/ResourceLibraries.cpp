/*
 * Locates and loads the program's libraries from a folder. A language library is chosen by probing
 * LanguageLibraries in table order, found ignoring case and loaded as a PeFile; LanguageLibrary
 * then forwards string, dialog, icon, bitmap and animation requests to the resource readers. The
 * firmware library is loaded the same way, and four "DAT" resources are then looked up and
 * size-checked, with raw pointers to their bytes returned. Each failure yields a message for the
 * user and a detail text.
 */
#include "resources/ResourceLibraries.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "model/TextCodec.h"
#include "resources/ImageResources.h"
#include "resources/StringTable.h"

namespace hr5 {

// Order matters: ProbeLanguageLibrary takes the first entry whose file is found. Each entry pairs
// a file name with the text shown when that file cannot be loaded.
const std::array<LanguageLibraryName, 10> LanguageLibraries{{
    {"Hr5Cpu_V4_en.dll", u"HR5Cpu_V4_VupEnu Resource file cannot be read."},
    {"Hr5Cpu_V4_ja.dll", u"HR5Cpu_V4_VupJpn Resource file cannot be read."},
    {"HR5Cpu_V4_VupChs.dll", u"HR5Cpu_V4_VupChs Resource file cannot be read."},
    {"HR5Cpu_V4_VupCht.dll", u"HR5Cpu_V4_VupCht Resource file cannot be read."},
    {"HR5Cpu_V4_VupKor.dll", u"HR5Cpu_V4_VupKor Resource file cannot be read."},
    {"HR5Cpu_V4_VupEsp.dll", u"HR5Cpu_V4_VupEsp Resource file cannot be read."},
    {"HR5Cpu_V4_VupIta.dll", u"HR5Cpu_V4_VupIta Resource file cannot be read."},
    {"HR5Cpu_V4_VupDeu.dll", u"HR5Cpu_V4_VupDeu Resource file cannot be read."},
    {"HR5Cpu_V4_VupFra.dll", u"HR5Cpu_V4_VupFra Resource file cannot be read."},
    {"HR5Cpu_V4_VupThi.dll", u"HR5Cpu_V4_VupThi Resource file cannot be read."},
}};

namespace {

// Only A-Z are folded; bytes of multibyte UTF-8 compare exactly.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Big-endian, unlike the PE fields; the caller must supply four readable bytes.
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The firmware images are views into their library, which must outlive every user of them.
void KeepForProcessLifetime(std::shared_ptr<const PeFile> file) {
    static std::mutex mutex;
    // Entries are never removed, so every firmware load keeps one more file buffer in memory; the
    // mutex serializes pushes from concurrent loads.
    static std::vector<std::shared_ptr<const PeFile>> kept;
    std::lock_guard lock(mutex);
    kept.push_back(std::move(file));
}

// The message names its text by id, with the resource caption and no literal text.
ResourceMessage DatMessage(std::uint32_t textId) { return {{}, textId, kMsgResourceCaption, 0x30}; }

}  // namespace

std::optional<std::filesystem::path> FindLibraryFile(const std::filesystem::path& directory,
                                                     std::string_view name) {
    std::error_code ec;
    const auto exact = directory / std::string(name);
    // The exact name is tried first; a filesystem error counts as not existing and leads to the
    // scan.
    if (std::filesystem::exists(exact, ec)) return exact;
    std::vector<std::filesystem::path> matches;
    // The scan stops at the first iteration error and keeps the matches found so far.
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (SameIgnoringAsciiCase(PathUtf8(it->path().filename()), name)) matches.push_back(it->path());
    }
    if (matches.empty()) return std::nullopt;
    // Several names that differ only in case can match; the smallest path is taken.
    return *std::min_element(matches.begin(), matches.end());  // the same choice on every run
}

LanguageIndex ProbeLanguageLibrary(const std::optional<std::filesystem::path>& directory) {
    if (!directory) return kLanguageNotFound;
    for (LanguageIndex i = 0; i < static_cast<LanguageIndex>(LanguageLibraries.size()); ++i) {
        if (FindLibraryFile(*directory, LanguageLibraries[i].fileName)) return i;
    }
    return kLanguageNotFound;
}

LanguageIndex ProbeLanguageLibrary() { return ProbeLanguageLibrary(ExeDirectory()); }

std::u16string LanguageLibrary::String(std::uint32_t id) const { return LoadString(*file_, id); }

std::u16string LanguageLibrary::Format(std::uint32_t id,
                                       std::initializer_list<std::u16string_view> args) const {
    return FormatString(String(id), args);
}

std::optional<DialogTemplate> LanguageLibrary::Dialog(std::uint32_t id, std::string* error) const {
    return LoadDialogTemplate(*file_, id, error);
}

std::optional<std::vector<std::uint8_t>> LanguageLibrary::IconFile(std::uint32_t id) const {
    return LoadIconFile(*file_, id);
}

std::optional<std::vector<std::uint8_t>> LanguageLibrary::BitmapFile(std::uint32_t id) const {
    return LoadBitmapFile(*file_, id);
}

std::optional<std::span<const std::uint8_t>> LanguageLibrary::Animation(std::uint32_t id) const {
    return LoadAnimation(*file_, id);
}

LanguageLoadResult LoadLanguageLibrary(LanguageIndex index,
                                       const std::optional<std::filesystem::path>& directory) {
    LanguageLoadResult result;
    // An invalid index gets the generic not-found text; a valid one gets its entry's failure text,
    // which stays set until the load succeeds.
    if (index < 0 || index >= static_cast<LanguageIndex>(LanguageLibraries.size())) {
        result.message.literalText = kLanguageNotFoundText;
        result.detail = "no language library index " + std::to_string(index);
        return result;
    }
    const auto& entry = LanguageLibraries[static_cast<std::size_t>(index)];
    result.message.literalText = entry.failureText;
    if (!directory) {
        result.detail = "the program's directory is unknown";
        return result;
    }
    const auto path = FindLibraryFile(*directory, entry.fileName);
    if (!path) {
        result.detail = std::string(entry.fileName) + " not found in " + PathUtf8(*directory);
        return result;
    }
    auto loaded = PeFile::Load(*path);
    if (!loaded.file) {
        result.detail = loaded.error;
        return result;
    }
    result.library.emplace(std::move(loaded.file));
    result.message = {};
    return result;
}

LanguageLoadResult LoadLanguageLibrary(LanguageIndex index) {
    return LoadLanguageLibrary(index, ExeDirectory());
}

const std::uint8_t* FindDatResource(const PeFile& library, std::uint16_t id, std::uint32_t& size,
                                    std::uint32_t& messageId) {
    // The type is a name, so it matches "DAT" in any case.
    const Resource* r = library.Find(ResourceName::Named(u"DAT"), ResourceName::Id(id));
    if (!r) {
        messageId = kMsgDatMissing;
        return nullptr;
    }
    // size comes from the directory and is set even for data outside the file; for a missing
    // resource it is left unchanged.
    size = r->size;
    // Not a byte of it is read unless all of it lies in the file.
    if (!r->inFile) {
        messageId = kMsgDatUnreadable;
        return nullptr;
    }
    messageId = 0;
    return r->data.data();
}

bool MainImageSizeValid(std::span<const std::uint8_t> image) {
    const auto size = static_cast<std::uint32_t>(image.size());
    const std::uint32_t rest = size - 4u;  // a size below 4 wraps and fails the next test
    // After the 4-byte header the image must be whole 1024-byte blocks, as many as the two 16-bit
    // counts add up to. Example: 3076 bytes leave 3072, three blocks, so counts 1 and 2 pass.
    if ((rest & 1023u) != 0 || image.size() < 4) return false;
    const std::uint32_t blocks = std::uint32_t{static_cast<std::uint16_t>(image[0] | image[1] << 8)} +
                                 static_cast<std::uint16_t>(image[2] | image[3] << 8);
    return rest / 1024u == blocks;
}

bool SecondImageSizeValid(std::span<const std::uint8_t> image) {
    const auto size = static_cast<std::uint32_t>(image.size());
    const std::uint32_t rest = size - 12u;  // a size below 12 wraps and fails the next test
    if (rest > kMaxSecondImageSize - 12u || image.size() < 12) return false;
    // Added in 64 bits: a sum that wraps in 32 bits must not match a small payload.
    const std::uint64_t declared = std::uint64_t{Be32(image.data())} + Be32(image.data() + 4);
    // The two big-endian lengths must add up to the bytes after the 12-byte header: 112 bytes with
    // lengths 60 and 40 pass.
    return declared == rest;
}

const std::uint8_t* LoadBlockImage(const PeFile& library, std::uint16_t id, std::uint32_t& size,
                                   std::uint32_t& messageId) {
    const std::uint8_t* data = FindDatResource(library, id, size, messageId);
    if (!data) return nullptr;
    if (!MainImageSizeValid({data, size})) {
        messageId = kMsgDatBadSize;
        return nullptr;
    }
    return data;
}

const std::uint8_t* LoadSecondImage(const PeFile& library, std::uint32_t& size, std::uint32_t& messageId) {
    const std::uint8_t* data = FindDatResource(library, kSecondImageId, size, messageId);
    if (!data) return nullptr;
    if (!SecondImageSizeValid({data, size})) {
        messageId = kMsgDatBadSize;
        return nullptr;
    }
    return data;
}

FirmwareLoadResult LoadFirmwareLibrary(const std::optional<std::filesystem::path>& directory) {
    FirmwareLoadResult result;
    // Each failure returns a copy of result, which may already hold the path, the contents and
    // earlier images; ok stays false.
    const auto fail = [&result](ResourceMessage message, std::string detail) {
        result.message = std::move(message);
        result.detail = std::move(detail);
        return result;
    };
    const ResourceMessage unreadable{std::u16string(kFirmwareLibraryFailureText), 0, 0, 0};
    if (!directory) return fail(unreadable, "the program's directory is unknown");
    const auto path = FindLibraryFile(*directory, kFirmwareLibraryName);
    if (!path)
        return fail(unreadable, std::string(kFirmwareLibraryName) + " not found in " + PathUtf8(*directory));
    auto loaded = PeFile::Load(*path);
    if (!loaded.file) return fail(unreadable, loaded.error);
    // The file is kept before any pointer into it is taken, since loaded.file is released when
    // this function returns.
    KeepForProcessLifetime(loaded.file);
    const PeFile& library = *loaded.file;
    result.file = *path;
    result.contents = library.Contents();

    auto& images = result.images;
    std::uint32_t messageId = 0;
    const auto datFailure = [&](std::uint16_t id) {
        return fail(DatMessage(messageId), "\"DAT\" resource " + std::to_string(id) + " failed (message " +
                                               std::to_string(messageId) + ")");
    };
    // The images are checked in this order, and the first failure ends the load, with its id and
    // message number in the detail.
    if (!(images.imageV4 = LoadBlockImage(library, kImageV4Id, images.imageV4Size, messageId))) {
        return datFailure(kImageV4Id);
    }
    if (!(images.imageV3 = LoadBlockImage(library, kImageV3Id, images.imageV3Size, messageId))) {
        return datFailure(kImageV3Id);
    }
    if (!(images.imageLC = LoadBlockImage(library, kImageLCId, images.imageLCSize, messageId))) {
        return datFailure(kImageLCId);
    }
    if (!(images.secondImage = LoadSecondImage(library, images.secondImageSize, messageId))) {
        return datFailure(kSecondImageId);
    }
    result.ok = true;
    return result;
}

FirmwareLoadResult LoadFirmwareLibrary() { return LoadFirmwareLibrary(ExeDirectory()); }

}  // namespace hr5
