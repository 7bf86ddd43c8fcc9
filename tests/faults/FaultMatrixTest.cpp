// The fault matrix: a whole update against the simulated unit over a pseudo-terminal, with one fault
// at a chosen point of the road. Every row must end with the box the page logic gives for it, the
// port closed, no staged file left, no exchange waiting past its time-out, and the unit's relay
// areas, once read, either written back byte for byte or still in their file byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "state/RelayAreaStore.h"
#include "tests/wizard/WizardHarness.h"
#include "update/Staging.h"

namespace hr5::wizard::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Kind { NoReply, Dribbled, WrongCheck, ErrorReply, Rejected, HungUp };
enum class Phase { Connect, Verup };  // when the fault is put in place
enum class Unit { Old, New };        // V2 firmware (relay areas saved) or V4 firmware

const char* KindName(Kind k) {
    switch (k) {
        case Kind::NoReply: return "no reply";
        case Kind::Dribbled: return "dribbled reply (9600 baud)";
        case Kind::WrongCheck: return "wrong check code";
        case Kind::ErrorReply: return "error reply";
        case Kind::Rejected: return "rejected acknowledgement";
        case Kind::HungUp: return "line hung up";
    }
    return "?";
}

struct Row {
    std::string point;
    Kind kind;
    Unit unit;
    Phase phase;
    SimFault at;                  // the frame the fault hits (command, frame, count)
    std::vector<int> expected;    // the boxes in order
    std::function<void(SimConfig&)> special = {};  // instead of the kind's own fault
};

// Boxes: 20018 confirmation, 20006 Q1, 20011 F3 success, 25007 connect failed (C6/C16),
// 25011 V3 no answer, 25013 V2/V4/V5/V6 update failed, 25019 F1 relay restore failed.
const std::vector<int> kIdentifyFailed{25007};
const std::vector<int> kPrepareFailed{20018, 25007};
const std::vector<int> kUpdateFailed{20018, 20006, 25013};
const std::vector<int> kNoAnswer{20018, 20006, 25011};
const std::vector<int> kRestoreFailed{20018, 20006, 25019};
const std::vector<int> kRestoreFailedThenUpdateFailed{20018, 20006, 25019, 25013};
const std::vector<int> kSuccess{20018, 20006, 20011};

SimConfig UnitConfig(Unit unit) {
    SimConfig c;
    c.modelCode = "03";  // a model with a second image
    c.versionText = unit == Unit::Old ? "0299" : "0450";
    c.extCode = "01";
    c.runMode = false;
    c.rebootTime = 0ms;
    if (unit == Unit::Old) {
        c.lArea.resize(4096);
        c.rArea.resize(8192);
        for (std::size_t i = 0; i < c.lArea.size(); ++i) c.lArea[i] = "0123456789ABCDEF"[(i * 5 + 3) % 16];
        for (std::size_t i = 0; i < c.rArea.size(); ++i) c.rArea[i] = "0123456789ABCDEF"[(i * 11 + 7) % 16];
    }
    return c;
}

void ApplyFault(const Row& row, SimConfig& c) {
    if (row.special) {
        row.special(c);
        return;
    }
    switch (row.kind) {
        case Kind::NoReply: c.noReply = row.at; break;
        case Kind::WrongCheck: c.wrongCheck = row.at; break;
        case Kind::ErrorReply: c.errorReply = row.at; break;
        case Kind::HungUp: c.hangUp = row.at; break;
        case Kind::Dribbled: c.dribbleBaud = 9600; break;
        case Kind::Rejected:
            if (row.at.command == "RAW" && row.at.frame == 0) c.errorReply = row.at;  // the header's ack
            if (row.at.command == "RAW" && row.at.frame > 0) c.rejectRawBlock = row.at.frame - 1;
            if (row.at.command == "FWEBW") c.rejectToken = true;
            break;
    }
}

