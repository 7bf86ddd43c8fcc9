/*
 * Feeds damaged PE images to PeFile::FromBytes and checks that each one is either refused with a
 * reason or, if it loads, serves only bytes that are really present. test::LayoutOf finds the
 * offsets of header and directory fields, and the damage lambdas use them to patch a fresh copy of
 * the original bytes with Set16 and Set32. After any successful load, UseAll reads every resource,
 * parses every dialog and loads a range of strings, so a view into absent memory would be touched.
 */
#include <gtest/gtest.h>

#include <functional>

#include "resources/DialogTemplate.h"
#include "resources/PeResources.h"
#include "resources/StringTable.h"
#include "tests/resources/ResourceTestSupport.h"

namespace hr5 {
namespace {

using test::Get32;
using test::Set16;
using test::Set32;

// Uses everything a loaded file offers, so that a bad view would be touched (and caught by ASan).
void UseAll(const PeFile& file) {
    std::size_t sum = 0;
    for (const auto& r : file.Resources()) {
        // inFile must be true exactly when data is non-empty or the declared size is 0; a
        // zero-size resource counts as in the file even though it has no bytes.
        EXPECT_EQ(r.inFile, !r.data.empty() || r.size == 0);
        for (std::uint8_t b : r.data) sum += b;
        // Only dialog resources are parsed. The result is discarded because only the reading
        // itself is under test.
        if (r.type.Matches(ResourceName::Id(RT_DIALOG))) (void)ParseDialogTemplate(r.data);
    }
    // Loading string IDs 20001 to 20018 exercises the string-table path on whatever the file
    // holds; their lengths go into sum only so the calls have a use.
    for (std::uint32_t id = 20001; id <= 20018; ++id) sum += LoadString(file, id).size();
    (void)sum;
}

TEST(MalformedFiles, EveryTruncationFailsOrServesOnlyWhatIsThere) {
    const auto whole = test::ReadBytes(test::kFixtureDir / "Classic.dll");
    const auto layout = test::LayoutOf(whole);
    ASSERT_GT(layout.resourceDir, 0u);
    // Every prefix length from 0 to size - 1 is tried, which means one load per byte.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const auto loaded =
            PeFile::FromBytes({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)});
        // A file cut before the end of the root directory's 16-byte header can never load. Longer
        // prefixes may load or fail, so they are only used, not judged.
        if (n < layout.resourceDir + 16) {
            EXPECT_FALSE(loaded.file) << "cut at " << n;
            EXPECT_FALSE(loaded.error.empty());
        }
        if (loaded.file) UseAll(*loaded.file);
    }
}

// One damage case: a label for the failure output, a patch applied to a copy of the bytes, and a
// fragment the error text must contain.
struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&, const test::PeLayout&)> apply;
    const char* error;  // part of the expected error text; null when the file still loads
};

