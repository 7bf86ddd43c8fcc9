// Crash-safe reruns. A whole update of a simulated unit is interrupted after each of its frames in
// turn - the companion killed with SIGKILL while the unit holds its reply to frame k, or the line
// hung up when frame k arrives and the unit plugged back in on a new port - and `update --yes` is run
// again against the same unit, whose state survived as a real unit's would. The second run must leave
// the unit at the target version with both images byte-exact and its relay areas as they were before
// the first run, and nothing behind: no staging folder, no port lock, no relay-area file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "link/posix/RegisteredPorts.h"
#include "sim/SimulatedUnit.h"
#include "state/PortLock.h"
#include "state/RelayAreaStore.h"
#include "tests/cli/Process.h"

namespace hr5::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kDescription[] = "ZEL PLC CPU Unit (simulated)";
constexpr char kPlace[] = "usb-3-1.4";
// The restart wait of 20 s takes 20 ms; every exchange keeps the system's own time-outs.
const std::map<std::string, std::string> kFastTimers{{"HR5CPU_VUP_TIME_SCALE", "0.001"}};

std::string Pattern(std::size_t size, std::size_t step, std::size_t offset) {
    std::string text(size, '0');
    for (std::size_t i = 0; i < size; ++i) text[i] = "0123456789ABCDEF"[(i * step + offset) % 16];
    return text;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct UnitCase {
    const char* name;
    SimConfig config;
};

// A unit with V4 firmware in run mode (stopped by the run, a second image) and a stopped one with V2
// firmware (relay areas saved around the update, a second image too).
std::vector<UnitCase> Units() {
    SimConfig v4;
    v4.modelCode = "03";
    v4.versionText = "0450";
    v4.runMode = true;
    v4.rebootTime = 0ms;
    v4.rawIdleReset = 50ms;
    v4.updateFromV2ClearsRelayAreas = true;
    SimConfig v2 = v4;
    v2.versionText = "0299";
    v2.runMode = false;
    v2.lArea = Pattern(4096, 5, 3);
    v2.rArea = Pattern(8192, 11, 7);
    return {{"V4 unit, second image", v4}, {"V2 unit, relay areas", v2}};
}

enum class Interruption { Kill, HangUp };

// A unit of the test process, registered at a fixed place and registered again wherever it comes back.
class PluggedUnit {
public:
    explicit PluggedUnit(const SimConfig& config) : unit(config) {
        RegisterPort(unit.slavePath(), kDescription, kPlace);
        unit.setPortMovedHandler([](const std::string& path) { RegisterPort(path, kDescription, kPlace); });
    }
    ~PluggedUnit() { UnregisterPort(); }
    SimulatedUnit unit;
};

std::vector<std::string> UpdateArgs() { return {HR5_VUP_PROGRAM, "--lib-dir", HR5_RECOVERY_LIB_DIR, "update", "--yes"}; }

std::string FrameName(const SimFrame& f) { return f.command + " " + std::to_string(f.frame); }

bool Seen(const std::vector<SimFrame>& frames, const std::string& command) {
    for (const auto& f : frames) {
        if (f.command == command) return true;
    }
    return false;
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

struct Row {
    std::string unit;
    std::string k;
    std::string frame;
    std::string left;    // the unit and the state folder after the first run
    std::string rerun;   // what the second run did
    std::vector<std::string> problems;
};

// A point of a whole update. The update-mode request has a random length (98 to 253 frames, by the
// tool's random characters), so the points after its first two frames count from its last frame:
// `fromRequestEnd` 0 is that last frame, 1 the next one, and so on.
struct Point {
    std::size_t k = 0;  // 1-based over every frame and raw piece, before the request's end
    std::optional<std::size_t> fromRequestEnd;
    std::string frame;
};

std::vector<Point> PointsOf(const std::vector<SimFrame>& frames) {
    std::vector<Point> points;
    std::size_t requestEnd = 0;  // index of the request's last frame
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].command == "FWUD") requestEnd = i;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const bool request = frames[i].command == "FWUD";
        if (i < requestEnd && (!request || frames[i].frame <= 1)) {
            points.push_back({i + 1, std::nullopt, FrameName(frames[i])});
        } else if (i >= requestEnd) {
            points.push_back({0, i - requestEnd, i == requestEnd ? "FWUD last" : FrameName(frames[i])});
        }
    }
    return points;
}

class RecoveryMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        Clean();
        imageV4_ = ReadFile(fs::path(HR5_RECOVERY_IMAGE_DIR) / "Hr5ImageV4.dat");
        second_ = ReadFile(fs::path(HR5_RECOVERY_IMAGE_DIR) / "Hr5SecondImage.dat");
        ASSERT_FALSE(imageV4_.empty());
        ASSERT_FALSE(second_.empty());
    }
    void TearDown() override { Clean(); }
    static void Clean() {
        std::error_code ec;
        fs::remove_all(state::RelayAreaFolder(), ec);
    }

    // The frames of one whole update of this unit.
    std::vector<SimFrame> WholeRun(const SimConfig& config) {
        PluggedUnit plugged(config);
        const auto r = RunProcess(UpdateArgs(), kFastTimers, "", 60s);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_TRUE(plugged.unit.violations().empty()) << Join(plugged.unit.violations());
        Clean();
        return plugged.unit.frames();
    }

    Row RunPoint(const UnitCase& u, Interruption how, const Point& point) {
        Row row{u.name, point.fromRequestEnd ? "N+" + std::to_string(*point.fromRequestEnd) : std::to_string(point.k),
                point.frame, {}, {}, {}};
        auto problem = [&](const std::string& p) { row.problems.push_back(p); };
        SimConfig config = u.config;
        const auto interruptAt = [&](std::size_t k) {
            (how == Interruption::Kill ? config.holdReplyTo : config.unplugAt) = k;
        };
        interruptAt(point.k);
        if (point.fromRequestEnd) config.holdReplyTo = requestStart_;  // until the request's length is known
        PluggedUnit plugged(config);
        SimulatedUnit& unit = plugged.unit;

        // The first run, interrupted at its point.
        RunningProcess run(UpdateArgs(), kFastTimers);
        std::size_t k = point.k;
        if (point.fromRequestEnd) {
            if (!unit.WaitForFrames(requestStart_, 60s)) problem("the update-mode request never came");
            // Frames 00 to N: the last one is N frames after the first.
            k = requestStart_ + static_cast<std::size_t>(unit.fwudExpectedN()) + *point.fromRequestEnd;
            config.holdReplyTo = 0;
            interruptAt(k);
            unit.setConfig(config);
            unit.ReleaseHeldReply();
        }
        ProcessResult first;
        if (how == Interruption::Kill) {
            if (!unit.WaitForFrames(k, 60s)) problem("frame " + std::to_string(k) + " never came");
            run.Signal(SIGKILL);
            first = run.Wait(60s);  // reaped: its pid is gone, as after a crash
            unit.EndExclusiveUse();
            unit.ReleaseHeldReply();
        } else {
            first = run.Wait(60s);
        }
        if (!unit.WaitForIdle(10s)) problem("the unit stayed busy");
        const auto kept = state::ListRelayAreaFiles();
        std::vector<std::string> left;
        left.push_back(how == Interruption::Kill ? "killed" : "exit " + std::to_string(first.exitStatus));
        left.push_back(unit.inUpdateMode() ? "update mode" : "version " + unit.versionText());
        if (!unit.runMode() && !unit.inUpdateMode() && u.config.runMode) left.push_back("stopped");
        if (unit.relayAreas() != std::pair(u.config.lArea, u.config.rArea) && !u.config.lArea.empty()) {
            left.push_back("areas changed");
        }
        if (!kept.empty()) left.push_back("areas file");
        row.left = Join(left);

        // The second run against the same unit.
        SimConfig again = u.config;
        again.lArea.clear();  // the unit keeps what it holds now
        again.rArea.clear();
        unit.setConfig(again);
        unit.clearRecords();
        const auto second = RunProcess(UpdateArgs(), kFastTimers, "", 60s);
        const auto frames = unit.frames();
        const bool fromFile = second.err.find("taking the relay areas an earlier run kept") != std::string::npos;
        // The unit may hold blank or half-written areas now: only the file knows them.
        if (!kept.empty() && (!fromFile || Seen(frames, "RCCL"))) problem("the areas were not taken from their file");
        std::vector<std::string> did;
        if (!frames.empty() && left[1] == "update mode") did.push_back("found it in update mode");
        if (fromFile) did.push_back("areas from the file");
        if (Seen(frames, "RCCL")) did.push_back("areas read");
        if (Seen(frames, "MODSP")) did.push_back("stop");
        if (Seen(frames, "FWUD")) did.push_back("update mode");
        if (Seen(frames, "RAW")) did.push_back("main image");
        if (Seen(frames, "WCCL")) did.push_back("areas written");
        if (Seen(frames, "FWEBW")) did.push_back("second image");
        row.rerun = Join(did) + " (exit " + std::to_string(second.exitStatus) + ")";

        if (second.exitStatus != 0) {
            problem("second run: exit " + std::to_string(second.exitStatus) + ": " + second.out + second.err);
        }
        if (unit.versionText() != "0460") problem("version " + unit.versionText());
        const std::string main = unit.mainImage();
        if (main.size() < imageV4_.size() || main.compare(0, imageV4_.size(), imageV4_) != 0) {
            problem("main image differs");
        }
        if (unit.secondImage() != second_) problem("second image differs");
        if (!u.config.lArea.empty() && unit.relayAreas() != std::pair(u.config.lArea, u.config.rArea)) {
            problem("relay areas differ from those before the first run");
        }
        // What the first run's interruption left the unit complaining about is not the second run's.
        for (const auto& v : unit.violations()) {
            if (v.rfind("a multi-frame exchange was left unfinished", 0) != 0) problem("unit: " + v);
        }
        for (const auto& name : Entries(std::getenv("XDG_RUNTIME_DIR"))) {
            if (name != "hr5cpu" && name != "state" && name != "lock") problem("left in the runtime folder: " + name);
        }
        for (const auto& name : Entries(state::PortLockFolder())) problem("left in the lock folder: " + name);
        for (const auto& name : Entries(state::RelayAreaFolder())) problem("left in the state folder: " + name);
        Clean();
        return row;
    }

    std::vector<Row> Matrix(Interruption how) {
        std::vector<Row> rows;
        for (const auto& u : Units()) {
            const auto frames = WholeRun(u.config);
            requestStart_ = 0;
            for (std::size_t i = 0; i < frames.size() && requestStart_ == 0; ++i) {
                if (frames[i].command == "FWUD") requestStart_ = i + 1;
            }
            EXPECT_GT(requestStart_, 0u) << u.name;
            for (const Point& point : PointsOf(frames)) {
                Row row = RunPoint(u, how, point);
                EXPECT_TRUE(row.problems.empty())
                    << u.name << ", frame " << row.k << " (" << row.frame << "): " << Join(row.problems);
                rows.push_back(std::move(row));
            }
        }
        return rows;
    }

    std::size_t requestStart_ = 0;  // k of the update-mode request's first frame
    std::string imageV4_;
    std::string second_;
};

