// The companion writes only into the unit it identified, over real ptys: --port names that unit for
// the whole run, and a unit that comes back at its place under another name is followed.
#include "tests/cli/CliTestSupport.h"

namespace hr5::test {
namespace {

const std::map<std::string, std::string> kFast = {{"HR5CPU_VUP_TIME_SCALE", "0.01"}};
const std::string kPlace = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
const std::string kOtherPlace = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";

SimConfig OtherUnit() {
    SimConfig c;
    c.runMode = false;
    return c;
}

ProcessResult Update(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kVup, "--lib-dir", kSampleLibDir, "update", "--yes", "--skip-mode-check"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, kFast);
}

TEST(CliUnitChoice, UpdateWithPortWritesOnlyThatUnit) {
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "named unit registered" : "named unit not registered");
        // Listed under a prefix the version-up search tries first.
        RegisteredUnit other(OtherUnit(), "Korvantel E CPU Unit (other)", kOtherPlace);
        ASSERT_TRUE(other.registered());
        SimulatedUnitProcess unit({"--reboot-ms", "200", "--place", kPlace}, registered);
        ASSERT_FALSE(unit.port().empty());
        const auto r = Update({"--port", unit.port()});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(other.unit.bytesReceived(), 0u);
    }
}

TEST(CliUnitChoice, AUnitBackAtItsPlaceUnderAnotherNameIsFollowed) {
    const struct {
        const char* what;
        bool withPort;
        bool otherUnit;  // another unit registered elsewhere (only with --port: else the connect page
                         // would see two units)
    } cases[] = {
        {"named port", true, true},
        {"discovered port", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<RegisteredUnit> other;
        if (c.otherUnit) other.emplace(OtherUnit(), "Korvantel E CPU Unit (other)", kOtherPlace);
        SimulatedUnitProcess unit({"--reboot-ms", "200", "--place", kPlace, "--reenumerate"}, true);
        ASSERT_FALSE(unit.port().empty());
        std::vector<std::string> args;
        if (c.withPort) args = {"--port", unit.port()};
        const auto r = Update(args);
        // The old port falls silent after the update-mode request: only the new one can finish the run.
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        if (other) {
            EXPECT_EQ(other->unit.bytesReceived(), 0u);
        }
    }
}

}  // namespace
}  // namespace hr5::test
