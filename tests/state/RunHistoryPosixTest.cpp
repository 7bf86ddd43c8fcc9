// The history's files on Linux: two processes appending at once tear no line, the files admit the
// user alone, a link planted at the path is refused, and a run killed by SIGKILL is found by the
// lock it no longer holds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "state/RunHistory.h"

namespace hr5::state {
namespace {

// Places each test's folder beside the default state folder and removes anything an earlier run
// left there, so every test starts from an empty history.
std::filesystem::path FreshFolder(const char* name) {
    const auto folder = DefaultStateFolder().parent_path() / name;
    std::filesystem::remove_all(folder);
    return folder;
}

// The outcome carries the index, so a reader can check each writer's order; the 3000-character
// model makes every line long, so two writers interleaving inside one write would show as a
// damaged line.
HistoryRecord Filler(const std::string& program, int index) {
    HistoryRecord r;
    r.started = r.ended = "2026-01-01T00:00:00Z";
    r.program = program;
    r.outcome = std::to_string(index);
    r.lastStep = "none";
    r.model = std::string(3000, program[0]);  // long lines, each written in one piece
    return r;
}

TEST(RunHistoryPosix, TwoProcessesAppendingAtOnceTearNoLine) {
    const auto folder = FreshFolder("concurrent");
    constexpr int kEach = 200;
    std::vector<pid_t> children;
    // Each program name forks its own child, so the two children append to the same folder at the
    // same time.
    for (const char* program : {"a", "b"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HistoryStore store(folder);
            // 400 lines of about 3 KB each come to roughly 1.2 MB, far below 64 MiB, so no
            // rotation moves lines while the children write.
            store.maxBytes = 64ull * 1024 * 1024;
            std::string error;
            for (int i = 0; i < kEach; ++i) {
                // _exit leaves the child without running the test framework's exit handlers; the
                // parent sees status 1 and fails the test.
                if (!store.Append(Filler(program, i), error)) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto read = HistoryStore(folder).Read();
    EXPECT_TRUE(read.damaged.empty()) << read.damaged.front();
    // 2 × 200 = 400 records: no line was lost.
    ASSERT_EQ(read.records.size(), 2u * kEach);
    // Each writer's lines in its own order.
    int next[2] = {0, 0};
    // The writers may interleave with each other, but each one's own outcomes must come back as 0,
    // 1, 2 … 199.
    for (const auto& r : read.records) {
        const int k = r.program == "a" ? 0 : 1;
        EXPECT_EQ(r.outcome, std::to_string(next[k]++));
    }
}

TEST(RunHistoryPosix, FilesAreTheUsersAloneAndALinkAtThePathIsRefused) {
    const auto folder = FreshFolder("modes");
    HistoryStore store(folder);
    std::string error;
    ASSERT_TRUE(store.Append(Filler("a", 0), error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(store.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in place of the history: refused, and its target left untouched.
    const auto target = folder.parent_path() / "modes-target";
    { std::ofstream(target) << "keep\n"; }
    // The real history file is replaced by a link to a file outside the folder.
    std::filesystem::remove(store.file());
    std::filesystem::create_symlink(target, store.file());
    // Append must refuse to write through the link, and its error must say why.
    EXPECT_FALSE(store.Append(Filler("a", 1), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    std::ifstream in(target);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep");
    // Reading names it and goes on.
    EXPECT_NE(store.Read().problem, "");
}

TEST(RunHistoryPosix, ARunKilledBySigkillIsFoldedInWithItsLastStep) {
    const auto folder = FreshFolder("killed");
    // The parent reads this pipe until the child has written its journal, so it only kills a run
    // that has recorded its step.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HistoryStore store(folder);
        RunJournal journal(store);
        HistoryRecord r = Filler("c", 0);
        r.lastStep = "identified";
        std::string error;
        if (!journal.Begin(r, error)) ::_exit(1);
        r.lastStep = "main_image_sent";
        if (!journal.Update(r, error)) ::_exit(1);
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    HistoryStore store(folder);
    std::vector<std::string> notes;
    // The child is paused but alive and still holds its journal's lock, so nothing may be folded
    // yet.
    store.FoldKilledRuns(notes);
    EXPECT_TRUE(notes.empty()) << "the run still lives";
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Once the child is reaped, its lock is gone, and the journal is folded into the history as
    // "killed" with the last step it recorded.
    store.FoldKilledRuns(notes);
    ASSERT_EQ(notes.size(), 1u);
    const auto read = store.Read();
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].outcome, "killed");
    EXPECT_EQ(read.records[0].lastStep, "main_image_sent");
}

}  // namespace
}  // namespace hr5::state
