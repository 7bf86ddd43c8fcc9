// The companion with the system's real timing against hr5cpu-sim as a process.
#include <filesystem>

#include "cli/TerminalOperator.h"
#include "resources/ResourceLibraries.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/cli/TraceReader.h"

namespace hr5::test {
namespace {

TEST(CliRealtime, UpdateWithYesCompletesAndPrintsTheFinalBox) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "update", "--yes", "--port", unit.port()},
                              {{"HR5CPU_VUP_TIME_SCALE", ""}});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    auto loaded = LoadLanguageLibrary(ProbeLanguageLibrary(std::filesystem::path(kSampleLibDir)),
                                      std::filesystem::path(kSampleLibDir));
    ASSERT_TRUE(loaded.library);
    const std::string finalBox =
        "== " + cli::Utf8(loaded.library->String(20012)) + "\n" + cli::Utf8(loaded.library->String(20011)) + "\n";
    ASSERT_GT(r.out.size(), finalBox.size());
    EXPECT_EQ(r.out.substr(r.out.size() - finalBox.size()), finalBox) << r.out;
}

// A reply that never comes is in the transcript too, with its result code.
TEST(CliRealtime, TraceRecordsAFailedExchange) {
    SimulatedUnitProcess unit({"--no-reply", "STRD00"});
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder dir;
    const std::string file = dir.path() + "/failed.trace";
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--trace", file, "identify", "--port", unit.port()});
    EXPECT_EQ(r.exitStatus, 1);
    const auto entries = ReadTrace(file);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].bytes, ">@EEE00#30STRD0043F1\r");
    EXPECT_EQ(entries[3].direction, "recv");
    EXPECT_EQ(entries[3].rc, 105);
    EXPECT_EQ(entries[3].bytes, "");
}

}  // namespace
}  // namespace hr5::test
