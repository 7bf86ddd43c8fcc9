/*
 * Checks PeFile's resource listing and lookup. ReadobjListing runs llvm-readobj on a file through
 * popen and turns its output into (type, name, language, size) tuples. OurListing builds the same
 * tuples from PeFile::Resources, and the first test requires both lists to be equal, in order, for
 * the sample libraries and Classic.dll. The other tests cover PE32 and PE32+, case-insensitive
 * names, which language is taken, and the refusal of missing, special, linked or oversized files.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <tuple>

#include "resources/PeResources.h"
#include "tests/resources/ResourceTestSupport.h"

namespace hr5 {
namespace {

using test::kFixtureDir;
using test::kSampleDir;

// (type, name, language, size) of every resource, as text.
using Listing = std::vector<std::tuple<std::string, std::string, std::string, std::uint32_t>>;

// What llvm-readobj, a reader of its own, lists for the file.
Listing ReadobjListing(const std::filesystem::path& file) {
    // The path is single-quoted for the shell; HR5_LLVM_READOBJ is a macro holding the tool's
    // path.
    const std::string command = std::string(HR5_LLVM_READOBJ) + " --coff-resources '" + file.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // If the tool cannot be started the listing is empty, which the caller's
    // ASSERT_FALSE(theirs.empty()) catches.
    if (!pipe) return {};
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    // "Type: DIALOG (ID 5) [", "Type: DAT [", "Name: (ID 8500) [", "Name: LOGO [", "DataSize: 412"
    const std::regex level(R"(^\s*(Type|Name|Language): (?:.*\(ID (\d+)\)|(\S+)) \[$)");
    const std::regex size(R"(^\s*DataSize: (\d+)$)");
    Listing listing;
    std::string type, name, language;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Most lines are the hex dump of the data; only the listing lines are of interest.
        if (line.find(": ") == std::string::npos || line.find('|') != std::string::npos) continue;
        std::smatch m;
        if (std::regex_match(line, m, level)) {
            const std::string key = m[2].matched ? m[2].str() : m[3].str();
            if (m[1] == "Type")
                type = key;
            else if (m[1] == "Name")
                name = key;
            else
                language = key;
        } else if (std::regex_match(line, m, size)) {
            // A DataSize line ends one resource. It is recorded with the type, name and language
            // seen last, and these stay set for later resources under the same parents.
            listing.emplace_back(type, name, language, static_cast<std::uint32_t>(std::stoul(m[1])));
        }
    }
    return listing;
}

Listing OurListing(const PeFile& file) {
    Listing listing;
    for (const auto& r : file.Resources()) {
        // For the comparison to hold, ToString must render an ID as the bare number the regex
        // extracts and a name as its text.
        listing.emplace_back(r.type.ToString(), r.name.ToString(), r.language.ToString(), r.size);
    }
    return listing;
}

TEST(PeResources, AgreesWithLlvmReadobjOnEveryResource) {
    const std::filesystem::path files[] = {
        kSampleDir / "Hr5Cpu_V4_en.dll", kSampleDir / "Hr5Cpu_V4_ja.dll", kSampleDir / "HR5Cpu_V4_VupDeu.dll",
        kSampleDir / "Hr5Cpu_R460.dll",  kFixtureDir / "Classic.dll",
    };
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto loaded = PeFile::Load(path);
        ASSERT_TRUE(loaded.file) << loaded.error;
        const Listing theirs = ReadobjListing(path);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(OurListing(*loaded.file), theirs);
        // Every resource in these files lies inside the file, so each must be inFile and hold data
        // of exactly its declared size.
        for (const auto& r : loaded.file->Resources()) {
            EXPECT_TRUE(r.inFile);
            EXPECT_EQ(r.data.size(), r.size);
        }
    }
}

TEST(PeResources, Pe32AndPe32PlusAlike) {
    const auto classic = PeFile::Load(kFixtureDir / "Classic.dll");
    const auto edge = PeFile::Load(kFixtureDir / "EdgeImages.dll");
    ASSERT_TRUE(classic.file && edge.file);
    // Classic.dll is PE32 and EdgeImages.dll is PE32+; the same named lookup must work in both.
    EXPECT_FALSE(classic.file->IsPe32Plus());
    EXPECT_TRUE(edge.file->IsPe32Plus());
    EXPECT_EQ(classic.file->Data(ResourceName::Named(u"DAT"), ResourceName::Id(42))->size(), 4u);
    EXPECT_EQ(edge.file->Data(ResourceName::Named(u"DAT"), ResourceName::Id(1))->size(), 4u);
}

TEST(PeResources, NamesMatchIgnoringCaseAndIdsNeverMatchNames) {
    const auto loaded = PeFile::Load(kFixtureDir / "Classic.dll");
    ASSERT_TRUE(loaded.file);
    const PeFile& f = *loaded.file;
    // A named type is found whatever the case of the letters.
    for (auto type : {u"DAT", u"dat", u"Dat"}) {
        EXPECT_NE(f.Find(ResourceName::Named(type), ResourceName::Id(42)), nullptr);
    }
    EXPECT_NE(f.Find(ResourceName::Named(u"DAT"), ResourceName::Named(u"logo")), nullptr);
    EXPECT_EQ(f.Find(ResourceName::Named(u"DA"), ResourceName::Id(42)), nullptr);
    EXPECT_EQ(f.Find(ResourceName::Named(u"DAT"), ResourceName::Id(41)), nullptr);
    // A name spelled in digits does not match the ID 42, so swapping the type and the name finds
    // nothing.
    EXPECT_EQ(f.Find(ResourceName::Named(u"42"), ResourceName::Named(u"DAT")), nullptr);
}

TEST(PeResources, FirstLanguageIsTaken) {
    const auto loaded = PeFile::Load(kFixtureDir / "Classic.dll");
    ASSERT_TRUE(loaded.file);
    const Resource* r = loaded.file->Find(ResourceName::Named(u"DAT"), ResourceName::Id(43));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->language.id, 1031u);  // German comes first in the directory, before 1033
    EXPECT_EQ(r->size, 1028u);
}

TEST(PeResources, MissingFilesAndNonPeFilesFail) {
    test::TempDir dir;
    dir.Touch("text.dll");
    // A missing path, an empty file and a directory must each fail with a message.
    const std::filesystem::path cases[] = {dir.path() / "absent.dll", dir.path() / "text.dll", dir.path()};
    for (const auto& path : cases) {
        const auto loaded = PeFile::Load(path);
        EXPECT_FALSE(loaded.file) << path;
        EXPECT_FALSE(loaded.error.empty());
    }
}

// Only a regular file is read, opened without waiting: a FIFO held every program in its open (a
// regression hangs here until ctest's time-out), a link could lead anywhere.
TEST(PeResources, OnlyARegularFileOfItsOwnNameIsRead) {
    test::TempDir dir;
    std::filesystem::copy_file(test::kFixtureDir / "Classic.dll", dir.path() / "real.dll");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.dll").c_str(), 0600), 0);
    // The link points at a file that loads, so its refusal can come only from its being a link, as
    // the load of real.dll at the end confirms.
    std::filesystem::create_symlink(dir.path() / "real.dll", dir.path() / "link.dll");
    const struct {
        std::filesystem::path path;
        const char* error;
    } cases[] = {
        {dir.path() / "fifo.dll", "not a regular file"},
        {dir.path() / "link.dll", "a link, not the library itself"},
        {dir.path(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& c : cases) {
        const auto loaded = PeFile::Load(c.path);
        EXPECT_FALSE(loaded.file) << c.path;
        EXPECT_NE(loaded.error.find(c.error), std::string::npos) << loaded.error;
    }
    EXPECT_TRUE(PeFile::Load(dir.path() / "real.dll").file);
}

// Refused by its size before a byte is read: a 300 MB sparse file took 267 MB of memory first.
TEST(PeResources, AFileBeyondTheLimitIsRefusedWithoutBeingRead) {
    test::TempDir dir;
    const auto path = dir.path() / "huge.dll";
    // Only "MZ" is written; resize_file then extends the file to one byte over the limit.
    test::WriteBytes(path, {'M', 'Z'});
    std::filesystem::resize_file(path, PeFile::kMaxFileSize + 1);  // sparse
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto loaded = PeFile::Load(path);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(loaded.file);
    EXPECT_NE(loaded.error.find("file too large"), std::string::npos) << loaded.error;
    // The peak resident size (KiB) did not grow by anything like the file.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
}

}  // namespace
}  // namespace hr5
