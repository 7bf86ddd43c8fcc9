// The companion's exit status and help, with the page timers sped up (HR5CPU_VUP_TIME_SCALE).
#include <filesystem>

#include "tests/cli/CliTestSupport.h"
#include "tests/cli/TraceReader.h"

namespace hr5::test {
namespace {

// Scales the page timers to one hundredth. The time-scale test below shows that factors above 0
// and at most 1 are accepted.
const std::map<std::string, std::string> kFast = {{"HR5CPU_VUP_TIME_SCALE", "0.01"}};

// Global options (the sample library, then any extras) come before "update --port". input is fed
// to standard input, and each "y\n" or "n\n" answers one yes/no question in turn.
ProcessResult Update(const std::string& port, const std::vector<std::string>& extra, const std::string& input = "") {
    std::vector<std::string> argv = {kVup, "--lib-dir", kSampleLibDir};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"update", "--port", port});
    return RunProcess(argv, kFast, input);
}

// Declining the first question gives status 5, yet the output must still have begun its heading
// lines with "== ".
TEST(CliExit, DeclinedQuestionIs5) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    const auto r = Update(unit.port(), {}, "n\n");
    EXPECT_EQ(r.exitStatus, 5) << r.out << r.err;
    EXPECT_NE(r.out.find("== "), std::string::npos);
}

// The mode check page's confirmation asks what its check box says; declining it ends the run there.
TEST(CliExit, ModeCheckAsksWithTheCheckBoxText) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    const auto r = Update(unit.port(), {}, "y\ny\nn\n");  // update this unit, stop it, then the mode check
    EXPECT_EQ(r.exitStatus, 5) << r.out << r.err;
    EXPECT_NE(r.out.find("\nMode check\n"), std::string::npos) << r.out;
    // The question goes to standard error, starting on a new line and ending with the "[yes/no] "
    // prompt, while the page title goes to standard output.
    EXPECT_NE(r.err.find("\nThe unit is stopped and connected. [yes/no] "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Start the update?"), std::string::npos) << "no question after the declined one";
}

// A message that has no caption of its own is captioned with the program's name.
TEST(CliExit, MessagesWithoutCaptionNameTheProgram) {
    // empty holds nothing. languageOnly gets only the English language library, so the language
    // lookup succeeds but the firmware library is still missing.
    ScratchFolder empty, languageOnly;
    std::filesystem::copy_file(std::filesystem::path(kSampleLibDir) / "Hr5Cpu_V4_en.dll",
                               std::filesystem::path(languageOnly.path()) / "Hr5Cpu_V4_en.dll");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {"inspect without firmware", {"--lib-dir", empty.path(), "inspect"}, "Resource file cannot be read."},
        {"update without language", {"--lib-dir", empty.path(), "update", "--port", "ttyS0"},
         "Language Resource File not found."},
        {"update without firmware", {"--lib-dir", languageOnly.path(), "update", "--port", "ttyS0"},
         "Resource file cannot be read."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kVup};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        // rfind(..., 0) == 0 means the output starts with the heading. The search below starts at
        // 14, the heading's length, so the message must come after it.
        EXPECT_EQ(r.out.rfind("== hr5cpu-vup\n", 0), 0u) << c.name << ":\n" << r.out;
        EXPECT_NE(r.out.find(c.text, 14), std::string::npos) << c.name << ":\n" << r.out;
    }
}

TEST(CliExit, NewerFirmwareOnTheUnitIs4) {
    // The simulated unit reports version 0470; with three yes answers the run reaches the version
    // comparison and must end with status 4.
    SimulatedUnitProcess unit({"--unit-version", "0470"});
    ASSERT_FALSE(unit.port().empty());
    const auto r = Update(unit.port(), {}, "y\ny\ny\n");
    EXPECT_EQ(r.exitStatus, 4) << r.out << r.err;
}

// The run's outcome decides the status: relay areas not written back, and a failed run.
TEST(CliExit, RestoreFailureIs3AndAFailedRunIs1) {
    // The first unit answers WCCL:0 with an error and reboots after 200 ms, which leaves relay
    // areas unwritten (status 3). The second rejects block 0 (status 1). --yes and
    // --skip-mode-check remove every question.
    const struct {
        std::vector<std::string> unit;
        int status;
    } cases[] = {
        {{"--stopped", "--unit-version", "0299", "--error-reply", "WCCL:0", "--reboot-ms", "200"}, 3},
        {{"--stopped", "--reject-block", "0"}, 1},
    };
    for (const auto& c : cases) {
        SimulatedUnitProcess unit(c.unit);
        ASSERT_FALSE(unit.port().empty());
        const auto r = Update(unit.port(), {"--yes", "--skip-mode-check"});
        EXPECT_EQ(r.exitStatus, c.status) << testing::PrintToString(c.unit) << r.out << r.err;
    }
}

