/*
 * Parses a PE file held in memory and lists its resources. Parse checks the MZ and PE headers,
 * reads the resource data directory and the section table, and finds the section that holds the
 * resource directory. It then hands a DirectoryWalker the directory's file offset and the bytes up
 * to that section's end. The walker fills resources_ with one Resource per leaf, each a span into
 * bytes_ when its data maps into the file. Find and Data later search resources_ in the order the
 * walk produced.
 */
#include "resources/PeResources.h"

#include <cstdio>
#include <unordered_set>

#include "model/TextCodec.h"
#include "resources/LibraryFiles.h"

namespace hr5 {

namespace {

// Bounds checks are done in 64 bits so that no offset + length can wrap.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // A range is inside when it starts at or before the end and its length fits in what remains.
    // Example: with size 100, offset 96 and length 8 fail because 8 > 4.
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // These reads are unchecked; every caller must first have passed Has for the bytes it reads.
    std::uint16_t U16(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    std::uint32_t U32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(U16(offset)) | static_cast<std::uint32_t>(U16(offset + 2)) << 16;
    }
    std::span<const std::uint8_t> Span(std::uint64_t offset, std::uint64_t length) const {
        return bytes_.subspan(offset, length);
    }
    std::size_t Size() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t extent;  // bytes of the section that are present in the file
    std::uint32_t rawOffset;
};

// The file offset of [rva, rva + length) when the whole range lies in one section's file data.
std::optional<std::uint64_t> MapRange(const std::vector<Section>& sections, const Bytes& file,
                                      std::uint32_t rva, std::uint64_t length) {
    for (const auto& s : sections) {
        // The first section that holds the whole range decides: if its file data is cut off by the
        // end of the file, nothing is returned, and no later section is tried.
        if (rva < s.virtualAddress) continue;
        const std::uint64_t into = rva - s.virtualAddress;
        // After the first test into is below extent, so extent - into cannot underflow.
        if (into >= s.extent || length > s.extent - into) continue;
        const std::uint64_t offset = std::uint64_t{s.rawOffset} + into;
        if (!file.Has(offset, length)) return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

// Only a-z are folded; every other character, including non-ASCII letters, must match exactly.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// These limits hold across one walk: a cap on data entries and a cap on the characters of all
// names together.
constexpr std::size_t kMaxResources = 65536;
constexpr std::size_t kMaxNameCharacters = 4u * 1024 * 1024;

// Walks the three levels (type, name, language) of a resource directory. Every table, name and data
// entry must lie in the directory's section; each subdirectory may be reached only once, which
// refuses loops and keeps the work bounded by the file's size.
class DirectoryWalker {
public:
    DirectoryWalker(const Bytes& file, const std::vector<Section>& sections, std::uint64_t start,
                    std::uint64_t limit, std::vector<Resource>& out)
        : file_(file), sections_(sections), start_(start), limit_(limit), out_(out) {}

    std::string Walk() {
        // The root is marked as visited, so an entry pointing back at offset 0 is refused as a
        // loop.
        visited_.insert(0);
        return WalkLevel(0, 0, {}, {});
    }

private:
    struct Entry {
        ResourceName key;
        bool isDirectory;
        std::uint32_t target;
    };

    // Offsets here are relative to the directory start and bounded by limit_, the bytes from that
    // start to its section's end within the file.
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= limit_ && length <= limit_ - offset;
    }

    std::string ReadName(std::uint32_t offset, std::u16string& name) {
        if (!Has(offset, 2)) return "resource name outside the directory";
        // A name is a 16-bit count of UTF-16 units followed by the units themselves.
        const std::uint16_t length = file_.U16(start_ + offset);
        if (!Has(offset + 2u, std::uint64_t{length} * 2)) return "resource name outside the directory";
        // The total counts every read, so a name reached by several entries counts each time.
        nameCharacters_ += length;
        if (nameCharacters_ > kMaxNameCharacters) return "resource names too long";
        name.resize(length);
        for (std::uint16_t i = 0; i < length; ++i)
            name[i] = static_cast<char16_t>(file_.U16(start_ + offset + 2u + 2u * i));
        return {};
    }

    std::string ReadTable(std::uint32_t offset, std::vector<Entry>& entries) {
        if (!Has(offset, 16)) return "resource table outside the directory";
        const std::uint64_t at = start_ + offset;
        // The 16-byte table header holds the counts of named and of numbered entries at 12 and 14.
        // Their sum, at most 131070, is taken in 32 bits, and the 8-byte entries follow the
        // header.
        const std::uint32_t count = std::uint32_t{file_.U16(at + 12)} + file_.U16(at + 14);
        if (!Has(offset + 16u, std::uint64_t{count} * 8))
            return "resource table entries outside the directory";
        entries.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t e = at + 16 + 8ull * i;
            const std::uint32_t nameField = file_.U32(e);
            const std::uint32_t dataField = file_.U32(e + 4);
            // The top bit of the second field marks a subdirectory; the rest is an offset from the
            // directory start in both cases.
            Entry entry{{}, (dataField & 0x80000000u) != 0, dataField & 0x7FFFFFFFu};
            if (nameField & 0x80000000u) {
                entry.key.isName = true;
                if (auto error = ReadName(nameField & 0x7FFFFFFFu, entry.key.name); !error.empty())
                    return error;
            } else {
                entry.key.id = nameField;
            }
            entries.push_back(std::move(entry));
        }
        return {};
    }

    std::string WalkLevel(std::uint32_t offset, int level, const ResourceName& type,
                          const ResourceName& name) {
        std::vector<Entry> entries;
        if (auto error = ReadTable(offset, entries); !error.empty()) return error;
        for (const auto& entry : entries) {
            // Levels 0 and 1 (types, then names) may hold only subdirectories, and each passes its
            // key down, so the leaves at level 2 know their type and name.
            if (level < 2) {
                if (!entry.isDirectory) return "resource directory too shallow";
                if (!visited_.insert(entry.target).second) return "resource directory loop";
                auto error = level == 0 ? WalkLevel(entry.target, 1, entry.key, {})
                                        : WalkLevel(entry.target, 2, type, entry.key);
                if (!error.empty()) return error;
                continue;
            }
            // Level 2 entries are languages and must point at data entries.
            if (entry.isDirectory) return "resource directory too deep";
            if (auto error = AddData(entry.target, type, name, entry.key); !error.empty()) return error;
        }
        return {};
    }

    std::string AddData(std::uint32_t offset, const ResourceName& type, const ResourceName& name,
                        const ResourceName& language) {
        if (!Has(offset, 16)) return "resource data entry outside the directory";
        if (out_.size() >= kMaxResources) return "too many resources";
        const std::uint64_t at = start_ + offset;
        // A data entry holds the data's RVA at 0, its size at 4 and its code page at 8. Unlike the
        // other offsets, the RVA is mapped through the sections and may lie in any of them.
        Resource r{type, name, language, file_.U32(at + 4), file_.U32(at + 8), false, {}};
        // A resource whose data does not map into the file is still listed, with inFile false and
        // empty data.
        if (auto mapped = MapRange(sections_, file_, file_.U32(at), r.size)) {
            r.inFile = true;
            r.data = file_.Span(*mapped, r.size);
        }
        out_.push_back(std::move(r));
        return {};
    }

    const Bytes& file_;
    const std::vector<Section>& sections_;
    std::uint64_t start_;
    std::uint64_t limit_;
    std::vector<Resource>& out_;
    std::unordered_set<std::uint32_t> visited_;
    std::size_t nameCharacters_ = 0;
};

}  // namespace