TEST(MalformedFiles, DamagedHeadersAndDirectoriesFailWithAReason) {
    const auto original = test::ReadBytes(test::kSampleDir / "Hr5Cpu_V4_en.dll");
    // The second dword of a directory entry holds an offset whose high bit marks a subdirectory;
    // masking with 0x7FFFFFFF leaves the offset from the start of the resource directory.
    const auto dirOffset = [](const std::vector<std::uint8_t>& b, std::size_t entry) {
        return Get32(b, entry + 4) & 0x7FFFFFFF;
    };
    // The cases step from the DOS and PE headers, through the section table, down to each level of
    // the resource tree (type, name, language). Each case names the check it expects to trip.
    const Damage cases[] = {
        {"no MZ", [](auto& b, auto&) { b[0] = 'Z'; }, "MZ"},
        {"PE header offset past the end", [](auto& b, auto&) { Set32(b, 0x3C, 0xFFFFFFF0); }, "PE header"},
        {"PE header offset at the very end",
         [](auto& b, auto&) { Set32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 4)); }, "PE header"},
        {"unknown optional header magic", [](auto& b, auto& l) { Set16(b, l.peHeader + 24, 0x1234); },
         "magic"},
        {"optional header larger than the file", [](auto& b, auto& l) { Set16(b, l.peHeader + 20, 0xFFFF); },
         "optional header"},
        {"huge section count", [](auto& b, auto& l) { Set16(b, l.sectionCountAt, 0xFFFF); }, "section table"},
        {"resource directory past the end", [](auto& b, auto& l) { Set32(b, l.resourceRvaAt, 0x7FFFFFF0); },
         "outside the file"},
        {"huge entry count in the root", [](auto& b, auto& l) { Set16(b, l.resourceDir + 14, 0xFFFF); },
         "entries"},
        {"type table offset past the end",
         [](auto& b, auto& l) { Set32(b, l.RootEntry(0) + 4, 0x80000000u | 0x7FFFFFF0u); }, "outside"},
        {"type points back at the root (a loop)",
         [](auto& b, auto& l) { Set32(b, l.RootEntry(0) + 4, 0x80000000u); }, "loop"},
        {"two types share one table",
         [&](auto& b, auto& l) { Set32(b, l.RootEntry(1) + 4, Get32(b, l.RootEntry(0) + 4)); }, "loop"},
        {"name points back at its type table",
         [&](auto& b, auto& l) {
             const std::size_t typeTable = dirOffset(b, l.RootEntry(0));
             // The type table's first entry sits just after its 16-byte header. Its offset field
             // at +4 is pointed back at the type table itself, with the subdirectory bit set.
             Set32(b, l.resourceDir + typeTable + 16 + 4,
                   0x80000000u | static_cast<std::uint32_t>(typeTable));
         },
         "loop"},
        {"type entry is data, not a table", [](auto& b, auto& l) { Set32(b, l.RootEntry(0) + 4, 0x10); },
         "shallow"},
        {"language entry is another table",
         [&](auto& b, auto& l) {
             const std::size_t typeTable = dirOffset(b, l.RootEntry(0));
             const std::size_t nameTable = dirOffset(b, l.resourceDir + typeTable + 16);
             // The language level should hold data entries. Setting the high bit on the first
             // language entry turns it into a subdirectory, one level too deep.
             Set32(b, l.resourceDir + nameTable + 16 + 4, 0x80000000u | 0x10);
         },
         "deep"},
        {"type name past the end",
         [](auto& b, auto& l) { Set32(b, l.RootEntry(0), 0x80000000u | 0x7FFFFFF0u); }, "name"},
        {"type name longer than the directory",
         [](auto& b, auto& l) {
             const std::uint32_t nameAt = Get32(b, l.RootEntry(0)) & 0x7FFFFFFF;  // "AVI" sorts first
             // A directory name is a 16-bit length followed by UTF-16 units, so a length of 0xFFFF
             // runs past the directory.
             Set16(b, l.resourceDir + nameAt, 0xFFFF);
         },
         "name"},
    };
    for (const auto& c : cases) {
        auto bytes = original;
        // The layout is taken from the undamaged bytes, so every patch uses offsets that were
        // valid before any damage.
        c.apply(bytes, test::LayoutOf(original));
        const auto loaded = PeFile::FromBytes(bytes);
        EXPECT_FALSE(loaded.file) << c.what;
        EXPECT_NE(loaded.error.find(c.error), std::string::npos) << c.what << ": " << loaded.error;
    }
}

TEST(MalformedFiles, DataOutsideTheFileIsNotServed) {
    auto bytes = test::ReadBytes(test::kSampleDir / "Hr5Cpu_V4_en.dll");
    const auto l = test::LayoutOf(bytes);
    // Follow the first type, name and language to its data entry.
    std::size_t entry = l.RootEntry(0);
    // Two hops, through the type table and then the name table, each landing on that table's first
    // entry just past its 16-byte header. The language entry reached last points at the data
    // entry.
    for (int level = 0; level < 2; ++level)
        entry = l.resourceDir + (Get32(bytes, entry + 4) & 0x7FFFFFFF) + 16;
    // A data entry starts with the data's RVA, followed by its size; the loop below patches these
    // at +0 and +4.
    const std::size_t dataEntry = l.resourceDir + Get32(bytes, entry + 4);
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {Get32(bytes, dataEntry), 0xFFFFFFFF},                                // size past everything
        {0xFFFFFF00, 16},                                                     // address in no section
        {Get32(bytes, dataEntry), static_cast<std::uint32_t>(bytes.size())},  // runs past the section
    };
    for (const auto& [rva, size] : cases) {
        auto damaged = bytes;
        Set32(damaged, dataEntry, rva);
        Set32(damaged, dataEntry + 4, size);
        const auto loaded = PeFile::FromBytes(damaged);
        // A bad data location does not make the load fail. The resource is still listed, but with
        // inFile false, no data and its declared size kept, and Data gives nothing for it.
        ASSERT_TRUE(loaded.file) << loaded.error;
        const Resource& first = loaded.file->Resources().front();
        EXPECT_FALSE(first.inFile);
        EXPECT_TRUE(first.data.empty());
        EXPECT_EQ(first.size, size);
        EXPECT_FALSE(loaded.file->Data(first.type, first.name));
        UseAll(*loaded.file);
    }
}

TEST(MalformedFiles, FileWithoutResourcesLoadsEmpty) {
    auto bytes = test::ReadBytes(test::kFixtureDir / "Classic.dll");
    // A resource-directory RVA of 0 means there are no resources. The file still loads, with an
    // empty list, and LoadString returns an empty string.
    Set32(bytes, test::LayoutOf(bytes).resourceRvaAt, 0);
    const auto loaded = PeFile::FromBytes(bytes);
    ASSERT_TRUE(loaded.file);
    EXPECT_TRUE(loaded.file->Resources().empty());
    EXPECT_EQ(LoadString(*loaded.file, 1), u"");
}

}  // namespace
}  // namespace hr5
