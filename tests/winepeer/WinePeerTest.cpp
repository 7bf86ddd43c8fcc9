// The Windows programs of a Windows build, run under wine, against a peer on this side of the line:
// the simulated unit or a bare pseudo-terminal, mapped into the wine prefix as a COM port. Run from
// the Windows build's ctest, which names the programs (HR5_WIN_BIN), the emulator (HR5_WINE_RUN) and
// its build tree (HR5_WINE_BUILD).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "resources/ResourceLibraries.h"
#include "sim/SimulatedUnit.h"
#include "tests/cli/Process.h"
#include "tests/support/PtyPair.h"

namespace hr5::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct WineSetup {
    std::string bin = Env("HR5_WIN_BIN");
    std::string run = Env("HR5_WINE_RUN");
    std::string build = Env("HR5_WINE_BUILD");
    bool Ready() const { return !bin.empty() && !run.empty() && !build.empty(); }
    fs::path Prefix() const { return fs::path(build) / "wine" / "prefix"; }
};

// A pseudo-terminal reachable as \\.\COMn inside the prefix for as long as this object lives.
class MappedPort {
public:
    MappedPort(const WineSetup& wine, const std::string& device) {
        // Tests of one run map ports side by side: a number is taken only where no link is yet, so
        // that no test can replace (or at its end remove) another's port.
        const int start = static_cast<int>(::getpid() % 150);
        for (int i = 0; i < 150 && !ok_; ++i) {
            number_ = 100 + (start + i) % 150;
            link_ = wine.Prefix() / "dosdevices" / ("com" + std::to_string(number_));
            std::error_code ec;
            fs::create_symlink(device, link_, ec);
            ok_ = !ec;
        }
    }
    ~MappedPort() {
        std::error_code ec;
        if (ok_) fs::remove(link_, ec);
    }
    MappedPort(const MappedPort&) = delete;
    MappedPort& operator=(const MappedPort&) = delete;

    bool ok() const { return ok_; }
    std::string name() const { return "COM" + std::to_string(number_); }

private:
    int number_ = 0;
    fs::path link_;
    bool ok_ = false;
};

// Windows programs end their lines with "\r\n".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
    for (const auto& l : Lines(text)) {
        if (l == line) return true;
    }
    return false;
}

std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

class WinePeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!wine.Ready()) GTEST_SKIP() << "run from the Windows build's ctest (HR5_WIN_BIN, HR5_WINE_RUN)";
    }

    ProcessResult Run(const std::string& program, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}, std::chrono::seconds guard = 120s) {
        args.insert(args.begin(), {wine.run, (fs::path(wine.bin) / program).string()});
        env["HR5_WINE_BUILD"] = wine.build;
        // A port lock folder given to this side, as the Windows program names it (Z: is this side's
        // root); else the prefix's own, where each test's port has a number of its own.
        if (std::string locks = Env("HR5CPU_LOCK_DIR"); !locks.empty()) {
            std::replace(locks.begin(), locks.end(), '/', '\\');
            env["HR5CPU_LOCK_DIR"] = "Z:" + locks;
        }
        return RunProcess(args, env, "", guard);
    }
    ProcessResult Vup(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        return Run("hr5cpu-vup.exe", std::move(args), std::move(env));
    }
    // One exchange through the Windows serial port: "rc=<code> reply=<hex>".
    ProcessResult Probe(const std::string& port, const std::string& requestHex, std::chrono::seconds guard = 60s) {
        return Run("hr5-port-probe.exe", {port, requestHex}, {}, guard);
    }

    WineSetup wine;
};

// A unit of the simulated kind over a mapped port: identify and a whole update.
class WinePeerWithUnit : public WinePeer {
protected:
    void SetUp() override {
        WinePeer::SetUp();
        if (IsSkipped()) return;
        SimConfig config;
        config.rebootTime = 300ms;
        unit = std::make_unique<SimulatedUnit>(config);
        port = std::make_unique<MappedPort>(wine, unit->slavePath());
        ASSERT_TRUE(port->ok());
    }
    void TearDown() override {
        if (unit) {
            EXPECT_TRUE(unit->violations().empty()) << ::testing::PrintToString(unit->violations());
        }
    }

