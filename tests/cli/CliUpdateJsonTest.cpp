// update --json against the simulated unit: JSON Lines of the schema, the boxes in the order the
// terminal shows them, the result object, and the run's line in the update history; the history
// command; a run killed outright shows in the history after the next run.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "state/RunHistory.h"
#include "tests/cli/CliTestSupport.h"

namespace hr5::test {
namespace {

const std::string kLibrary = kSampleLibDir + "/Hr5Cpu_R460.dll";

// Every run gets its own state folder through XDG_STATE_HOME, so its update history lands in
// state/hr5cpu/history.jsonl and the cases cannot see each other's lines. The time scale defaults
// to 0.01 to shorten the page timers; one test passes "0.25" to keep the run in its restart wait
// for longer.
std::map<std::string, std::string> Env(const std::string& state, const char* scale = "0.01") {
    return {{"HR5CPU_VUP_TIME_SCALE", scale}, {"XDG_STATE_HOME", state}};
}

// --json goes before the "update" command, and the extra arguments after the port. The same case
// can therefore be run in both modes with only that one word changed.
std::vector<std::string> UpdateArgs(const std::string& port, const std::vector<std::string>& extra, bool json) {
    std::vector<std::string> argv = {kVup, "--lib-dir", kSampleLibDir};
    if (json) argv.push_back("--json");
    argv.insert(argv.end(), {"update", "--port", port});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// getline drops each line's '\n', and a last line without one is still kept. An empty text gives
// no lines at all.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A missing key or a non-number gives -1. That value fails both the schema == 1 check and the >= 0
// checks, so an absent field is reported rather than passed over.
double Number(const JsonValue& v, const std::string& key) {
    const JsonValue* n = v.Find(key);
    return n && n->kind == JsonValue::Kind::Number ? n->number : -1;
}

struct Box {
    std::string caption, text;
};

// Every line one object of the schema; the boxes and the result picked out.
struct Events {
    std::vector<Box> boxes;
    std::vector<std::string> answers;
    std::vector<std::string> phases;
    std::vector<JsonValue> questions;
    std::optional<JsonValue> result;
    std::string resultLine;
};

// Each line is checked on its own against the schema while the boxes, answers, phases, questions
// and the result are gathered for the test to compare later. A line that is not an object adds a
// failure and is skipped, so one bad line does not hide the checks on the rest.
Events ReadEvents(const std::string& out) {
    Events e;
    const std::set<std::string> kinds = {"box", "question", "progress", "phase", "result"};
    const std::set<std::string> answers = {"ok", "yes", "no", "retry", "cancel"};
    const std::set<std::string> phases = {"identify", "prepare", "update_mode", "main_image", "restart_wait",
                                          "status_polling", "relay_restore", "second_image", "finish"};
    // The output must end in '\n', so a final line cut off mid-write cannot pass as complete.
    EXPECT_TRUE(!out.empty() && out.back() == '\n');
    // Only the last progress event is kept, and other kinds of event between two progress events
    // do not reset it. Two equal progress events therefore fail even when a phase line lies
    // between them.
    std::optional<std::pair<double, std::string>> lastProgress;
    for (const auto& line : Lines(out)) {
        std::string error;
        const auto v = JsonReader::Parse(line, &error);
        if (!v || v->kind != JsonValue::Kind::Object) {
            ADD_FAILURE() << "not a JSON object (" << error << "): " << line;
            continue;
        }
        // This check comes before the event kind is read, so any line after the result fails,
        // whatever its kind.
        EXPECT_FALSE(e.result) << "nothing after the result: " << line;
        EXPECT_EQ(Number(*v, "schema"), 1) << line;
        const std::string kind = Text(*v, "event");
        EXPECT_TRUE(kinds.count(kind)) << line;
        if (kind == "box") {
            e.boxes.push_back({Text(*v, "caption"), Text(*v, "text")});
            e.answers.push_back(Text(*v, "answer"));
            EXPECT_TRUE(answers.count(e.answers.back())) << line;
            EXPECT_GE(Number(*v, "style"), 0) << line;
            // rfind with position 0 only matches at the start, so this checks that style_name
            // begins with "MB_".
            EXPECT_EQ(Text(*v, "style_name").rfind("MB_", 0), 0u) << line;
        } else if (kind == "progress") {
            const std::pair<double, std::string> now{Number(*v, "percent"), Text(*v, "status")};
            EXPECT_GE(now.first, 0);
            EXPECT_LE(now.first, 100);
            // On the first progress event lastProgress is empty, and an empty optional never
            // equals a value, so the first event always passes.
            EXPECT_NE(lastProgress, now) << "progress only when it changes: " << line;
            lastProgress = now;
        } else if (kind == "phase") {
            e.phases.push_back(Text(*v, "phase"));
            EXPECT_TRUE(phases.count(e.phases.back())) << line;
        } else if (kind == "question") {
            e.questions.push_back(*v);
        } else if (kind == "result") {
            e.result = *v;
            e.resultLine = line;
        }
    }
    EXPECT_TRUE(e.result) << "no result object:\n" << out;
    return e;
}

// The boxes as the terminal prints them: "== caption", then the text up to the next box.
std::vector<Box> TerminalBoxes(const std::string& out, const std::vector<Box>& expected) {
    std::vector<Box> boxes;
    std::size_t at = 0;
    for (const auto& box : expected) {
        const std::string head = "== " + box.caption + "\n";
        const std::size_t found = out.find(head, at);
        if (found == std::string::npos) break;
        at = found + head.size();
        boxes.push_back({box.caption, out.substr(at, box.text.size())});
    }
    return boxes;
}

// A file that cannot be opened reads as an empty string, so Lines gives nothing and the caller's
// one-line assertions fail.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The image fingerprints inspect gives for the sample library.
std::set<std::string> ImageFingerprints() {
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--json", "inspect"});
    std::set<std::string> sums;
    if (const auto doc = Document(r)) {
        if (const JsonValue* images = doc->Find("images")) {
            for (const auto& image : images->items) sums.insert(Text(image, "sha256"));
        }
    }
    return sums;
}

// Each case runs twice, first with --json and then on the terminal, each time against a fresh
// simulated unit and with its own state folder. The two modes must agree on exit status, boxes and
// the outcome kept in the history.
TEST(CliUpdateJson, EveryOutcomeAsEventsAResultAndOneHistoryLine) {
    const struct {
        const char* name;
        std::vector<std::string> unit;
        std::vector<std::string> args;
        std::string input;
        int status;
        const char* outcome;
        const char* lastStep;
        std::size_t images;
        bool safekeeping;
        // Only the "completed" case answers the mode check with yes. The "declined at the mode
        // check" input answers y, y, then n, and the cases that pass --skip-mode-check are never
        // asked it.
        const char* modeCheck;  // the mode check question's answer; none asked when empty
    } cases[] = {
        {"completed", {"--reboot-ms", "200"}, {"--yes"}, "", 0, "completed", "second_image_sent", 2, false, "yes"},
        {"declined at the first question", {}, {}, "n\n", 5, "declined", "identified", 0, false, ""},
        {"declined at the mode check", {}, {}, "y\ny\nn\n", 5, "declined", "update_mode_requested", 0, false, "no"},
        {"newer firmware", {"--unit-version", "0470"}, {}, "y\n", 4, "nothing_to_do", "identified", 0, false, ""},
        {"failed", {"--stopped", "--reject-block", "0"}, {"--yes", "--skip-mode-check"}, "", 1, "failed",
         "update_mode_requested", 0, false, ""},
        {"relay areas not written back",
         {"--stopped", "--unit-version", "0299", "--error-reply", "WCCL:0", "--reboot-ms", "200"},
         {"--yes", "--skip-mode-check"}, "", 3, "completed_relays_not_restored", "second_image_sent", 2, true, ""},
    };
    // The set of fingerprints from inspect is what every sent image must match. It is expected to
    // hold 4 distinct sha256 values.
    const std::set<std::string> fingerprints = ImageFingerprints();
    ASSERT_EQ(fingerprints.size(), 4u);
    const std::string librarySha = Sha256sum(kLibrary);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder state, terminalState;
        ProcessResult json, terminal;
        {
            // The unit lives only inside this block, so it is gone before the terminal run starts
            // a new one in the same starting state.
            SimulatedUnitProcess unit(c.unit);
            ASSERT_FALSE(unit.port().empty());
            json = RunProcess(UpdateArgs(unit.port(), c.args, true), Env(state.path()), c.input);
        }
        {
            SimulatedUnitProcess unit(c.unit);
            ASSERT_FALSE(unit.port().empty());
            terminal = RunProcess(UpdateArgs(unit.port(), c.args, false), Env(terminalState.path()), c.input);
        }
        EXPECT_EQ(json.exitStatus, c.status) << json.out << json.err;
        EXPECT_EQ(terminal.exitStatus, c.status) << terminal.err;
        const Events e = ReadEvents(json.out);
        ASSERT_TRUE(e.result);
        const JsonValue& r = *e.result;

        // The boxes, in the order and with the texts the terminal shows.
        ASSERT_FALSE(e.boxes.empty());
        std::size_t heads = 0;
        // The bool adds 1 for every line that starts with "== ". So the terminal must show exactly
        // as many boxes as the JSON run reported.
        for (const auto& line : Lines(terminal.out)) heads += line.rfind("== ", 0) == 0;
        EXPECT_EQ(heads, e.boxes.size()) << terminal.out;
        const auto shown = TerminalBoxes(terminal.out, e.boxes);
        ASSERT_EQ(shown.size(), e.boxes.size()) << terminal.out;
        for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].text, e.boxes[i].text) << i;
        EXPECT_EQ(e.phases.front(), "identify");
        // A question event is expected exactly when the case names a mode check answer: one for
        // "yes" or "no", none for "".
        EXPECT_EQ(e.questions.size(), std::string(c.modeCheck).empty() ? 0u : 1u);
        for (const auto& q : e.questions) {
            EXPECT_EQ(Text(q, "confirmation"), "The unit is stopped and connected.");
            EXPECT_EQ(Text(q, "answer"), c.modeCheck);
            ASSERT_TRUE(q.Find("texts"));
            EXPECT_FALSE(q.Find("texts")->items.empty());
        }

