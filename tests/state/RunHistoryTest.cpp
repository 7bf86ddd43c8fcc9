// The update history on disk: lines that read back as written, damaged lines skipped and named, the
// bound with its one rotated file, and journals of runs killed outright folded in as "killed".
// Portable: it runs on Linux and, under wine, on Windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "state/RunHistory.h"

namespace hr5::state {
namespace {

std::filesystem::path FreshFolder(const char* name) {
    const auto folder = DefaultStateFolder().parent_path() / name;
    std::filesystem::remove_all(folder);
    return folder;
}

// The port holds a quote, a tab and multibyte UTF-8, so a round trip also checks how the line
// escapes text; the outcome is a parameter so tests can tell records apart.
HistoryRecord Sample(const std::string& outcome = "completed") {
    HistoryRecord r;
    r.started = "2026-01-02T03:04:05Z";
    r.ended = "2026-01-02T03:09:05Z";
    r.program = "hr5cpu-vup";
    r.version = "1.2.3";
    r.port = "/dev/serial/by-id/usb-ZEL_PLC \"unit\"\t\xE3\x83\x9D";
    r.place = "1-1.4";
    r.modelCode = "03";
    r.model = "KR-B1E";
    r.versionBefore = "4.50";
    r.target = "4.60";
    r.versionAfter = "4.60";
    r.libraryFile = "Hr5Cpu_R460.dll";
    r.librarySha256 = std::string(64, 'a');
    r.images = {{"V4", 1572868, std::string(64, 'b')}, {"second", 102412, std::string(64, 'c')}};
    r.outcome = outcome;
    r.exitStatus = 0;
    r.lastStep = "second_image_sent";
    r.safekeepingFile = "/state/relay-areas/x";
    return r;
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RunHistory, ALineReadsBackAsWrittenWithEveryField) {
    HistoryStore store(FreshFolder("round-trip"));
    std::string error;
    // Only the fields a line is always written with are set here, so the round trip also covers
    // values that were never given.
    HistoryRecord sparse;
    sparse.started = sparse.ended = "2026-01-01T00:00:00Z";
    sparse.program = "Hr5Cpu_RizedovIdAvez";
    sparse.outcome = "declined";
    sparse.lastStep = "none";
    ASSERT_TRUE(store.Append(Sample(), error)) << error;
    ASSERT_TRUE(store.Append(sparse, error)) << error;
    const auto read = store.Read();
    EXPECT_TRUE(read.damaged.empty());
    EXPECT_EQ(read.problem, "");
    ASSERT_EQ(read.records.size(), 2u);
    // Records are compared through their serialized lines, which takes in every field at once.
    EXPECT_EQ(HistoryLine(read.records[0]), HistoryLine(Sample()));
    EXPECT_EQ(HistoryLine(read.records[1]), HistoryLine(sparse));
    // One object per line, nothing else.
    const std::string text = ReadAll(store.file());
    // The file holds exactly the two lines, each ending in a newline, and nothing else.
    EXPECT_EQ(text, HistoryLine(Sample()) + "\n" + HistoryLine(sparse) + "\n");
    const auto parsed = JsonReader::Parse(HistoryLine(sparse));
    ASSERT_TRUE(parsed);
    // An absent library or safekeeping file is written as JSON null, while an unset exit status is
    // left out of the object altogether.
    EXPECT_EQ(parsed->Find("library")->kind, JsonValue::Kind::Null);
    EXPECT_EQ(parsed->Find("safekeeping_file")->kind, JsonValue::Kind::Null);
    EXPECT_EQ(parsed->Find("exit_status"), nullptr);
}

TEST(RunHistory, DamagedLinesAreSkippedAndNamedNeverFatal) {
    HistoryStore store(FreshFolder("damaged"));
    std::string error;
    ASSERT_TRUE(store.Append(Sample(), error)) << error;
    {
        std::ofstream out(store.file(), std::ios::binary | std::ios::app);
        out << "not json\n"
            << "{\"schema\":2,\"started\":\"\",\"ended\":\"\",\"program\":\"\",\"outcome\":\"\",\"last_step\":\"\"}\n"
            << "{\"schema\":1,\"started\":\"x\"}\n"
            << "[1,2]\n"
            << "{\"schema\":1,\"started\":\"x\",\"ended\":\"\",\"program\":\"\",\"outcome\":\"\",\"last_step\":\"\","
               "\"images\":[{\"size\":-1}]}\n"
            << "\n"
            << std::string("\xFF\xFE{}") << "\n";
    }
    // A good line after the damage is still read back, so damage does not stop the reading.
    ASSERT_TRUE(store.Append(Sample("failed"), error)) << error;
    {
        // A line cut short by a crash of the writer's machine.
        std::ofstream out(store.file(), std::ios::binary | std::ios::app);
        // 40 characters with no newline: a torn last line.
        out << HistoryLine(Sample()).substr(0, 40);
    }
    const auto read = store.Read();
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[1].outcome, "failed");
    ASSERT_EQ(read.damaged.size(), 7u);
    EXPECT_EQ(read.damaged[0].rfind("history.jsonl:2: ", 0), 0u) << read.damaged[0];
    EXPECT_EQ(read.damaged[6].rfind("history.jsonl:10: ", 0), 0u) << read.damaged[6];
}

TEST(RunHistory, AnAppendPastTheBoundRotatesToOneOlderFile) {
    HistoryStore store(FreshFolder("rotation"));
    const std::string line = HistoryLine(Sample("0")) + "\n";
    // Every Sample line has the same length because each outcome is one digit, so the bound holds
    // exactly three lines.
    store.maxBytes = line.size() * 3;
    std::string error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.Append(Sample(std::to_string(i)), error)) << error;
    // Three lines reach the bound exactly without rotating: rotation comes only when an append
    // would pass the bound.
    EXPECT_FALSE(std::filesystem::exists(store.rotated())) << "three lines fit the bound";
    ASSERT_TRUE(store.Append(Sample("3"), error)) << error;
    ASSERT_TRUE(std::filesystem::exists(store.rotated()));
    // The rotated file took the first three lines; the current file holds only the fourth.
    EXPECT_EQ(std::filesystem::file_size(store.rotated()), line.size() * 3);
    EXPECT_EQ(std::filesystem::file_size(store.file()), line.size());
    // Records 4 and 5 fill the current file to three lines, and record 6 passes the bound again,
    // replacing the rotated file.
    for (int i = 4; i < 7; ++i) ASSERT_TRUE(store.Append(Sample(std::to_string(i)), error)) << error;
    // The second rotation replaced the older file: records 3..5 there, 6 here; 0..2 are gone.
    const auto read = store.Read();
    // The rotated file is read first, then the current one: 3 + 1 = 4 records, outcomes 3 to 6.
    ASSERT_EQ(read.records.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(read.records[i].outcome, std::to_string(i + 3));
    EXPECT_TRUE(read.damaged.empty());
    EXPECT_LE(std::filesystem::file_size(store.file()), store.maxBytes);
}

TEST(RunHistory, AJournalWhoseRunIsGoneIsFoldedInAsKilledAndALiveOneIsLeft) {
    HistoryStore store(FreshFolder("journals"));
    RunJournal live(store);
    std::string error;
    HistoryRecord running = Sample();
    running.lastStep = "identified";
    // Begin writes this run's journal and Update replaces its last step, so the journal now says
    // "main_image_sent".
    ASSERT_TRUE(live.Begin(running, error)) << error;
    running.lastStep = "main_image_sent";
    ASSERT_TRUE(live.Update(running, error)) << error;
    // What a run killed outright leaves: its journal, and its lock file that nobody holds any more
    // (or none at all).
    HistoryRecord killed = Sample();
    // The killed run's journal keeps its own program and step, so the test can tell that the
    // folded record came from the journal.
    killed.program = "Hr5Cpu_RizedovIdAvez";
    killed.lastStep = "update_mode_requested";
    killed.outcome = "running";
    killed.exitStatus.reset();
    {
        // The journal has a lock file beside it that no one holds, and 2-dead.json is a cut-off
        // journal with no lock at all.
        std::ofstream out(store.folder() / "runs" / "1-dead.json", std::ios::binary);
        out << HistoryLine(killed) << "\n";
        std::ofstream lock(store.folder() / "runs" / "1-dead.lock", std::ios::binary);
        std::ofstream damaged(store.folder() / "runs" / "2-dead.json", std::ios::binary);
        damaged << "{\"schema\":1";
    }
    std::vector<std::string> notes;
    store.FoldKilledRuns(notes);
    // One note for the run folded in as killed, one for the damaged journal.
    EXPECT_EQ(notes.size(), 2u);
    auto read = store.Read();
    ASSERT_EQ(read.records.size(), 1u);
    // Only the outcome is turned into "killed"; the program and last step come from the journal.
    EXPECT_EQ(read.records[0].outcome, "killed");
    EXPECT_EQ(read.records[0].lastStep, "update_mode_requested");
    EXPECT_EQ(read.records[0].program, "Hr5Cpu_RizedovIdAvez");
    // Folding removes the journal and its lock, and also drops the damaged journal.
    EXPECT_FALSE(std::filesystem::exists(store.folder() / "runs" / "1-dead.json"));
    EXPECT_FALSE(std::filesystem::exists(store.folder() / "runs" / "1-dead.lock"));
    EXPECT_FALSE(std::filesystem::exists(store.folder() / "runs" / "2-dead.json"));

    // The live run is still under way: nothing of it is folded, however often one looks.
    notes.clear();
    // This process's RunJournal still holds the live journal's lock, so a second look folds
    // nothing.
    store.FoldKilledRuns(notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(store.Read().records.size(), 1u);
    // End removes the live run's journal, leaving the runs folder empty.
    live.End();
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(store.folder() / "runs")) ++left;
    EXPECT_EQ(left, 0u) << "an ended run leaves no journal";
}

}  // namespace
}  // namespace hr5::state