    // The unit holds both images as the Windows program read them from the same libraries, and the
    // new version; returns the main image as it travelled.
    std::string ExpectUpdated() {
        const auto firmware = LoadFirmwareLibrary(fs::path(wine.bin));
        EXPECT_TRUE(firmware.ok) << firmware.detail;
        if (!firmware.ok) return {};
        const auto& images = firmware.images;
        std::string main(reinterpret_cast<const char*>(images.imageV4), images.imageV4Size);
        const std::size_t blocks = (main.size() - 4 + 65535) / 65536;
        main.resize(4 + blocks * 65536, '\0');  // the last raw block travels padded
        EXPECT_EQ(unit->mainImage().size(), main.size());
        EXPECT_TRUE(unit->mainImage() == main) << "the main image differs";
        EXPECT_TRUE(unit->secondImageComplete());
        EXPECT_TRUE(unit->tokenAccepted());
        EXPECT_TRUE(unit->secondImage() ==
                    std::string(reinterpret_cast<const char*>(images.secondImage), images.secondImageSize))
            << "the second image differs";
        EXPECT_EQ(unit->versionText(), "0460");
        return main;
    }

    std::unique_ptr<SimulatedUnit> unit;
    std::unique_ptr<MappedPort> port;
};

TEST_F(WinePeerWithUnit, IdentifyReadsTheUnitThroughTheComPort) {
    const auto r = Vup({"identify", "--port", port->name()});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const std::string& line : {"port: " + port->name(), std::string("model_code: 03"),
                                    std::string("version_text: 0450"), std::string("series: V4"),
                                    std::string("target: 04.60"), std::string("run: 1")}) {
        EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
    }
}

TEST_F(WinePeerWithUnit, UpdateWithYesDeliversBothImagesByteForByte) {
    const auto r = Vup({"update", "--yes", "--port", port->name()}, {{"HR5CPU_VUP_TIME_SCALE", "0.01"}});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;

    const std::string main = ExpectUpdated();
    // Every byte value crossed the line, those a line discipline would take included.
    for (char c : {'\x0D', '\x0A', '\x11', '\x13', '\x00', '\xFF'}) {
        EXPECT_NE(main.find(c, 4), std::string::npos) << Hex(std::string(1, c));
    }
}

// The Win32 wizard through all five pages, driven by window messages from its own test program; this
// side checks what the unit received.
TEST_F(WinePeerWithUnit, Win32WizardUpdatesTheUnitThroughAllFivePages) {
    const auto r = Run("test_win32_wizard.exe", {"--gtest_filter=Win32WizardWithUnit.*"},
                       {{"HR5_UNIT_PORT", port->name()}}, 600s);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    ExpectUpdated();
}