        // The result.
        EXPECT_EQ(Text(r, "outcome"), c.outcome);
        EXPECT_EQ(Number(r, "exit_status"), c.status);
        EXPECT_EQ(Text(r, "last_step"), c.lastStep);
        EXPECT_EQ(Text(r, "program"), "hr5cpu-vup");
        EXPECT_FALSE(Text(r, "version").empty());
        EXPECT_FALSE(Text(r, "started").empty());
        EXPECT_FALSE(Text(r, "model").empty());
        EXPECT_FALSE(Text(r, "version_before").empty());
        ASSERT_TRUE(r.Find("library"));
        EXPECT_EQ(Text(*r.Find("library"), "file"), "Hr5Cpu_R460.dll");
        EXPECT_EQ(Text(*r.Find("library"), "sha256"), librarySha);
        const JsonValue* images = r.Find("images");
        ASSERT_TRUE(images);
        ASSERT_EQ(images->items.size(), c.images);
        for (const auto& image : images->items) EXPECT_TRUE(fingerprints.count(Text(image, "sha256")));
        // When images were sent, the version read after the run must equal the target version.
        if (c.images > 0) {
            EXPECT_EQ(Text(r, "version_after"), Text(r, "target"));
        }
        // The key must exist in every outcome. It is null when nothing was kept aside and a path
        // to an existing file when the relay areas were not written back.
        const JsonValue* safekeeping = r.Find("safekeeping_file");
        ASSERT_TRUE(safekeeping);
        if (c.safekeeping) {
            ASSERT_EQ(safekeeping->kind, JsonValue::Kind::String);
            EXPECT_TRUE(std::filesystem::exists(safekeeping->text));
        } else {
            EXPECT_EQ(safekeeping->kind, JsonValue::Kind::Null);
        }