TEST(CliExit, UsageErrorsAre2) {
    // Covers no command, an unknown command, an extra argument, options not taken by the command,
    // an option missing its value, and an empty port name.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"ports", "extra"},
        {"ports", "--port", "ttyACM0"},
        {"inspect", "--yes"},
        {"identify", "--skip-mode-check"},
        {"identify", "--port"},
        {"identify", "--port", ""},
        {"--lib-dir"},
        {"update", "--trace"},
        {"update", "--verbose"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {kVup};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.exitStatus, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
        EXPECT_EQ(r.out, "") << "usage errors without --json print nothing on standard output";
    }
}

// An infinite or huge factor overflowed the timers' arithmetic and removed the restart wait.
TEST(CliExit, ATimeScaleThatIsNotAFactorAboveZeroAndAtMostOneIsAUsageError) {
    // Infinities, NaN, a factor above 1, zero, negatives, trailing or leading junk, and two values
    // that underflow to zero as doubles ("1e-400" and the tiny hex float) must all be refused with
    // status 2.
    for (const char* scale : {"inf", "-inf", "nan", "1e300", "1.5", "2", "0", "-0.5", "0.5x", " 0.5", "x", "1e-400",
                              "0x1p-1000000"}) {
        const auto r = RunProcess({kVup, "update", "--port", "/dev/hr5-none"}, {{"HR5CPU_VUP_TIME_SCALE", scale}});
        EXPECT_EQ(r.exitStatus, 2) << scale;
        EXPECT_NE(r.err.find("HR5CPU_VUP_TIME_SCALE must be a number above 0 and at most 1"), std::string::npos)
            << scale << ": " << r.err;
    }
    // Accepted forms include an exponent and a missing leading zero. /dev/hr5-none does not exist,
    // so status 1 shows the factor got past the usage check.
    for (const char* scale : {"1", "0.01", "1e-3", ".5"}) {
        const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "update", "--port", "/dev/hr5-none"},
                                  {{"HR5CPU_VUP_TIME_SCALE", scale}});
        EXPECT_EQ(r.exitStatus, 1) << scale << ": no port, but no usage error";
    }
}

TEST(CliExit, HelpDocumentsEveryCommandOptionAndExitStatus) {
    const auto r = RunProcess({kVup, "--help"});
    ASSERT_EQ(r.exitStatus, 0);
    // Each command's synopsis, each option and the environment variable must appear somewhere in
    // the help text.
    for (const char* word : {"hr5cpu-vup [--lib-dir DIR] [--json] ports", "identify [--port PORT]", " update ",
                             "] inspect", "--lib-dir DIR", "--port PORT", "--yes", "--skip-mode-check", "--json",
                             "--trace FILE", "--help", "--version", "HR5CPU_VUP_TIME_SCALE"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
    const auto status = r.out.find("Exit status:");
    ASSERT_NE(status, std::string::npos);
    // Each status from 0 to 5 must appear after "Exit status:" with two spaces on each side, as in
    // a listed entry.
    for (int code = 0; code <= 5; ++code) {
        EXPECT_NE(r.out.find("  " + std::to_string(code) + "  ", status), std::string::npos) << code;
    }
}

// The whole run with fast page timers; the transcript covers the update request, the raw image and the
// second image's handshake.
TEST(CliExit, CompletedUpdateIs0AndItsTraceHoldsEveryStep) {
    // A 200 ms reboot keeps the restart short.
    SimulatedUnitProcess unit({"--reboot-ms", "200"});
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder dir;
    const std::string file = dir.path() + "/update.trace";
    const auto r = Update(unit.port(), {"--trace", file, "--yes"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const auto entries = ReadTrace(file);
    std::size_t fwud = 0, fwebw = 0, raw = 0;
    for (const auto& e : entries) {
        // Only bytes the program sent are counted; replies from the unit are skipped.
        if (e.direction != "send") continue;
        fwud += e.bytes.find("FWUD") != std::string::npos;
        fwebw += e.bytes.find("FWEBW") != std::string::npos;
        // Adding the comparison counts each send of exactly 65536 bytes; a true result adds 1.
        raw += e.bytes.size() == 65536;
    }
    EXPECT_GT(fwud, 0u);
    EXPECT_GT(fwebw, 0u);
    EXPECT_GT(raw, 0u);
}

}  // namespace
}  // namespace hr5::test