bool ResourceName::Matches(const ResourceName& other) const {
    // A name never matches a number.
    if (isName != other.isName) return false;
    if (!isName) return id == other.id;
    if (name.size() != other.name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (AsciiUpper(name[i]) != AsciiUpper(other.name[i])) return false;
    }
    return true;
}

std::string ResourceName::ToString() const {
    if (!isName) return std::to_string(id);
    std::string text;
    // Non-ASCII units become '?': a name u"Dé" gives "D?".
    for (char16_t c : name) text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

PeFile::LoadResult PeFile::Load(const std::filesystem::path& path) {
    std::uint64_t size = 0;
    std::string error;
    std::FILE* f = OpenLibraryFile(path, size, error);
    if (!f) return {nullptr, error};
    // Refused by the size the system gives before a byte is read.
    if (size > kMaxFileSize) {
        std::fclose(f);
        return {nullptr, "file too large: " + PathUtf8(path)};
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    std::uint8_t chunk[65536];
    bool tooLarge = false;
    // Read to the end rather than trusting the size taken first: the file may change meanwhile.
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n == 0) break;
        // The cap is tested before appending, so the buffer never exceeds kMaxFileSize even if the
        // file grew after its size was taken.
        if (bytes.size() + n > kMaxFileSize) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // fread returning 0 ends the loop both at the end of the file and on an error; ferror, read
    // before fclose, tells the two apart.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (tooLarge) return {nullptr, "file too large: " + PathUtf8(path)};
    if (failed) return {nullptr, "cannot read " + PathUtf8(path)};
    auto result = FromBytes(std::move(bytes));
    if (!result.file) result.error = PathUtf8(path) + ": " + result.error;
    return result;
}

PeFile::LoadResult PeFile::FromBytes(std::vector<std::uint8_t> bytes) {
    // FromBytes is public, so the cap is checked here as well as in Load.
    if (bytes.size() > kMaxFileSize) return {nullptr, "file too large"};
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<PeFile> file(new PeFile());
    file->bytes_ = std::move(bytes);
    if (auto error = file->Parse(); !error.empty()) return {nullptr, error};
    return {std::move(file), {}};
}

std::string PeFile::Parse() {
    const Bytes file(bytes_);
    // The DOS header must be whole because the PE header's offset is read at 0x3C.
    if (!file.Has(0, 64) || file.U16(0) != 0x5A4D) return "not a PE file (no MZ header)";
    const std::uint64_t pe = file.U32(0x3C);
    // The 4-byte signature and the 20-byte COFF header follow; the section count is at 6 and the
    // optional header's size at 20.
    if (!file.Has(pe, 24) || file.U32(pe) != 0x00004550) return "not a PE file (no PE header)";
    const std::uint16_t sectionCount = file.U16(pe + 6);
    const std::uint16_t optionalSize = file.U16(pe + 20);
    const std::uint64_t optional = pe + 24;
    if (!file.Has(optional, optionalSize) || optionalSize < 2) return "truncated optional header";
    const std::uint16_t magic = file.U16(optional);
    std::uint64_t directoryCountAt;
    // PE32 keeps the count of data directories at 92 and PE32+ at 108, because of its wider fields
    // before it.
    if (magic == 0x10B) {
        directoryCountAt = 92;
    } else if (magic == 0x20B) {
        directoryCountAt = 108;
        pe32Plus_ = true;
    } else {
        return "unknown optional header magic";
    }
    if (optionalSize < directoryCountAt + 4) return "truncated optional header";
    const std::uint32_t directoryCount = file.U32(optional + directoryCountAt);
    // Each data directory is 8 bytes (RVA, size); the resource directory is entry 2.
    const std::uint64_t resourceEntry = directoryCountAt + 4 + 2 * 8;       // data directory 2
    // A file with too few directories has no resources, which is success with an empty list.
    if (directoryCount < 3 || optionalSize < resourceEntry + 8) return {};  // no resource directory
    const std::uint32_t resourceRva = file.U32(optional + resourceEntry);
    const std::uint32_t resourceSize = file.U32(optional + resourceEntry + 4);

    const std::uint64_t sectionTable = optional + optionalSize;
    // Section entries are 40 bytes, with virtual size at 8, address at 12, raw size at 16 and raw
    // offset at 20. This test applies even to files that turn out to have no resources.
    if (!file.Has(sectionTable, std::uint64_t{sectionCount} * 40)) return "truncated section table";
    std::vector<Section> sections;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t s = sectionTable + 40ull * i;
        const std::uint32_t virtualSize = file.U32(s + 8);
        const std::uint32_t rawSize = file.U32(s + 16);
        // Bytes past the raw data are zero in memory but absent here: they are not served.
        const std::uint32_t extent = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
        sections.push_back({file.U32(s + 12), extent, file.U32(s + 20)});
    }
    if (resourceRva == 0 || resourceSize == 0) return {};

    // Offsets inside the directory are relative to its start; they may reach to its section's end.
    std::optional<std::uint64_t> start;
    std::uint64_t limit = 0;
    for (const auto& s : sections) {
        if (resourceRva < s.virtualAddress || resourceRva - s.virtualAddress >= s.extent) continue;
        const std::uint64_t into = resourceRva - s.virtualAddress;
        start = std::uint64_t{s.rawOffset} + into;
        limit = s.extent - into;
        break;
    }
    if (!start || *start > file.Size()) return "resource directory outside the file";
    // The clamp keeps the walker inside the file even when the section's raw data is cut short.
    if (limit > file.Size() - *start) limit = file.Size() - *start;
    return DirectoryWalker(file, sections, *start, limit, resources_).Walk();
}

const Resource* PeFile::Find(const ResourceName& type, const ResourceName& name) const {
    for (const auto& r : resources_) {
        // Resources are in directory order, so the first match is the first language listed.
        if (r.type.Matches(type) && r.name.Matches(name)) return &r;
    }
    return nullptr;
}

std::optional<std::span<const std::uint8_t>> PeFile::Data(const ResourceName& type,
                                                          const ResourceName& name) const {
    const Resource* r = Find(type, name);
    // A missing resource and one outside the file both give nothing here; Find tells them apart.
    if (!r || !r->inFile) return std::nullopt;
    return r->data;
}

}  // namespace hr5
