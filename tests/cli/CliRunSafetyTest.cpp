// Whatever ends a run leaves the unit's port, the staging folder and the relay areas in order:
// stop signals at each phase, a reader of standard output that goes away, a second run on the
// same port, and the relay-area commands end to end.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "state/RelayAreaStore.h"
#include "tests/cli/CliTestSupport.h"

namespace hr5::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Pattern(std::size_t size, int step, int offset) {
    std::string text(size, '0');
    for (std::size_t i = 0; i < size; ++i) text[i] = "0123456789ABCDEF"[(i * static_cast<std::size_t>(step) + static_cast<std::size_t>(offset)) % 16];
    return text;
}

// A stopped unit with V2 firmware, whose relay areas are saved around an update.
SimConfig OldUnit() {
    SimConfig c;
    c.modelCode = "03";
    c.versionText = "0299";
    c.runMode = false;
    c.rebootTime = 0ms;
    c.lArea = Pattern(4096, 5, 3);
    c.rArea = Pattern(8192, 11, 7);
    return c;
}

std::vector<std::string> UpdateArgs(const std::string& port) {
    return {kVup, "--lib-dir", kSampleLibDir, "update", "--port", port, "--yes"};
}

bool FrameSeen(const SimulatedUnit& unit, const std::string& command, int frame) {
    for (const auto& f : unit.frames()) {
        if (f.command == command && (frame < 0 || f.frame == frame)) return true;
    }
    return false;
}

// Polls until `done` holds; false after a generous guard (a hang, not a slow run).
template <typename F>
bool Eventually(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::vector<fs::path> Entries(const std::string& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    }
    return found;
}

std::string Env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

// The exclusive mode the run may have left on the port (root passes it, so it is asked for).
bool ExclusiveModeSet(const std::string& port) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return true;
    int exclusive = 0;
    const bool set = ::ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0;
    ::close(fd);
    return set;
}

class CliRunSafety : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean() {
        std::error_code ec;
        fs::remove_all(state::RelayAreaFolder(), ec);
    }
};

enum class Phase { AtQuestion, RestartWait, SecondImage };

TEST_F(CliRunSafety, AStopSignalEndsTheRunBetweenExchangesAndLeavesNothingBehind) {
    const struct {
        const char* name;
        Phase phase;
        int signal;
        bool unitChanged;
        bool areasKept;  // still only in their file
    } cases[] = {
        {"at the confirmation question", Phase::AtQuestion, SIGINT, false, false},
        {"in the restart wait", Phase::RestartWait, SIGTERM, true, true},
        {"between blocks of the second image", Phase::SecondImage, SIGHUP, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clean();
        SimulatedUnit unit(OldUnit());
        const std::string port = unit.slavePath();
        std::vector<std::string> argv = UpdateArgs(port);
        if (c.phase == Phase::AtQuestion) argv.pop_back();  // no --yes: it waits for the answer
        // The restart wait lasts 4 s at 0.2; the rest runs at full pace.
        RunningProcess run(argv, {{"HR5CPU_VUP_TIME_SCALE", c.phase == Phase::RestartWait ? "0.2" : "0.01"}});
        switch (c.phase) {
            case Phase::AtQuestion:
                ASSERT_TRUE(Eventually([&] { return FrameSeen(unit, "STRD00", -1); }));
                std::this_thread::sleep_for(200ms);
                break;
            case Phase::RestartWait:
                ASSERT_TRUE(Eventually([&] { return unit.updateComplete(); }));
                break;
            case Phase::SecondImage: {
                ASSERT_TRUE(Eventually([&] { return FrameSeen(unit, "FWEBW", 0); }));
                // Slow replies from here, so that the signal lands while blocks remain.
                SimConfig slow = unit.config();
                slow.dribbleBaud = 1200;
                unit.setConfig(slow);
                ASSERT_TRUE(Eventually([&] { return FrameSeen(unit, "FWEBW", 3); }));
                break;
            }
        }
        run.Signal(c.signal);
        const auto r = run.Wait(60s);
        EXPECT_EQ(r.exitStatus, 6) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("stopped by ") + (c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP")),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Running the update again recovers it") != std::string::npos, c.unitChanged) << r.err;
        if (c.phase == Phase::SecondImage) {
            EXPECT_FALSE(unit.secondImageComplete());
        }
        EXPECT_FALSE(ExclusiveModeSet(port));
        EXPECT_TRUE(Entries(Env("XDG_RUNTIME_DIR"), "hr5cpu-staging-").empty());
        EXPECT_TRUE(Entries(Env("HR5CPU_LOCK_DIR"), "LCK..").empty());
        const auto kept = state::ListRelayAreaFiles();
        ASSERT_EQ(kept.size(), c.areasKept ? 1u : 0u);
        if (c.areasKept) {
            EXPECT_EQ(kept[0].lArea, OldUnit().lArea);
            EXPECT_EQ(kept[0].rArea, OldUnit().rArea);
            EXPECT_NE(r.err.find("hr5cpu-vup relay-areas restore '" + kept[0].file.string() + "'"), std::string::npos)
                << r.err;
        }
    }
}

