/*
 * Tests StageFirmwareImage and StagingArea, which write an image as upper-case hex text, two
 * digits per byte, into a file named ROMFile.txt. The file sits inside its own private directory
 * under the runtime directory that the PrivateRuntimeDir fixture provides, or under the system
 * temporary directory when that runtime directory is missing. StagingArea::FilePath reports where
 * the current file lives and becomes empty once nothing is staged. StagingArea::Remove runs after
 * every test, so no staged file carries over between tests.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/update/EngineTestSupport.h"
#include "update/Staging.h"

namespace hr5 {
namespace {
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Staging : public ::testing::Test {
protected:
    // Removing in TearDown also covers tests that stop on a failed ASSERT before their own
    // cleanup.
    void TearDown() override { StagingArea::Remove(); }
    test::PrivateRuntimeDir runtime;
};

TEST_F(Staging, WritesTwoUpperCaseDigitsPerByteAndNothingElse) {
    struct Case { std::vector<std::uint8_t> image; std::string text; };
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    // An empty image gives an empty file, and letters must be upper case, so 0xab is written as
    // "AB".
    const Case cases[] = {
        {{}, ""},
        {{0x00, 0x0A, 0xFF}, "000AFF"},
        {{0x0D, 0xab}, "0DAB"},
        {all, test::HexText(all)},
        {test::Pattern(2000), test::HexText(test::Pattern(2000))},
    };
    for (const auto& c : cases) {
        // The cases stage one after another into the same fixture, so each call replaces the
        // previous staged file.
        ASSERT_EQ(StageFirmwareImage(c.image.data(), static_cast<std::uint32_t>(c.image.size())), RC_OK);
        const std::string text = ReadFile(StagingArea::FilePath());
        EXPECT_EQ(text.size(), 2 * c.image.size());
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
}

TEST_F(Staging, LivesAloneInAPrivateDirectoryUnderTheRuntimeDirectory) {
    const auto image = test::Pattern(10);
    ASSERT_EQ(StageFirmwareImage(image.data(), 10), RC_OK);
    const fs::path file = StagingArea::FilePath();
    EXPECT_EQ(file.filename(), "ROMFile.txt");
    // The grandparent check proves exactly one directory level sits between the runtime directory
    // and the file.
    EXPECT_EQ(file.parent_path().parent_path(), fs::path(runtime.path()));
    struct stat st{};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // lstat is used so that a symbolic link would fail the regular-file check instead of being
    // followed.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists("ROMFile.txt"));  // never the current directory
}

TEST_F(Staging, FallsBackToTheTemporaryDirectory) {
    ::setenv("XDG_RUNTIME_DIR", (runtime.path() + "/missing").c_str(), 1);
    const auto image = test::Pattern(4);
    ASSERT_EQ(StageFirmwareImage(image.data(), 4), RC_OK);
    EXPECT_EQ(fs::path(StagingArea::FilePath()).parent_path().parent_path(), fs::temp_directory_path());
    EXPECT_EQ(ReadFile(StagingArea::FilePath()), test::HexText(image));
}

TEST_F(Staging, StagingAgainReplacesTheEarlierFileAndRemoveLeavesNothing) {
    const auto longer = test::Pattern(3000);
    ASSERT_EQ(StageFirmwareImage(longer.data(), 3000), RC_OK);
    const fs::path first = StagingArea::FilePath();
    const std::uint8_t shorter[] = {0x12, 0x34};
    ASSERT_EQ(StageFirmwareImage(shorter, 2), RC_OK);
    // Staging again removes the earlier private directory as well as its file, so only one entry
    // remains under the runtime directory.
    EXPECT_FALSE(fs::exists(first.parent_path()));
    EXPECT_EQ(ReadFile(StagingArea::FilePath()), "1234");
    EXPECT_EQ(runtime.Entries().size(), 1u);

    StagingArea::Remove();
    EXPECT_EQ(StagingArea::FilePath(), "");
    EXPECT_TRUE(runtime.Entries().empty());
}

TEST_F(Staging, AFailedWriteIsAFailureAndLeavesNothingBehind) {
    // A file size limit makes the writes fail part-way, like a full disk; in a child, so the
    // limit stays there.
    const auto image = test::Pattern(100000);
    // The 100000-byte image becomes 200000 characters, well past the 10000-byte limit. Setting the
    // limit inside a forked child keeps it away from the test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of the signal
        // killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10000, 10000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const ResultCode rc = StageFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size()));
        const bool clean = StagingArea::FilePath().empty() && runtime.Entries().empty();
        ::_exit(rc == RC_STAGING_FAILED && clean ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(runtime.Entries().empty());
}

TEST_F(Staging, NoImageBytesIsAFailure) {
    // A null image with a non-zero length is a staging failure and leaves no file or directory
    // behind.
    EXPECT_EQ(StageFirmwareImage(nullptr, 4), RC_STAGING_FAILED);
    EXPECT_EQ(StagingArea::FilePath(), "");
    EXPECT_TRUE(runtime.Entries().empty());
}

}  // namespace
}  // namespace hr5