        // The history holds the same record, in the same form.
        const auto lines = Lines(ReadFile(std::filesystem::path(state.path()) / "hr5cpu" / "history.jsonl"));
        ASSERT_EQ(lines.size(), 1u);
        // The result object is turned into a history record and written out again. The one history
        // line must equal that text exactly, so the history holds the same record as the result.
        const auto kept = state::HistoryRecordFrom(r);
        ASSERT_TRUE(kept);
        EXPECT_EQ(lines[0], state::HistoryLine(*kept));
        const auto terminalLines =
            Lines(ReadFile(std::filesystem::path(terminalState.path()) / "hr5cpu" / "history.jsonl"));
        ASSERT_EQ(terminalLines.size(), 1u);
        // For the terminal run only the outcome is compared, since that run has no result object
        // to match against.
        EXPECT_EQ(state::ParseHistoryLine(terminalLines[0])->outcome, c.outcome);
    }
}

// An empty library folder makes the run fail before anything starts. The whole output must then
// parse as a single document with ok false, and the same message must also appear on stderr.
TEST(CliUpdateJson, AFailureBeforeTheRunIsOneDocument) {
    ScratchFolder empty, state;
    const auto r = RunProcess({kVup, "--lib-dir", empty.path(), "--json", "update", "--port", "ttyS0"},
                              Env(state.path()));
    EXPECT_EQ(r.exitStatus, 1);
    const auto doc = Document(r);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->Find("ok")->boolean);
    EXPECT_NE(Text(*doc->Find("error"), "message").find("Language Resource File not found."), std::string::npos);
    EXPECT_NE(r.err.find("Language Resource File not found."), std::string::npos);
}