void WriteDoc(const char* file, const std::string& title, const std::string& intro, const std::vector<Row>& rows) {
    const char* write = std::getenv("HR5_WRITE_DOCS");
    if (write == nullptr || std::string(write) != "1") return;
    std::ostringstream doc;
    doc << "# " << title << "\n\n"
        << "Generated by `tests/recovery/RecoveryMatrixTest.cpp` (run `test_recovery` with `HR5_WRITE_DOCS=1`).\n"
        << intro
        << "k counts every frame and raw piece the unit received (RAW 0 is the main image's header, RAW 1.. its\n"
           "blocks). The update-mode request (FWUD) has a random length of 98 to 253 frames, so only its first\n"
           "two frames are points of their own, and the points after it count from its last frame: N+0 is that\n"
           "frame, N+1 the next. The units run the small images of the test library (two raw blocks, two\n"
           "second-image data frames); the one with V2 firmware comes out of the main image with blank relay\n"
           "areas, which only the relay-area file can give back.\n"
        << "Every row's second run is `hr5cpu-vup update --yes` against the same unit; it passes when the unit\n"
           "ends at 4.60 with the main image and the second image byte for byte, the relay areas as they were\n"
           "before the first run, and nothing left in the runtime, lock or relay-area folders.\n\n"
           "| Unit | k | Frame k | Left by the first run | The second run | Pass |\n|---|---|---|---|---|---|\n";
    for (const auto& r : rows) {
        doc << "| " << r.unit << " | " << r.k << " | " << r.frame << " | " << r.left << " | " << r.rerun << " | "
            << (r.problems.empty() ? "yes" : "NO: " + Join(r.problems)) << " |\n";
    }
    std::ofstream(std::string(HR5_SOURCE_DIR "/docs/") + file) << doc.str();
}

TEST_F(RecoveryMatrix, AKilledRunIsFinishedByTheNextAtEveryFrame) {
    const auto rows = Matrix(Interruption::Kill);
    WriteDoc("kill-matrix.md", "Kill matrix",
             "At each point of a whole update, the unit holds its reply to frame k while the companion\n"
             "(`update --yes`, a child process) is killed with SIGKILL, then sends it to nobody.\n",
             rows);
}

TEST_F(RecoveryMatrix, ALineHungUpIsFinishedByTheNextRunAtEveryFrame) {
    const auto rows = Matrix(Interruption::HangUp);
    WriteDoc("hang-up-matrix.md", "Hang-up matrix",
             "At each point of a whole update, the unit hangs up the line when frame k arrives, without\n"
             "answering it, and comes back at once on a new port at the same place (a cable pulled and put\n"
             "back); the first run ends as it will.\n",
             rows);
}

}  // namespace
}  // namespace hr5::test
