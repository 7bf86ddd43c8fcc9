// Peak memory of a whole update (connect, main image, second image) with an 8 MiB second image
// against a 100 KiB one: the update must not hold the image or its hex text in memory beyond the
// image itself, so both peaks above the starting point should agree within 1 MiB.
// Each update runs in a process of its own against a simulated unit in another process, so that
// neither the unit's records nor the other run count.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/SimulatedUnit.h"
#include "tests/support/PrivateRuntime.h"
#include "update/Staging.h"
#include "wizard/HeadlessOperator.h"
#include "wizard/Ids.h"
#include "wizard/Wizard.h"

namespace hr5 {
namespace {

using namespace hr5::wizard;

// Answers each message box with what PositiveAnswer returns for the box's style, so the run never
// stops at a question, and keeps the text id of the last box for the final check; Text always
// returns an empty string.
class YesOperator final : public HeadlessOperator {
public:
    int MessageBox(int, int textId, int, unsigned style, const std::vector<std::u16string>&) override {
        lastBox = textId;
        return PositiveAnswer(style);
    }
    std::u16string Text(int, const std::vector<std::u16string>&) override { return {}; }
    int lastBox = 0;
};

// Kilobytes of a "VmRSS:"-style line of /proc/self/status.
long StatusKiB(const char* field) {
    // Returns -1 when the file cannot be read or has no line for the field.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        // rfind at position 0 is a prefix test. strtol skips the spaces after the colon and stops
        // at " kB", so "VmRSS:   12345 kB" gives 12345.
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// Fills byte i with (i * 13 + seed) modulo 256. With mainHeader, the first two bytes hold, low
// byte first, the KiB that follow a 4-byte header. For 4 + 64 * 1024 bytes, kib is 64, so the
// bytes are 0x40, 0x00, 0, 0.
std::vector<std::uint8_t> Image(std::size_t length, std::uint8_t seed, bool mainHeader) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    if (mainHeader) {
        const std::size_t kib = (length - 4) / 1024;
        bytes[0] = static_cast<std::uint8_t>(kib & 0xFF);
        bytes[1] = static_cast<std::uint8_t>(kib >> 8);
        bytes[2] = bytes[3] = 0;
    }
    return bytes;
}

// In the update's own process: the whole road of the wizard; prints "ok growthKiB seconds".
int RunUpdate(const std::string& port, std::uint32_t secondSize) {
    // One main image serves the V4, V3 and LC slots. FirmwareImages only points into these
    // vectors, so they must outlive the wizard.
    const auto main = Image(4 + 64 * 1024, 1, true);
    const auto second = Image(secondSize, 2, false);
    FirmwareImages images;
    images.imageV4 = main.data();
    images.imageV4Size = static_cast<std::uint32_t>(main.size());
    images.imageV3 = images.imageLC = main.data();
    images.imageV3Size = images.imageLCSize = images.imageV4Size;
    images.secondImage = second.data();
    images.secondImageSize = secondSize;
    YesOperator ui;
    // The discovery callback offers just the simulated unit's port. The path is widened byte by
    // byte.
    Wizard w(ui, 0, images, [&](ControllerPorts& ports) {
        ports = {{std::u16string(port.begin(), port.end())}, {u"ZEL PLC CPU Unit (simulated)"}, {}};
    });
    // Fires every timer once per round, for at most 1000 rounds. The map is copied first because
    // OnTimer can add or remove timers, and each key is checked again before it fires.
    const auto runTimers = [&] {
        for (int ticks = 0; ticks < 1000 && !ui.timers.empty() && !w.ended(); ++ticks) {
            const auto running = ui.timers;
            for (const auto& [key, period] : running) {
                if (ui.timers.count(key) && !w.ended()) w.OnTimer(key.first, key.second);
            }
        }
    };

    // From here on only the update itself adds to the peak.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    w.StartWizard();
    // Ticks the pre-setup confirmation, goes to the connect page, and picks radio index 1 there
    // before moving on.
    ui.SetCheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM, BST_CHECKED);
    w.OnCommand(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    w.OnCommand(kFrameWindow, ID_NEXT);
    ui.SetRadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO, 1);
    w.OnCommand(kFrameWindow, ID_NEXT);
    runTimers();
    // If the run stopped on the version-up page, one more Next and its timers carry it through.
    if (w.currentPage() == PAGE_VERUP) {
        w.OnCommand(kFrameWindow, ID_NEXT);
        runTimers();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKiB("VmHWM");
    // Success needs three things: the finish page, a last box with text id 20011, and no staging
    // file left behind.
    const bool ok = w.currentPage() == PAGE_FINISH && ui.lastBox == 20011 && StagingArea::FilePath().empty();
    // Measure reads this line back with sscanf as "%d %ld %lf".
    std::printf("%d %ld %.3f\n", ok ? 1 : 0, peak - before, seconds);
    return ok ? 0 : 1;
}

struct Measured {
    bool ok = false;
    long growthKiB = 0;
    double seconds = 0;
};

// Uses three pipes. toParent carries the simulated unit's port path, hold keeps the unit alive
// until its last write end closes, and result carries the update child's printed line. Any pipe
// failure returns a Measured with ok false.
Measured Measure(std::uint32_t secondSize) {
    Measured m;
    int toParent[2], hold[2], result[2];
    if (::pipe(toParent) != 0 || ::pipe(hold) != 0 || ::pipe(result) != 0) return m;
    // Flushes stdout so that buffered text is not duplicated into the forked children.
    std::fflush(stdout);
    const pid_t unitPid = ::fork();
    if (unitPid == 0) {
        ::close(toParent[0]);
        ::close(hold[1]);
        ::close(result[0]);
        ::close(result[1]);
        SimConfig c;
        c.modelCode = "03";
        c.versionText = "0450";
        c.extCode = "01";
        c.runMode = false;
        c.rebootTime = std::chrono::milliseconds(0);
        SimulatedUnit unit(c);
        const std::string path = unit.slavePath() + "\n";
        if (::write(toParent[1], path.data(), path.size()) < 0) _exit(1);
        ::close(toParent[1]);
        char byte;
        // read returns 0 only once every write end of hold is closed, which is when the parent
        // closes it after the update ends.
        while (::read(hold[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    ::close(toParent[1]);
    ::close(hold[0]);
    std::string port;
    char c;
    while (::read(toParent[0], &c, 1) == 1 && c != '\n') port.push_back(c);
    ::close(toParent[0]);

    const pid_t updatePid = ::fork();
    if (updatePid == 0) {
        ::close(result[0]);
        ::dup2(result[1], STDOUT_FILENO);
        ::close(hold[1]);
        const int rc = RunUpdate(port, secondSize);
        std::fflush(stdout);
        _exit(rc);
    }
    ::close(result[1]);
    // Reads until end of file, which comes when the update child exits.
    std::string text;
    while (::read(result[0], &c, 1) == 1) text.push_back(c);
    ::close(result[0]);
    int status = 0;
    ::waitpid(updatePid, &status, 0);
    ::close(hold[1]);
    ::waitpid(unitPid, nullptr, 0);
    int ok = 0;
    // ok is set only when all three fields parse and the first is 1. A crashed child leaves ok
    // false and the growth at 0.
    if (std::sscanf(text.c_str(), "%d %ld %lf", &ok, &m.growthKiB, &m.seconds) == 3) m.ok = ok == 1;
    return m;
}

}  // namespace
}  // namespace hr5

int main() {
    // Kept for the lifetime of both measurements.
    const hr5::test::PrivateRuntimeFolder runtime;  // the staging folders of both runs
    const auto small = hr5::Measure(100 * 1024);
    const auto large = hr5::Measure(8 * 1024 * 1024);
    std::printf("whole update, 100 KiB second image: peak growth %7.2f MiB in %6.2f s%s\n", small.growthKiB / 1024.0,
                small.seconds, small.ok ? "" : "  FAILED");
    std::printf("whole update,   8 MiB second image: peak growth %7.2f MiB in %6.2f s%s\n", large.growthKiB / 1024.0,
                large.seconds, large.ok ? "" : "  FAILED");
    // A positive value means the 8 MiB run rose higher than the 100 KiB run.
    std::printf("peak difference: %.2f MiB (goal: within 1 MiB)\n", (large.growthKiB - small.growthKiB) / 1024.0);
    return small.ok && large.ok ? 0 : 1;
}