TEST_F(CliRunSafety, AReaderThatGoesAwayDoesNotStopTheUpdate) {
    SimulatedUnit unit(OldUnit());
    RunningProcess run(UpdateArgs(unit.slavePath()), {{"HR5CPU_VUP_TIME_SCALE", "0.01"}});
    run.CloseOutput();  // as `| head -n 0` would
    const auto r = run.Wait(120s);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(unit.secondImageComplete());
    EXPECT_EQ(unit.relayWrites().lText, OldUnit().lArea);
    EXPECT_TRUE(state::ListRelayAreaFiles().empty());
}

TEST_F(CliRunSafety, ASecondRunDuringTheRestartWaitIsRefusedAndTheHolderNamed) {
    SimulatedUnit unit(OldUnit());
    const std::string port = unit.slavePath();
    RunningProcess first(UpdateArgs(port), {{"HR5CPU_VUP_TIME_SCALE", "0.2"}});
    ASSERT_TRUE(Eventually([&] { return unit.updateComplete(); }));
    const std::size_t framesBefore = unit.frames().size();
    for (const std::string command : {"update", "identify"}) {
        std::vector<std::string> argv = {kVup, "--lib-dir", kSampleLibDir, command, "--port", port};
        if (command == "update") argv.push_back("--yes");
        const auto second = RunProcess(argv, {{"HR5CPU_VUP_TIME_SCALE", "0.01"}});
        EXPECT_EQ(second.exitStatus, 1) << command << second.out << second.err;
        EXPECT_NE(second.err.find("is in use: process "), std::string::npos) << second.err;
        EXPECT_NE(second.err.find("(hr5cpu-vup)"), std::string::npos) << second.err;
    }
    EXPECT_EQ(unit.frames().size(), framesBefore) << "the second runs sent nothing";
    const auto r = first.Wait(120s);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    int headers = 0;
    for (const auto& f : unit.frames()) headers += f.command == "RAW" && f.frame == 0 ? 1 : 0;
    EXPECT_EQ(headers, 1);
}

TEST_F(CliRunSafety, RelayAreasAreSavedListedAndWrittenBackVerified) {
    SimulatedUnit unit(OldUnit());
    const std::string port = unit.slavePath();
    auto relayAreas = [&](std::vector<std::string> args, const std::string& input = "") {
        std::vector<std::string> argv = {kVup, "relay-areas"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, {}, input);
    };
    const auto saved = relayAreas({"save", "--port", port});
    ASSERT_EQ(saved.exitStatus, 0) << saved.out << saved.err;
    const auto files = state::ListRelayAreaFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string file = files[0].file.string();
    EXPECT_NE(saved.out.find("saved: " + file), std::string::npos) << saved.out;
    EXPECT_EQ(files[0].lArea, OldUnit().lArea);
    EXPECT_EQ(files[0].rArea, OldUnit().rArea);
    const auto listed = relayAreas({"list"});
    EXPECT_EQ(listed.out.rfind(file + "\t", 0), 0u) << listed.out;

    // The unit lost its areas (as a failed update would leave it).
    SimConfig lost = unit.config();
    lost.lArea = Pattern(4096, 1, 0);
    lost.rArea = Pattern(8192, 1, 0);
    unit.setConfig(lost);

    // Refused without a change to the unit or the file.
    SimConfig running = lost;
    running.runMode = true;
    const struct {
        const char* name;
        SimConfig config;
        std::string input;
        int status;
    } refusals[] = {
        {"declined", lost, "n\n", 5},
        {"running", running, "y\n", 1},
        {"another model", [&] { SimConfig c = lost; c.modelCode = "04"; return c; }(), "y\n", 1},
    };
    for (const auto& c : refusals) {
        // A unit of the case's own: the run mode is the unit's state from its start.
        SimulatedUnit other(c.config);
        const auto r = relayAreas({"restore", file, "--port", other.slavePath()}, c.input);
        EXPECT_EQ(r.exitStatus, c.status) << c.name << r.out << r.err;
        EXPECT_TRUE(fs::exists(file)) << c.name;
        EXPECT_TRUE(other.relayWrites().lText.empty()) << c.name;
    }

    unit.setConfig(lost);
    const auto restored = relayAreas({"restore", file, "--port", port}, "y\n");
    EXPECT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("version: 2.99"), std::string::npos) << restored.out;
    EXPECT_EQ(unit.relayWrites().lText, OldUnit().lArea);
    EXPECT_EQ(unit.relayWrites().rText, OldUnit().rArea);
    EXPECT_FALSE(fs::exists(file));
}

