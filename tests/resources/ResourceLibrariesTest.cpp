/*
 * Tests how firmware images and language libraries are loaded from directories of resource DLLs.
 * LoadBlockImage, FindDatResource and LoadSecondImage fetch DAT resources and report a size and a
 * message ID through out-parameters. MainImageSizeValid and SecondImageSizeValid check the lengths
 * inside a blob against its size. LoadFirmwareLibrary loads the V4, V3, LC and second images in
 * turn, stops at the first failure and returns the images found up to that point.
 * ProbeLanguageLibrary and LoadLanguageLibrary choose and open a language library by its table
 * index.
 */
#include <gtest/gtest.h>

#include "resources/ResourceLibraries.h"
#include "tests/resources/ResourceTestSupport.h"

namespace hr5 {
namespace {

using test::kFixtureDir;
using test::kSampleDir;
using test::TempDir;

std::shared_ptr<const PeFile> EdgeImages() {
    auto loaded = PeFile::Load(kFixtureDir / "EdgeImages.dll");
    EXPECT_TRUE(loaded.file) << loaded.error;
    return loaded.file;
}

TEST(FirmwareChecks, MainImageBlockCheck) {
    const auto file = EdgeImages();
    ASSERT_TRUE(file);
    struct Case {
        std::uint16_t id;
        std::uint32_t size;
        bool passes;
        const char* what;
    };
    // Each "a and b" names two 16-bit counts in the image, and the cases fit a size of 4 + 1024 ×
    // (a + b). With 1 and 1 the size must be 2052, so 1028 fails. With 65535 and 2 the full sum is
    // 65537, so 1028 fails, although it would match if the sum wrapped to 1. 3 bytes fails because
    // size - 4 would wrap.
    const Case cases[] = {
        {1, 4, true, "4 bytes, 0 and 0: no blocks"},
        {2, 1028, true, "1028 bytes, 1 and 0"},
        {3, 1028, true, "1028 bytes, 0 and 1"},
        {4, 1028, false, "1028 bytes, 1 and 1"},
        {5, 1027, false, "1027 bytes"},
        {6, 1029, false, "1029 bytes"},
        {7, 3, false, "3 bytes: the size wraps"},
        {8, 2052, true, "2052 bytes, 1 and 1"},
        {9, 1028, false, "1028 bytes, 65535 and 2: the 16-bit sum is not truncated"},
    };
    for (const auto& c : cases) {
        // messageId starts at 99, so a success must actively set it to 0.
        std::uint32_t size = 0, messageId = 99;
        const std::uint8_t* image = LoadBlockImage(*file, c.id, size, messageId);
        EXPECT_EQ(image != nullptr, c.passes) << c.what;
        EXPECT_EQ(size, c.size) << c.what;  // stored even when the check fails
        EXPECT_EQ(messageId, c.passes ? 0u : kMsgDatBadSize) << c.what;
    }
}

TEST(FirmwareChecks, SecondImageLengthCheck) {
    const auto file = EdgeImages();
    ASSERT_TRUE(file);
    // LoadSecondImage always takes 8106; the check itself is the same function on any resource.
    struct Case {
        std::uint16_t id;
        bool passes;
        const char* what;
    };
    // The cases fit a size of 12 + a + b, with the sum taken without wrapping and capped at 8 388
    // 608 bytes. So 50 and 50 pass at 112 while 50 and 49 fail, FFFFFFF0 and 10 reach 12 only
    // modulo 2^32 and are refused, and 11 bytes is under 12.
    const Case cases[] = {
        {20, true, "12 bytes, 0 and 0"},
        {21, false, "11 bytes: the size wraps"},
        {22, true, "112 bytes, 50 and 50"},
        {23, false, "112 bytes, 50 and 49"},
        {24, false, "12 bytes, FFFFFFF0 and 10: adds up only modulo 2^32"},
        {25, true, "8 388 608 bytes, lengths matching"},
        {26, false, "8 388 609 bytes, lengths matching"},
    };
    for (const auto& c : cases) {
        std::uint32_t size = 0, messageId = 0;
        const std::uint8_t* data = FindDatResource(*file, c.id, size, messageId);
        // Every listed resource exists, so a null here means a broken fixture, not a failure of
        // the check under test.
        ASSERT_NE(data, nullptr) << c.what;
        EXPECT_EQ(SecondImageSizeValid({data, size}), c.passes) << c.what;
    }
    std::uint32_t size = 7, messageId = 0;
    // EdgeImages.dll has no resource 8106, so the load reports it missing and leaves size at 7.
    EXPECT_EQ(LoadSecondImage(*file, size, messageId), nullptr);
    EXPECT_EQ(messageId, kMsgDatMissing);
    EXPECT_EQ(size, 7u);  // not found: nothing stored
}

TEST(FirmwareLibrary, SampleLibraryLoadsWithAllFourImages) {
    // The sample images are real, so their sizes are checked only against plausible ranges and the
    // block rule that size - 4 is a multiple of 1024.
    const auto result = LoadFirmwareLibrary(kSampleDir);
    ASSERT_TRUE(result.ok) << result.detail;
    const auto& i = result.images;
    EXPECT_TRUE(i.imageV4 && i.imageV3 && i.imageLC && i.secondImage);
    for (std::uint32_t size : {i.imageV4Size, i.imageV3Size, i.imageLCSize}) {
        EXPECT_EQ((size - 4) % 1024, 0u);
        EXPECT_GE(size, 256u * 1024);
        EXPECT_LE(size, 4u * 1024 * 1024);
    }
    EXPECT_GE(i.secondImageSize, 90u * 1024);
    EXPECT_LE(i.secondImageSize, 110u * 1024);
    EXPECT_TRUE(MainImageSizeValid({i.imageV4, i.imageV4Size}));
    EXPECT_TRUE(SecondImageSizeValid({i.secondImage, i.secondImageSize}));
}

TEST(FirmwareLibrary, StopsAtTheFirstFailure) {
    struct Case {
        const char* dir;
        std::uint32_t messageId;
        bool v3, lc, second;               // which images were set
        std::uint32_t lcSize, secondSize;  // sizes stored; 0 means never looked up
    };
    // Each directory breaks a different step: the V3 image is missing, the LC image is 1029 bytes,
    // or the 12-byte second image fails its length check. Images before the failing step are set,
    // and the sizes of later ones stay 0.
    const Case cases[] = {
        {"missing-v3", kMsgDatMissing, false, false, false, 0, 0},
        {"bad-lc", kMsgDatBadSize, true, false, false, 1029, 0},
        {"bad-second", kMsgDatBadSize, true, true, false, 4, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const auto result = LoadFirmwareLibrary(kFixtureDir / c.dir);
        ASSERT_FALSE(result.ok);
        // Image failures carry message IDs rather than literal text; a library that is missing or
        // unreadable gets literal text instead, as tested further down.
        EXPECT_FALSE(result.message.IsLiteral());
        EXPECT_EQ(result.message.textId, c.messageId);
        EXPECT_EQ(result.message.captionId, kMsgResourceCaption);
        EXPECT_EQ(result.message.style, 0x30u);
        // In every case the V4 image loads first, with 1028 bytes.
        EXPECT_NE(result.images.imageV4, nullptr);
        EXPECT_EQ(result.images.imageV4Size, 1028u);
        EXPECT_EQ(result.images.imageV3 != nullptr, c.v3);
        EXPECT_EQ(result.images.imageLC != nullptr, c.lc);
        EXPECT_EQ(result.images.secondImage != nullptr, c.second);
        EXPECT_EQ(result.images.imageLCSize, c.lcSize);
        EXPECT_EQ(result.images.secondImageSize, c.secondSize);
    }
}

TEST(FirmwareLibrary, ResourcePastTheEndOfTheFileCannotBeLoaded) {
    auto bytes = test::ReadBytes(kFixtureDir / "missing-v3" / "Hr5Cpu_R460.dll");
    const auto layout = test::LayoutOf(bytes);
    // DAT is the only type; its first name is 8104 and that has one language.
    std::size_t entry = layout.RootEntry(0);
    for (int level = 0; level < 2; ++level)
        entry = layout.resourceDir + (test::Get32(bytes, entry + 4) & 0x7FFFFFFF) + 16;
    const std::size_t dataEntry = layout.resourceDir + test::Get32(bytes, entry + 4);
    ASSERT_EQ(test::Get32(bytes, dataEntry + 4), 1028u);
    // The declared size becomes 0x7FFFFFF0, past the end of the file. The loader must report
    // kMsgDatUnreadable and leave the image null, yet still store that size; V3 is never reached.
    test::Set32(bytes, dataEntry + 4, 0x7FFFFFF0);
    TempDir dir;
    test::WriteBytes(dir.path() / "Hr5Cpu_R460.dll", bytes);

    const auto result = LoadFirmwareLibrary(dir.path());
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.message.textId, kMsgDatUnreadable);
    EXPECT_EQ(result.images.imageV4, nullptr);
    EXPECT_EQ(result.images.imageV4Size, 0x7FFFFFF0u);
    EXPECT_EQ(result.images.imageV3Size, 0u);
}

TEST(FirmwareLibrary, MissingOrUnreadableLibraryGivesTheFixedText) {
    TempDir empty, garbage;
    garbage.Touch("Hr5Cpu_R460.dll");
    // An empty directory, a directory holding a zero-byte file under the library's name, and no
    // directory at all must all give the same fixed text, with the reason in detail.
    for (const auto& dir : {std::optional(empty.path()), std::optional(garbage.path()),
                            std::optional<std::filesystem::path>()}) {
        const auto result = LoadFirmwareLibrary(dir);
        ASSERT_FALSE(result.ok);
        EXPECT_EQ(result.message.literalText, u"HR5Cpu_V4_Vup Resource file cannot be read.");
        EXPECT_EQ(result.images.imageV4, nullptr);
        EXPECT_FALSE(result.detail.empty());
    }
}

TEST(FirmwareLibrary, NameMatchedIgnoringCase) {
    TempDir dir;
    // The library is copied under a name that differs only in case and must still be found.
    std::filesystem::copy_file(kSampleDir / "Hr5Cpu_R460.dll", dir.path() / "HR5CPU_r460.DLL");
    EXPECT_TRUE(LoadFirmwareLibrary(dir.path()).ok);
}

TEST(LanguageProbe, FirstExistingFileInTableOrder) {
    struct Case {
        std::vector<std::string> files;
        LanguageIndex index;
    };
    // The result is the first table entry whose file exists, not the first file created: with both
    // ja and en present, en (0) wins, and Chs (2) beats Fra and Deu. 10 means none found; names
    // with extra text added do not count.
    const Case cases[] = {
        {{"Hr5Cpu_V4_ja.dll", "Hr5Cpu_V4_en.dll"}, 0},
        {{"HR5Cpu_V4_VupThi.dll"}, 9},
        {{}, 10},
        {{"HR5Cpu_V4_VupFra.dll", "HR5Cpu_V4_VupDeu.dll", "HR5Cpu_V4_VupChs.dll"}, 2},
        {{"hr5cpu_v4_vupthi.dll", "HR5CPU_V4_VUPKOR.DLL"}, 4},  // copied from a case-insensitive disk
        {{"Hr5Cpu_V4_en.dll.bak", "en.dll", "Hr5Cpu_V4_en"}, 10},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& name : c.files) dir.Touch(name);
        EXPECT_EQ(ProbeLanguageLibrary(dir.path()), c.index) << ::testing::PrintToString(c.files);
    }
    // No directory, or one that does not exist, also gives 10.
    EXPECT_EQ(ProbeLanguageLibrary(std::nullopt), 10);
    EXPECT_EQ(ProbeLanguageLibrary(std::filesystem::path("/nonexistent/hr5")), 10);
}

TEST(LanguageProbe, ProgramDirectoryIsWhereThisProgramLies) {
    // The test program is built into bin/, beside the sample libraries, whatever the current directory.
    const auto dir = ExeDirectory();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(*dir, kSampleDir));
    const auto saved = std::filesystem::current_path();
    TempDir elsewhere;
    // The working directory is moved to an empty one, so finding en (0) shows that the probe looks
    // beside the program and not in the current directory.
    std::filesystem::current_path(elsewhere.path());
    EXPECT_EQ(ProbeLanguageLibrary(), 0);
    // The directory is restored so later tests run in the original working directory.
    std::filesystem::current_path(saved);
}