// A real line dribbles only where the row says: the unit goes back to full speed once the
// target frame has been answered, so the matrix stays short.
class DribbleUntil {
public:
    DribbleUntil(SimulatedUnit& unit, SimFault target)
        : thread_([this, &unit, target] {
              std::size_t seen = 0;
              while (!stop_) {
                  if (!unit.WaitForFrames(seen + 1, 20ms)) continue;
                  const auto frames = unit.frames();
                  seen = frames.size();
                  for (const auto& f : frames) {
                      if (f.command == target.command && (target.frame < 0 || f.frame == target.frame)) {
                          SimConfig c = unit.config();
                          c.dribbleBaud = 0;
                          unit.setConfig(c);
                          return;
                      }
                  }
              }
          }) {}
    ~DribbleUntil() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Descriptors of this process open on the unit's port.
int DescriptorsOn(const std::string& path) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == path && !linkError) ++n;
    }
    return n;
}

std::string Join(const std::vector<int>& ids) {
    std::string text;
    for (int id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

struct Outcome {
    std::vector<int> boxes;
    std::vector<std::string> problems;  // every broken promise, in words
};

// Waits within the link's own time-outs: the first byte within replyWaitLimit + replyRound, the
// rest of a text reply within the same again, plus scheduling slack.
milliseconds ExchangeBound(const UnitLink& link) {
    return 2 * (link.replyWaitLimit + link.replyRound) + 400ms;
}

Outcome RunRow(const Row& row) {
    Outcome out;
    StagingArea::Remove();
    SimConfig unitConfig = UnitConfig(row.unit);
    if (row.phase == Phase::Connect) ApplyFault(row, unitConfig);
    WizardHarness h(unitConfig);
    h.ui.answers[25011] = {IDCANCEL};
    UnitLink& link = h.wizard->link;
    const bool dribbled = row.kind == Kind::Dribbled;
    if (dribbled) {
        // The system's own time-outs: a 2 KiB relay piece needs 2.3 s at 9600 baud.
        link.replyRound = 500ms;
        link.replyWaitLimit = 5000ms;
        link.interByteGap = 500ms;
    } else {
        link.replyRound = 20ms;
        link.replyWaitLimit = 200ms;
        link.interByteGap = 200ms;
    }
    link.openAttempts = 2;

    const std::string port = h.unit->slavePath();
    const int keepers = DescriptorsOn(port);  // the simulated unit's own hold on its port
    Clock::time_point sent{};
    milliseconds longestWait{0};
    link.trace = [&](const char* direction, std::string_view, ResultCode) {
        const auto now = Clock::now();
        if (std::string_view(direction) == "send") {
            sent = now;
        } else {
            longestWait = std::max(longestWait, std::chrono::duration_cast<milliseconds>(now - sent));
        }
    };

    std::string stagedPath;
    bool reachedRestore = false;
    const auto runUntilIdle = [&] {
        for (int ticks = 0; ticks < 400 && h.TickOnce(); ++ticks) {
            const std::string path = StagingArea::FilePath();
            if (!path.empty()) stagedPath = path;
            // Bar 100 before any second image: a status attempt succeeded and the restore ran.
            for (int p : h.ui.progressHistory) reachedRestore = reachedRestore || p == 100;
        }
    };

    const auto start = Clock::now();
    h.ToConnectPage();
    {
        std::unique_ptr<DribbleUntil> dribble;
        if (dribbled && row.phase == Phase::Connect) dribble = std::make_unique<DribbleUntil>(*h.unit, row.at);
        h.ConnectWithRoute(1);
        runUntilIdle();
    }
    const bool relaysSaved = h.wizard->relaysSaved == 1;
    if (relaysSaved && h.wizard->relayAreaFile.empty()) out.problems.push_back("no relay-area file after the save");
    if (!h.wizard->ended() && h.wizard->currentPage() == PAGE_VERUP) {
        std::unique_ptr<DribbleUntil> dribble;
        if (row.phase == Phase::Verup) {
            SimConfig c = h.unit->config();
            ApplyFault(row, c);
            h.unit->setConfig(c);
            if (dribbled) dribble = std::make_unique<DribbleUntil>(*h.unit, row.at);
        }
        h.wizard->OnCommand(kFrameWindow, ID_NEXT);
        runUntilIdle();
    }
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

    out.boxes = h.ui.BoxTexts();
    if (out.boxes != row.expected) out.problems.push_back("boxes " + Join(out.boxes));

    // The fault really met its frame.
    if (!row.at.command.empty()) {
        bool met = false;
        for (const auto& f : h.unit->frames()) {
            met = met || (f.command == row.at.command && (row.at.frame < 0 || f.frame == row.at.frame));
        }
        if (!met) out.problems.push_back("the fault's frame never came");
    }

    if (link.IsOpen()) out.problems.push_back("port left open");
    const int hungUp = row.kind == Kind::HungUp ? keepers : 0;
    if (DescriptorsOn(port) > keepers - hungUp) out.problems.push_back("a descriptor on the port left open");

    if (!StagingArea::FilePath().empty()) out.problems.push_back("staging file still listed");
    if (!stagedPath.empty()) {
        const std::filesystem::path staged(stagedPath);
        if (std::filesystem::exists(staged)) out.problems.push_back("staging file left on disk");
        if (std::filesystem::exists(staged.parent_path())) out.problems.push_back("staging folder left on disk");
    }

    const milliseconds bound = ExchangeBound(link);
    if (longestWait > bound) {
        out.problems.push_back("an exchange waited " + std::to_string(longestWait.count()) + " ms");
    }
    // At most a dozen exchanges can run into their time-out in one row (the status attempts of V3).
    const milliseconds runBound = 12 * bound + (dribbled ? 20000ms : 5000ms);
    if (elapsed > runBound) out.problems.push_back("the run took " + std::to_string(elapsed.count()) + " ms");

    // The unit's data: a saved area is written back whole whenever the run reaches the restore,
    // or its loss is reported by F1.
    const auto writes = h.unit->relayWrites();
    const bool whole = writes.lComplete && writes.rComplete && writes.lText == unitConfig.lArea &&
                       writes.rText == unitConfig.rArea;
    const std::string keptFile = h.wizard->relayAreaFile;
    if (relaysSaved) {
        std::string error;
        const auto kept = keptFile.empty() ? std::nullopt : state::LoadRelayAreaFile(keptFile, error);
        const bool safe = kept && kept->lArea == unitConfig.lArea && kept->rArea == unitConfig.rArea;
        if (!whole && !safe) out.problems.push_back("relay areas neither written back nor kept in their file");
        // Only an acknowledged write lets the file go; a last acknowledgement lost keeps it.
        const bool acknowledged = std::find(out.boxes.begin(), out.boxes.end(), 25019) == out.boxes.end();
        if (whole && acknowledged && !keptFile.empty()) {
            out.problems.push_back("relay-area file left after the areas went back");
        }
    }
    state::RemoveRelayAreaFile(keptFile);
    if (relaysSaved && reachedRestore) {
        const bool reported = std::find(out.boxes.begin(), out.boxes.end(), 25019) != out.boxes.end();
        if (!whole && !reported) out.problems.push_back("relay areas lost without F1");
        if (writes.lText.empty() && writes.rText.empty() && row.kind != Kind::HungUp) {
            out.problems.push_back("relay areas never written back");
        }
    }

    // A reply that merely arrives slowly is no fault at all: the unit must not have seen a
    // single frame it had to reject.
    if (dribbled && !h.unit->violations().empty()) out.problems.push_back("unit saw " + h.unit->violations().front());
    return out;
}

std::vector<Row> Matrix() {
    std::vector<Row> rows;
    const auto add = [&](std::string point, Kind kind, Unit unit, Phase phase, SimFault at,
                         std::vector<int> expected) {
        rows.push_back({std::move(point), kind, unit, phase, std::move(at), std::move(expected)});
    };
    const Kind textKinds[] = {Kind::NoReply, Kind::Dribbled, Kind::WrongCheck, Kind::ErrorReply, Kind::HungUp};
    const auto textRows = [&](const std::string& point, Unit unit, Phase phase, SimFault at,
                              const std::vector<int>& failed) {
        for (Kind k : textKinds) add(point, k, unit, phase, at, k == Kind::Dribbled ? kSuccess : failed);
    };

    // The connect sequence: identification, relay save, update-mode request.
    textRows("status request", Unit::Old, Phase::Connect, {"RT", 0, -1}, kIdentifyFailed);
    textRows("STRD 00", Unit::Old, Phase::Connect, {"STRD00", 0, -1}, kIdentifyFailed);
    textRows("relay read piece 0 (L)", Unit::Old, Phase::Connect, {"RCCL", 0, -1}, kPrepareFailed);
    for (Kind k : {Kind::NoReply, Kind::WrongCheck, Kind::ErrorReply, Kind::HungUp}) {
        add("relay read piece 7 (last of R)", k, Unit::Old, Phase::Connect, {"RCCR", 4, -1}, kPrepareFailed);
    }
    textRows("FWUD frame 00", Unit::New, Phase::Connect, {"FWUD", 0, -1}, kPrepareFailed);
    textRows("FWUD frame 01", Unit::New, Phase::Connect, {"FWUD", 1, -1}, kPrepareFailed);

    // The main image: header, first block, last block.
    for (Kind k : {Kind::NoReply, Kind::Rejected, Kind::HungUp}) {
        add("raw header", k, Unit::Old, Phase::Verup, {"RAW", 0, -1}, kUpdateFailed);
    }
    for (Kind k : {Kind::NoReply, Kind::Dribbled, Kind::Rejected, Kind::HungUp}) {
        add("raw block 0", k, Unit::Old, Phase::Verup, {"RAW", 1, -1}, k == Kind::Dribbled ? kSuccess : kUpdateFailed);
    }
    for (Kind k : {Kind::NoReply, Kind::Rejected}) {
        add("raw block 1 (last)", k, Unit::Old, Phase::Verup, {"RAW", 2, -1}, kUpdateFailed);
    }

    // The reboot and the status attempts after it.
    rows.push_back({"reboot never ends", Kind::NoReply, Unit::Old, Phase::Verup, {}, kNoAnswer,
                    [](SimConfig& c) { c.silentAfterUpdate = true; }});
    rows.push_back({"reboot takes 0.6 s", Kind::NoReply, Unit::Old, Phase::Verup, {}, kSuccess,
                    [](SimConfig& c) { c.rebootTime = 600ms; }});
    for (Kind k : {Kind::NoReply, Kind::Dribbled, Kind::WrongCheck, Kind::ErrorReply}) {
        add("STRD 00 status attempt (once)", k, Unit::Old, Phase::Verup, {"STRD00", 0, 1}, kSuccess);
    }
    add("STRD 00 status attempt", Kind::HungUp, Unit::Old, Phase::Verup, {"STRD00", 0, -1}, kNoAnswer);

    // The restore: a failure never stops the run but is reported at its end.
    for (const SimFault& at : {SimFault{"WCCL", 0, -1}, SimFault{"WCCL", 2, -1}, SimFault{"WCCR", 4, -1}}) {
        const std::string point = "relay write " + std::string(at.command == "WCCL" ? "L" : "R") + " frame " +
                                  std::to_string(at.frame) + (at.frame > 0 ? " (last)" : "");
        for (Kind k : textKinds) {
            // A hung-up line also stops the second image, which then fails in its turn.
            const auto& expected = k == Kind::Dribbled ? kSuccess
                                   : k == Kind::HungUp ? kRestoreFailedThenUpdateFailed
                                                       : kRestoreFailed;
            add(point, k, Unit::Old, Phase::Verup, at, expected);
        }
    }

    // A failed restore followed by a failed version check: both are reported.
    rows.push_back({"relay write L frame 0, then the version check", Kind::ErrorReply, Unit::Old, Phase::Verup,
                    {"WCCL", 0, -1}, kRestoreFailedThenUpdateFailed, [](SimConfig& c) {
                        c.errorReply = SimFault{"WCCL", 0, -1};
                        c.wrongVersionAfterUpdate = true;
                    }});

    // The second image: handshake frames, first and last data block.
    textRows("FWEBW frame 00", Unit::Old, Phase::Verup, {"FWEBW", 0, -1}, kUpdateFailed);
    textRows("FWEBW frame 01", Unit::Old, Phase::Verup, {"FWEBW", 1, -1}, kUpdateFailed);
    textRows("FWEBW frame 02 (token)", Unit::Old, Phase::Verup, {"FWEBW", 2, -1}, kUpdateFailed);
    add("FWEBW frame 02 (token)", Kind::Rejected, Unit::Old, Phase::Verup, {"FWEBW", 2, -1}, kUpdateFailed);
    textRows("data block 1", Unit::Old, Phase::Verup, {"FWEBW", 3, -1}, kUpdateFailed);
    textRows("data block 3 (last)", Unit::Old, Phase::Verup, {"FWEBW", 5, -1}, kUpdateFailed);
    return rows;
}

std::string MarkdownTable(const std::vector<Row>& rows, const std::vector<Outcome>& outcomes) {
    std::ostringstream md;
    md << "# Fault matrix\n\n"
          "Generated by `tests/faults/FaultMatrixTest.cpp` (run `test_faults` with `HR5_WRITE_DOCS=1`).\n"
          "Each row is a whole update of a simulated unit (model 03, firmware 2.99 with relay areas saved,\n"
          "or 4.50 for the FWUD rows) over a pseudo-terminal, with one fault at one point. Besides the\n"
          "boxes, every row checks that the port is closed afterwards, that no staging file or folder is\n"
          "left, that no exchange waits past its time-out, and that saved relay areas are written back\n"
          "byte for byte (their file then removed) or else still in their file byte for byte, a failed\n"
          "restore reported by 25019 (F1).\n\n"
          "Boxes: 20018 confirmation, 20006 Q1, 20011 F3 success, 25007 connect failed (C6/C16),\n"
          "25011 V3 unit does not answer (Cancel chosen), 25013 V2/V4/V5/V6 update failed, 25019 F1 relay\n"
          "restore failed.\n\n"
          "| Point | Kind | Expected | Observed | Pass |\n|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string observed = Join(outcomes[i].boxes);
        for (const auto& p : outcomes[i].problems) {
            if (p.rfind("boxes ", 0) != 0) observed += "; " + p;
        }
        md << "| " << rows[i].point << " | " << KindName(rows[i].kind) << " | " << Join(rows[i].expected) << " | "
           << observed << " | " << (outcomes[i].problems.empty() ? "yes" : "no") << " |\n";
    }
    return md.str();
}

TEST(FaultMatrix, EveryFaultEndsWithItsBoxAndNothingLeftBehind) {
    const auto rows = Matrix();
    std::vector<Outcome> outcomes;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.point + " / " + KindName(row.kind));
        outcomes.push_back(RunRow(row));
        for (const auto& p : outcomes.back().problems) ADD_FAILURE() << p;
    }
    const char* write = std::getenv("HR5_WRITE_DOCS");
    if (write != nullptr && std::string(write) == "1") {
        std::ofstream(HR5_SOURCE_DIR "/docs/fault-matrix.md") << MarkdownTable(rows, outcomes);
    }
}

}  // namespace
}  // namespace hr5::wizard::test