// The port as the device installation lists it: a device key like the one a driver writes.
TEST_F(WinePeerWithUnit, PortsListsTheUnitFromItsDeviceKeyAndIdentifyFindsIt) {
    const std::string key = "HKLM\\System\\CurrentControlSet\\Enum\\USB\\VID_1A2B&PID_3C4D\\HR5PEER" +
                            std::to_string(::getpid());
    const fs::path file = fs::path(wine.build) / "wine" / ("peer-" + std::to_string(::getpid()) + ".reg");
    {
        std::ofstream reg(file);
        reg << "REGEDIT4\n\n[" << key << "]\n"
            << "\"ClassGUID\"=\"{4d36e978-e325-11ce-bfc1-08002be10318}\"\n"
            << "\"DeviceDesc\"=\"ZEL PLC CPU Unit (simulated)\"\n\n"
            << "[" << key << "\\Device Parameters]\n"
            << "\"PortName\"=\"" << port->name() << "\"\n";
    }
    // Z: is the root of this side's file system inside the prefix.
    const auto imported =
        RunProcess({wine.run, "reg", "import", "Z:" + file.string()}, {{"HR5_WINE_BUILD", wine.build}});
    ASSERT_EQ(imported.exitStatus, 0) << imported.out << imported.err;

    const auto ports = Vup({"ports"});
    const auto json = Vup({"--json", "ports"});
    const auto identify = Vup({"identify"});
    RunProcess({wine.run, "reg", "delete", key, "/f"}, {{"HR5_WINE_BUILD", wine.build}});
    fs::remove(file);

    EXPECT_EQ(ports.exitStatus, 0) << ports.err;
    EXPECT_TRUE(HasLine(ports.out, port->name() + "\tZEL PLC CPU Unit (simulated)")) << ports.out;
    EXPECT_NE(json.out.find("{\"port\":\"" + port->name() + "\",\"description\":\"ZEL PLC CPU Unit (simulated)\",\"place\":"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(identify.exitStatus, 0) << identify.out << identify.err;
    EXPECT_TRUE(HasLine(identify.out, "port: " + port->name())) << identify.out;
    EXPECT_TRUE(HasLine(identify.out, "model_code: 03")) << identify.out;
}

// A V2 unit whose first run ends before its relay areas are written back (its first raw block
// refused): the Windows companion keeps them in a file, and the next run, against the unit left in
// update mode, takes them from that file and writes them back over the blank ones of the new firmware.
TEST_F(WinePeer, RelayAreasKeptInAFileAreWrittenBackByTheNextRun) {
    const auto pattern = [](std::size_t size, std::size_t step) {
        std::string text(size, '0');
        for (std::size_t i = 0; i < size; ++i) text[i] = "0123456789ABCDEF"[(i * step + 3) % 16];
        return text;
    };
    SimConfig config;
    config.modelCode = "03";
    config.versionText = "0299";
    config.runMode = false;
    config.rebootTime = 300ms;
    config.updateFromV2ClearsRelayAreas = true;
    config.lArea = pattern(4096, 5);
    config.rArea = pattern(8192, 11);
    config.rejectRawBlock = 0;
    SimulatedUnit unit(config);
    MappedPort port(wine, unit.slavePath());
    ASSERT_TRUE(port.ok());
    const std::map<std::string, std::string> fast = {{"HR5CPU_VUP_TIME_SCALE", "0.01"}};
    // The files of this unit's port: "FILE\tSAVED\tPORT\t...".
    const auto filesOfThisPort = [&] {
        std::vector<std::string> files;
        for (const auto& line : Lines(Vup({"relay-areas", "list"}).out)) {
            if (line.find("\t" + port.name() + "\t") != std::string::npos) files.push_back(line.substr(0, line.find('\t')));
        }
        return files;
    };

    const auto first = Vup({"update", "--yes", "--port", port.name()}, fast);
    EXPECT_NE(first.exitStatus, 0) << first.out << first.err;
    EXPECT_TRUE(unit.inUpdateMode());
    const auto kept = filesOfThisPort();
    ASSERT_EQ(kept.size(), 1u) << first.err;
    EXPECT_NE(first.err.find(kept[0]), std::string::npos) << first.err;  // named to the operator

    SimConfig again = config;
    again.rejectRawBlock = -1;
    again.lArea.clear();  // the unit keeps what it holds now
    again.rArea.clear();
    unit.setConfig(again);
    const auto second = Vup({"update", "--yes", "--port", port.name()}, fast);
    EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
    EXPECT_NE(second.err.find("taking the relay areas an earlier run kept"), std::string::npos) << second.err;
    EXPECT_EQ(unit.versionText(), "0460");
    EXPECT_TRUE(unit.relayAreas() == std::pair(config.lArea, config.rArea)) << "the relay areas differ";
    EXPECT_TRUE(filesOfThisPort().empty());
    EXPECT_TRUE(unit.violations().empty()) << ::testing::PrintToString(unit.violations());
}

// The raw line: bytes that a line discipline or software flow control would change cross unchanged
// both ways.
TEST_F(WinePeer, RawBytesCrossUnchangedBothWays) {
    PtyPair peer;
    MappedPort port(wine, peer.slavePath());
    ASSERT_TRUE(port.ok());
    const std::string request("\x0D\x0A\x11\x13\x00\xFF", 6);
    const std::string reply("\x0A\x11\x13\x00\xFF\x0D", 6);  // a text reply ends with its "\r"
    ProcessResult r;
    std::thread probe([&] { r = Probe(port.name(), Hex(request)); });
    const std::string received = peer.Read(request.size(), 30s);
    peer.Write(reply);
    probe.join();
    EXPECT_EQ(Hex(received), Hex(request));
    EXPECT_TRUE(HasLine(r.out, "rc=0 reply=" + Hex(reply))) << r.out << r.err;
}

// A unit that never answers: 105 after the system's own reply time-out (about 5.5 s).
TEST_F(WinePeer, SilentUnitGivesTheReplyTimeout) {
    PtyPair peer;
    MappedPort port(wine, peer.slavePath());
    ASSERT_TRUE(port.ok());
    const auto start = std::chrono::steady_clock::now();
    const auto r = Probe(port.name(), Hex("%EE#RT00\r"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(HasLine(r.out, "rc=105 reply=")) << r.out << r.err;
    EXPECT_GE(waited, 5s);
    EXPECT_EQ(peer.Read(9, 1s), "%EE#RT00\r");
}

// The line goes away while the tool waits for the reply: a failure at once, not a hang.
TEST_F(WinePeer, HangUpDuringTheReplyEndsTheExchange) {
    PtyPair peer;
    MappedPort port(wine, peer.slavePath());
    ASSERT_TRUE(port.ok());
    ProcessResult r;
    std::thread probe([&] { r = Probe(port.name(), Hex("%EE#RT00\r"), 60s); });
    const std::string received = peer.Read(9, 30s);
    peer.CloseMaster();
    probe.join();
    EXPECT_EQ(received, "%EE#RT00\r");
    EXPECT_TRUE(HasLine(r.out, "rc=103 reply=")) << "exit " << r.exitStatus << ": " << r.out << r.err;
}

}  // namespace
}  // namespace hr5::test