// Both processes append to one shared history at the same time. Reading it back with nothing
// damaged and one record for each port shows that neither append broke into the other's line.
TEST(CliUpdateJson, TwoCompanionsUpdatingAtOnceEachAddTheirWholeLine) {
    ScratchFolder state;
    SimulatedUnitProcess first({"--reboot-ms", "200"}), second({"--reboot-ms", "200", "--model", "04"});
    ASSERT_FALSE(first.port().empty());
    ASSERT_FALSE(second.port().empty());
    RunningProcess a(UpdateArgs(first.port(), {"--yes"}, true), Env(state.path()));
    RunningProcess b(UpdateArgs(second.port(), {"--yes"}, true), Env(state.path()));
    a.Input("");
    b.Input("");
    EXPECT_EQ(a.Wait().exitStatus, 0);
    EXPECT_EQ(b.Wait().exitStatus, 0);
    const auto read = state::HistoryStore(std::filesystem::path(state.path()) / "hr5cpu").Read();
    EXPECT_TRUE(read.damaged.empty());
    ASSERT_EQ(read.records.size(), 2u);
    std::set<std::string> ports;
    for (const auto& record : read.records) {
        EXPECT_EQ(record.outcome, "completed");
        ports.insert(record.port);
    }
    EXPECT_EQ(ports, (std::set<std::string>{first.port(), second.port()}));
}

TEST(CliUpdateJson, HistoryPrintsATableOrOneDocumentAndSkipsDamagedLines) {
    ScratchFolder state;
    state::HistoryStore store(std::filesystem::path(state.path()) / "hr5cpu");
    std::string error;
    for (const char* outcome : {"completed", "failed", "nothing_to_do"}) {
        state::HistoryRecord record;
        record.started = "2026-03-01T10:00:00Z";
        record.ended = "2026-03-01T10:05:00Z";
        record.program = "hr5cpu-vup";
        record.port = "ttyACM0";
        record.model = "KR-B1E";
        record.versionBefore = "4.50";
        record.target = "4.60";
        record.outcome = outcome;
        record.lastStep = "identified";
        ASSERT_TRUE(store.Append(record, error)) << error;
        if (std::string(outcome) == "completed") std::ofstream(store.file(), std::ios::app) << "{\"schema\":1,\n";
    }
    const auto table = RunProcess({kVup, "history"}, Env(state.path()));
    EXPECT_EQ(table.exitStatus, 0) << table.err;
    const auto rows = Lines(table.out);
    ASSERT_EQ(rows.size(), 4u) << table.out;
    EXPECT_EQ(rows[0], "STARTED\tENDED\tPROGRAM\tPORT\tMODEL\tBEFORE\tTARGET\tAFTER\tOUTCOME\tLAST_STEP");
    EXPECT_EQ(rows[1], "2026-03-01T10:00:00Z\t2026-03-01T10:05:00Z\thr5cpu-vup\tttyACM0\tKR-B1E\t4.50\t4.60\t-\t"
                       "completed\tidentified");
    EXPECT_NE(rows[3].find("\tnothing_to_do\t"), std::string::npos);
    EXPECT_NE(table.err.find("skipped a damaged line: history.jsonl:2: "), std::string::npos) << table.err;

    // --last 2 counts only the good records, so the last two are "failed" and "nothing_to_do", and
    // the one damaged line shows as skipped: 1.
    const auto json = RunProcess({kVup, "--json", "history", "--last", "2"}, Env(state.path()));
    EXPECT_EQ(json.exitStatus, 0);
    const auto doc = Document(json);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Find("ok")->boolean);
    EXPECT_EQ(Number(*doc, "skipped"), 1);
    const JsonValue* records = doc->Find("records");
    ASSERT_TRUE(records);
    ASSERT_EQ(records->items.size(), 2u);
    EXPECT_EQ(Text(records->items[0], "outcome"), "failed");
    EXPECT_EQ(Text(records->items[1], "outcome"), "nothing_to_do");

    // Each usage error must exit with 2: --last without a value, a value that is not a number, an
    // option the history command does not take, and --last given to ports.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"history", "--last"},
                                                {"history", "--last", "x"}, {"history", "--yes"},
                                                {"ports", "--last", "1"}}) {
        std::vector<std::string> argv = {kVup};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_EQ(RunProcess(argv, Env(state.path())).exitStatus, 2) << testing::PrintToString(bad);
    }
}