TEST(LanguageLibrary, LoadsByIndexOrGivesTheIndexFailureText) {
    // Indexes 0, 1 and 7 have libraries in the sample directory.
    EXPECT_TRUE(LoadLanguageLibrary(0, kSampleDir).library);
    EXPECT_TRUE(LoadLanguageLibrary(1, kSampleDir).library);
    EXPECT_TRUE(LoadLanguageLibrary(7, kSampleDir).library);

    TempDir dir;
    dir.Touch("HR5Cpu_V4_VupEsp.dll");  // present but not a PE file
    struct Case {
        LanguageIndex index;
        std::optional<std::filesystem::path> dir;
        std::u16string text;
    };
    // Each text names the library for its index, whether that file is absent, present but not a PE
    // file, or there is no directory. The indexes 10 and -1 fall outside the table and give the
    // not-found text instead.
    const Case cases[] = {
        {2, kSampleDir, u"HR5Cpu_V4_VupChs Resource file cannot be read."},
        {5, dir.path(), u"HR5Cpu_V4_VupEsp Resource file cannot be read."},
        {0, std::nullopt, u"HR5Cpu_V4_VupEnu Resource file cannot be read."},
        {1, dir.path(), u"HR5Cpu_V4_VupJpn Resource file cannot be read."},
        {10, kSampleDir, u"HR5Cpu_V4_Vup Language Resource File not found."},
        {-1, kSampleDir, u"HR5Cpu_V4_Vup Language Resource File not found."},
    };
    for (const auto& c : cases) {
        const auto result = LoadLanguageLibrary(c.index, c.dir);
        EXPECT_FALSE(result.library) << c.index;
        EXPECT_EQ(result.message.literalText, c.text) << c.index;
        EXPECT_FALSE(result.detail.empty());
    }
}

}  // namespace
}  // namespace hr5
