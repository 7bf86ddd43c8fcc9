// Relay-area files: written whole and private, read back byte for byte, damaged ones refused, and
// found again for a unit by its place or port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "state/RelayAreaStore.h"

namespace hr5::state {
namespace {

namespace fs = std::filesystem;

// Every test starts with an empty folder of its own process (the test main made XDG_STATE_HOME).
class RelayAreaStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(RelayAreaFolder(), ec);
    }
    void TearDown() override { SetUp(); }

    static RelayAreaRecord Record(std::string place, std::string port, char fill = 'A') {
        RelayAreaRecord r;
        r.port = std::move(port);
        r.place = std::move(place);
        r.modelCode = "03";
        r.model = "CPU 03";
        r.version = "0299";
        r.lArea.assign(4096, fill);
        r.rArea.assign(8192, '0');
        // Any byte a reply could carry survives the file.
        for (int i = 0; i < 256; ++i) r.rArea[static_cast<std::size_t>(i)] = static_cast<char>(i);
        return r;
    }
};

TEST_F(RelayAreaStoreTest, FolderFollowsTheStateHome) {
    const std::string state = std::getenv("XDG_STATE_HOME");
    EXPECT_EQ(RelayAreaFolder(), fs::path(state) / "hr5cpu" / "relay-areas");
}

TEST_F(RelayAreaStoreTest, SavedFileIsPrivateWholeAndReadBackByteForByte) {
    std::string error;
    const RelayAreaRecord saved = Record("1-2.3", "/dev/pts/9");
    const auto file = SaveRelayAreaFile(saved, error);
    ASSERT_TRUE(file) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(RelayAreaFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing but the file itself: the temporary one went by its rename.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(RelayAreaFolder())) entries += e.path() == *file ? 1 : 100;
    EXPECT_EQ(entries, 1);

    const auto loaded = LoadRelayAreaFile(*file, error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->lArea, saved.lArea);
    EXPECT_EQ(loaded->rArea, saved.rArea);
    EXPECT_EQ(loaded->port, saved.port);
    EXPECT_EQ(loaded->place, saved.place);
    EXPECT_EQ(loaded->version, "0299");
    EXPECT_EQ(loaded->savedAt.size(), 20u);  // 2026-12-13T00:00:00Z
    EXPECT_TRUE(RemoveRelayAreaFile(*file));
    EXPECT_FALSE(fs::exists(*file));
}

TEST_F(RelayAreaStoreTest, DamagedFilesAreRefused) {
    std::string error;
    const auto file = SaveRelayAreaFile(Record("", "/dev/ttyACM0"), error);
    ASSERT_TRUE(file) << error;
    std::string whole;
    {
        std::ifstream in(*file, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string lKey = "l_area: ";
    const std::size_t lAt = whole.find(lKey) + lKey.size();
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"cut off in the middle", whole.substr(0, whole.size() / 2)},
        {"last line without its end", whole.substr(0, whole.size() - 1)},
        {"one character short", whole.substr(0, lAt) + whole.substr(lAt + 1)},
        {"a broken escape", whole.substr(0, lAt) + "%G" + whole.substr(lAt + 2)},
        {"an escape at the end", whole.substr(0, whole.size() - 2) + "%\n"},
        {"another header", "x" + whole},
        {"empty", ""},
        {"too large", whole + std::string(70000, 'x')},
    };
    for (const auto& c : cases) {
        const fs::path damaged = RelayAreaFolder() / "damaged.relay-areas";
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_FALSE(LoadRelayAreaFile(damaged, error)) << c.name;
    }
    // A link is not followed, a folder is no file.
    const fs::path link = RelayAreaFolder() / "link.relay-areas";
    fs::create_symlink(*file, link);
    EXPECT_FALSE(LoadRelayAreaFile(link, error));
    EXPECT_FALSE(LoadRelayAreaFile(RelayAreaFolder(), error));
    // The good file is still listed; the damaged and the link are not.
    ASSERT_EQ(ListRelayAreaFiles().size(), 1u);
}

TEST_F(RelayAreaStoreTest, AUnitsUnwrittenFilesAreFoundByItsPlaceElseByItsPortOldestFirst) {
    std::string error;
    ASSERT_TRUE(SaveRelayAreaFile(Record("1-2", "/dev/ttyACM0", 'A'), error));
    ASSERT_TRUE(SaveRelayAreaFile(Record("1-3", "/dev/ttyACM1", 'B'), error));
    ASSERT_TRUE(SaveRelayAreaFile(Record("1-2", "/dev/ttyACM4", 'C'), error));  // the same unit, renamed
    ASSERT_TRUE(SaveRelayAreaFile(Record("", "/dev/pts/3", 'D'), error));
    RelayAreaRecord backup = Record("1-2", "/dev/ttyACM0", 'E');
    backup.backup = true;  // the operator's own copy is never taken by a run
    const auto backupFile = SaveRelayAreaFile(backup, error);
    ASSERT_TRUE(backupFile);
    std::string loadError;
    const auto loaded = LoadRelayAreaFile(*backupFile, loadError);
    ASSERT_TRUE(loaded) << loadError;
    EXPECT_TRUE(loaded->backup);
    struct Case {
        const char* place;
        const char* port;
        const char* found;  // the files' fill characters, oldest first
    };
    const Case cases[] = {
        {"1-2", "", "AC"},
        {"1-2", "/dev/ttyACM0", "AC"},
        {"1-3", "/dev/ttyACM9", "B"},
        {"", "/dev/pts/3", "D"},
        {"", "/dev/ttyACM1", ""},  // the file knows a place, the unit does not: no telling
        {"9-9", "/dev/pts/3", ""},  // the unit knows a place, the file does not
        {"9-9", "/dev/ttyACM1", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string fills;
        for (const auto& record : FindUnwrittenRelayAreas(c.place, c.port)) fills += record.lArea[0];
        EXPECT_EQ(fills, c.found) << c.place << " " << c.port;
    }
}

}  // namespace
}  // namespace hr5::state