// SIGKILL leaves no word at the run's end; its journal tells the next run where it stopped.
TEST(CliUpdateJson, ARunKilledOutrightShowsInTheHistoryAfterTheNextRun) {
    ScratchFolder state;
    const std::filesystem::path runs = std::filesystem::path(state.path()) / "hr5cpu" / "runs";
    {
        SimulatedUnitProcess unit({"--reboot-ms", "200"});
        ASSERT_FALSE(unit.port().empty());
        // Slower page timers: the run waits seconds in the restart wait after the main image is in.
        RunningProcess run(UpdateArgs(unit.port(), {"--yes"}, true), Env(state.path(), "0.25"));
        run.Input("");
        bool sent = false;
        // The journal is polled up to 1200 times, 50 ms apart, so for about 60 seconds. Each .json
        // file in the runs folder is read as a history line until one shows main_image_sent.
        for (int i = 0; i < 1200 && !sent; ++i) {
            std::error_code ec;
            // The error_code form is used because the runs folder may not exist yet. A missing
            // folder then just ends this pass instead of throwing.
            for (std::filesystem::directory_iterator it(runs, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->path().extension() != ".json") continue;
                // A journal caught halfway through being written does not parse, and
                // ParseHistoryLine's empty result lets the next pass try again.
                const auto record = state::ParseHistoryLine(ReadFile(it->path()));
                sent = sent || (record && record->lastStep == "main_image_sent");
            }
            if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(sent) << "the run never reached the main image";
        run.Signal(SIGKILL);
        run.Wait();
    }
    // Version 0470 is newer than the library, as in the "newer firmware" case, so the next run
    // ends with nothing to do (exit 4). While starting, it also turns the killed run's journal
    // into a history line.
    SimulatedUnitProcess newer({"--unit-version", "0470"});
    ASSERT_FALSE(newer.port().empty());
    const auto next = RunProcess(UpdateArgs(newer.port(), {"--yes"}, true), Env(state.path()));
    EXPECT_EQ(next.exitStatus, 4);
    EXPECT_NE(next.err.find("it is in the history as killed"), std::string::npos) << next.err;
    const auto read = state::HistoryStore(std::filesystem::path(state.path()) / "hr5cpu").Read();
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].outcome, "killed");
    EXPECT_EQ(read.records[0].lastStep, "main_image_sent");
    // Only the main image was in when the run was killed, so the killed record lists one image, of
    // series "V4".
    ASSERT_EQ(read.records[0].images.size(), 1u);
    EXPECT_EQ(read.records[0].images[0].series, "V4");
    EXPECT_EQ(read.records[1].outcome, "nothing_to_do");
    std::size_t left = 0;
    // The runs folder must be empty now, which shows the next run took the killed run's journal
    // away once it was recorded.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(runs)) ++left;
    EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace hr5::test