// The areas an interrupted run kept are what the next run writes back, whatever the unit holds now:
// the oldest file of the unit is taken (the newer ones go with it), never a backup, never a file of
// another model.
TEST_F(CliRunSafety, TheNextRunWritesBackTheAreasAnInterruptedRunKept) {
    const std::string before = Pattern(4096, 5, 3), beforeR = Pattern(8192, 11, 7);  // the file's
    const std::string later = Pattern(4096, 3, 1), laterR = Pattern(8192, 3, 1);     // a newer file's
    const std::string now = Pattern(4096, 1, 0), nowR = Pattern(8192, 1, 0);         // the unit's now
    struct File {
        std::string modelCode;
        bool backup;
        const std::string* l;
        const std::string* r;
    };
    const struct {
        const char* name;
        bool inUpdateMode;
        std::vector<File> files;
        bool taken;                 // the first file's areas go into the unit
        std::size_t filesLeft;
        const char* said;
    } cases[] = {
        {"left in update mode", true, {{"03", false, &before, &beforeR}}, true, 0, "taking the relay areas"},
        {"left with half the areas written back", false, {{"03", false, &before, &beforeR}}, true, 0,
         "taking the relay areas"},
        {"two files: the oldest", false, {{"03", false, &before, &beforeR}, {"03", false, &later, &laterR}}, true, 0,
         "1 newer file(s) of this unit are removed"},
        {"a backup is not taken", false, {{"03", true, &before, &beforeR}}, false, 1, nullptr},
        {"another model's file", false, {{"04", false, &before, &beforeR}}, false, 1,
         "so they are not written into it"},
        {"another model's file, found in update mode", true, {{"04", false, &before, &beforeR}}, false, 1,
         "so they are not written into it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clean();
        SimConfig config = OldUnit();
        config.startInUpdateMode = c.inUpdateMode;
        config.lArea = now;
        config.rArea = nowR;
        SimulatedUnit unit(config);
        const std::string port = unit.slavePath();
        for (const auto& f : c.files) {
            state::RelayAreaRecord record;
            record.port = port;
            record.modelCode = f.modelCode;
            record.version = "0299";
            record.lArea = *f.l;
            record.rArea = *f.r;
            record.backup = f.backup;
            std::string error;
            ASSERT_TRUE(state::SaveRelayAreaFile(record, error)) << error;
        }
        const auto r = RunProcess(UpdateArgs(port), {{"HR5CPU_VUP_TIME_SCALE", "0.01"}});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(unit.versionText(), "0460");
        const auto areas = unit.relayAreas();
        EXPECT_EQ(areas.first, c.taken ? before : now);
        EXPECT_EQ(areas.second, c.taken ? beforeR : nowR);
        // Areas never read from a unit found in update mode are not written into it.
        EXPECT_EQ(unit.relayWrites().lText.empty(), c.inUpdateMode && !c.taken);
        EXPECT_EQ(FrameSeen(unit, "RCCL", -1), !c.taken && !c.inUpdateMode) << "the unit's own areas are read";
        if (c.said) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        EXPECT_EQ(state::ListRelayAreaFiles().size(), c.filesLeft);
    }
}

}  // namespace
}  // namespace hr5::test
