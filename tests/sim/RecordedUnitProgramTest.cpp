// Units made from the recorded transcripts in tests/sim/recorded/ (see the script there): the companion
// identifies each with the recorded bytes, positions no code reads included, and updates it to the end.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/RecordedUnit.h"
#include "sim/SimulatedUnit.h"
#include "tests/cli/Process.h"
#include "tests/cli/TraceReader.h"

namespace hr5::test {
namespace {
using namespace std::chrono_literals;

const std::string kVup = HR5_VUP_PROGRAM;
const std::string kSim = HR5_SIM_PROGRAM;
const std::string kLibDir = HR5_SAMPLE_LIB_DIR;
const std::string kRecorded = HR5_RECORDED_DIR;
const std::map<std::string, std::string> kFast = {{"HR5CPU_VUP_TIME_SCALE", "0.01"}};

const std::string kRt = "%EE#RT00\r";
const std::string kStrd00 = ">@EEE00#30STRD0043F1\r";
const std::string kReadL = "<EE#RCCL0000102301\r";
const std::string kReadR = "<EE#RCCR000020471E\r";

struct Fixture {
    std::string file;
    std::string modelCode;
    std::string version;
    std::string versionAfter;
    bool relayAreas;
    bool secondImage;
};

const Fixture kFixtures[] = {
    {"v2-relay-areas.trace", "05", "0231", "0370", true, false},
    {"v4-second-image.trace", "06", "0415", "0460", false, true},
};

// The replies that follow the first sending of `request`: `count` of them (a relay read is one
// request and the requests for its further pieces).
std::vector<std::string> RepliesTo(const std::vector<TraceEntry>& entries, const std::string& request,
                                   std::size_t count = 1) {
    std::vector<std::string> replies;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        if (entries[i].direction != "send" || entries[i].bytes != request) continue;
        for (std::size_t j = i + 1; j < entries.size() && replies.size() < count; j += 2) {
            if (entries[j].direction == "recv") replies.push_back(entries[j].bytes);
        }
        break;
    }
    return replies;
}

std::string LastReplyTo(const std::vector<TraceEntry>& entries, const std::string& request) {
    std::string reply;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        if (entries[i].direction == "send" && entries[i].bytes == request) reply = entries[i + 1].bytes;
    }
    return reply;
}

TEST(RecordedUnitProgram, IdentifyShowsTheRecordedUnitByteForByte) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        const auto recorded = ReadTrace(kRecorded + "/" + f.file);
        SimulatedUnitProcess unit({"--identity-from", kRecorded + "/" + f.file});
        ASSERT_FALSE(unit.port().empty());
        ScratchFolder dir;
        const std::string trace = dir.path() + "/identify.trace";
        const auto r = RunProcess({kVup, "--lib-dir", kLibDir, "--trace", trace, "identify", "--port", unit.port()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find("model_code: " + f.modelCode + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("version_text: " + f.version + "\n"), std::string::npos) << r.out;
        const auto entries = ReadTrace(trace);
        for (const std::string& request : {kRt, kStrd00}) {
            const auto want = RepliesTo(recorded, request);
            ASSERT_EQ(want.size(), 1u);
            EXPECT_EQ(RepliesTo(entries, request), want);
        }
        // The fixtures carry unusual characters where no code reads, so that the comparison above
        // covers them: the status reply's 8-12 and STRD 00's 28-47.
        EXPECT_NE(RepliesTo(recorded, kRt)[0].substr(8, 5), "00000");
        EXPECT_NE(RepliesTo(recorded, kStrd00)[0].substr(28, 20), std::string(20, '0'));
    }
}

