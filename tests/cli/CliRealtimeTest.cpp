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

// A live unit registered in the folder every test would share without a runtime folder of its own: the
// companion, finding its unit by discovery, never sees it. Were it seen, the connect page would find
// two units and stop; or, seen only at the version-up step, it would get the image.
TEST(CliRealtime, DiscoveredUpdateNeverMeetsAUnitRegisteredInTheSharedFolder) {
    const std::string shared = HR5_SHARED_TEST_RUNTIME;
    const char* own = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(own);
    ASSERT_NE(std::string(own), shared) << "the test process has no runtime folder of its own";
    SimConfig decoyConfig;
    decoyConfig.runMode = false;
    RegisteredUnit decoy(decoyConfig, "Korvantel E CPU Unit (decoy)", "", shared);
    ASSERT_TRUE(decoy.registered());

    SimulatedUnitProcess unit({}, true);
    ASSERT_FALSE(unit.port().empty());
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "update", "--yes", "--skip-mode-check"},
                              {{"HR5CPU_VUP_TIME_SCALE", ""}});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(decoy.unit.bytesReceived(), 0u);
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