TEST(RecordedUnitProgram, UpdateRunsToCompletion) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        const std::string path = kRecorded + "/" + f.file;
        auto recorded = std::make_shared<RecordedUnit>();
        std::string error;
        ASSERT_TRUE(ReadRecordedUnit(path, *recorded, error)) << error;
        ASSERT_EQ(!recorded->lPieces.empty(), f.relayAreas);
        SimConfig config;
        config.rebootTime = 100ms;
        ApplyRecordedUnit(config, recorded);
        SimulatedUnit unit(config);

        ScratchFolder dir;
        const std::string trace = dir.path() + "/update.trace";
        const auto r = RunProcess(
            {kVup, "--lib-dir", kLibDir, "--trace", trace, "update", "--port", unit.slavePath(), "--yes"}, kFast);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_TRUE(unit.violations().empty()) << unit.violations().front();
        EXPECT_TRUE(unit.updateComplete());
        EXPECT_FALSE(unit.mainImage().empty());
        EXPECT_EQ(unit.secondImageComplete(), f.secondImage);
        EXPECT_EQ(unit.versionText(), f.versionAfter);

        const auto entries = ReadTrace(trace);
        const auto want = ReadTrace(path);
        // The run met the recorded unit: its first replies are the recorded ones.
        EXPECT_EQ(RepliesTo(entries, kRt), RepliesTo(want, kRt));
        EXPECT_EQ(RepliesTo(entries, kStrd00), RepliesTo(want, kStrd00));
        // After the update STRD 00 differs from the recording in the version (and so the check) alone.
        const std::string before = RepliesTo(want, kStrd00)[0];
        const std::string after = LastReplyTo(entries, kStrd00);
        ASSERT_EQ(after.size(), 57u);
        EXPECT_EQ(after.substr(0, 24), before.substr(0, 24));
        EXPECT_EQ(after.substr(24, 4), f.versionAfter);
        EXPECT_EQ(after.substr(28, 24), before.substr(28, 24));

        if (!f.relayAreas) continue;
        // The areas were read as recorded, piece by piece, and written back as recorded.
        EXPECT_EQ(RepliesTo(entries, kReadL, 3), RepliesTo(want, kReadL, 3));
        EXPECT_EQ(RepliesTo(entries, kReadR, 5), RepliesTo(want, kReadR, 5));
        const SimRelayWrites writes = unit.relayWrites();
        EXPECT_TRUE(writes.lComplete);
        EXPECT_TRUE(writes.rComplete);
        EXPECT_EQ(writes.lText, recorded->lArea);
        EXPECT_EQ(writes.rText, recorded->rArea);
    }
}

// Two sources of one identity are refused, and so is a transcript that cannot make a unit: status 2,
// before any port is made.
TEST(RecordedUnitProgram, ConflictingOptionsAndUnusableTranscriptsEndWithStatus2) {
    ScratchFolder dir;
    const std::string fixture = kRecorded + "/" + kFixtures[0].file;
    const std::string headingOnly = dir.path() + "/heading.trace";
    ASSERT_EQ(RunProcess({"/bin/sh", "-c", "head -n 1 \"$1\" > \"$2\"", "sh", fixture, headingOnly}).exitStatus, 0);
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--identity-from", fixture, "--model", "03"}, "--model cannot be given with it"},
        {{"--stopped", "--identity-from", fixture}, "--stopped cannot be given with it"},
        {{"--identity-from", fixture, "--l-area", std::string(4096, 'A')}, "--l-area cannot be given with it"},
        {{"--identity-from", "/dev/null"}, "--identity-from /dev/null: not a regular file"},
        {{"--identity-from", dir.path() + "/none"}, "No such file or directory"},
        {{"--identity-from", headingOnly}, "no well-formed reply to the status request"},
        {{"--identity-from"}, "bad option or value: --identity-from"},
        {{"--rt-spare", "short"}, "bad option or value: --rt-spare"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kSim, "--no-register"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const auto r = RunProcess(argv, {}, "", 30s);
        EXPECT_EQ(r.exitStatus, 2) << c.message;
        EXPECT_EQ(r.out, "") << "no port was made";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace hr5::test
