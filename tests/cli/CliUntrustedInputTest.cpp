// The companion against files, folders and ports that are not what they claim to be: libraries that
// are FIFOs, links or hostile, ports that cannot be opened, registry folders that cannot be used.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/CliTestSupport.h"

namespace hr5::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFixtureDir = HR5_CLI_FIXTURE_DIR;
const std::map<std::string, std::string> kFast = {{"HR5CPU_VUP_TIME_SCALE", "0.01"}};

// A library folder of its own: the sample libraries copied in, then changed by the test.
class LibraryFolder {
public:
    LibraryFolder() {
        for (const char* name : {"Hr5Cpu_V4_en.dll", "Hr5Cpu_R460.dll"}) {
            fs::copy_file(fs::path(kSampleLibDir) / name, fs::path(folder_.path()) / name);
        }
    }
    const std::string& path() const { return folder_.path(); }
    fs::path operator/(const std::string& name) const { return fs::path(folder_.path()) / name; }
    // The language library replaced by a fixture (a copy, as it would be installed).
    void UseLanguageFixture(const std::string& fixture) const {
        fs::copy_file(fs::path(kFixtureDir) / fixture / "Hr5Cpu_V4_en.dll", *this / "Hr5Cpu_V4_en.dll",
                      fs::copy_options::overwrite_existing);
    }
    // `name` replaced by what `make` puts in its place.
    template <typename Make>
    void Replace(const std::string& name, Make make) const {
        fs::remove(*this / name);
        make((*this / name).string());
    }

private:
    ScratchFolder folder_;
};

void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

// The unit as identify sees it: unchanged when "run: 1" and its old version are still there.
bool UnitUntouched(const std::string& port) {
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "identify", "--port", port});
    return r.exitStatus == 0 && r.out.find("version_text: 0450\n") != std::string::npos &&
           r.out.find("run: 1\n") != std::string::npos;
}

// Libraries are read only from regular files of their own name, without waiting: a FIFO held every
// program in its open, a link could lead anywhere. The guard turns a hang into a failure here.
TEST(CliLibraries, AFifoOrALinkInPlaceOfALibraryIsRefusedAtOnce) {
    const struct {
        const char* what;
        std::string library;
        bool link;  // else a FIFO
        std::vector<std::string> command;
        std::string shown;
    } cases[] = {
        {"FIFO firmware, inspect", "Hr5Cpu_R460.dll", false, {"inspect"}, "Resource file cannot be read"},
        {"FIFO firmware, update", "Hr5Cpu_R460.dll", false, {"update", "--port", "/dev/hr5-none"},
         "Resource file cannot be read"},
        {"FIFO language library, update", "Hr5Cpu_V4_en.dll", false, {"update", "--port", "/dev/hr5-none"},
         "HR5Cpu_V4_VupEnu Resource file cannot be read."},
        {"linked firmware, inspect", "Hr5Cpu_R460.dll", true, {"inspect"}, "Resource file cannot be read"},
        {"linked language library, update", "Hr5Cpu_V4_en.dll", true, {"update", "--port", "/dev/hr5-none"},
         "HR5Cpu_V4_VupEnu Resource file cannot be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryFolder dir;
        const std::string real = (dir / "real.dll").string();
        fs::copy_file(dir / c.library, real);
        dir.Replace(c.library, [&](const std::string& p) {
            if (c.link) {
                fs::create_symlink(real, p);
            } else {
                MakeFifo(p);
            }
        });
        std::vector<std::string> argv = {kVup, "--lib-dir", dir.path()};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        const auto r = RunProcess(argv, kFast, "", 60s);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.link ? "a link, not the library itself" : "not a regular file"), std::string::npos)
            << r.err;
    }
}

TEST(CliLibraries, AnOversizedFirmwareLibraryIsRefusedByItsSize) {
    LibraryFolder dir;
    dir.Replace("Hr5Cpu_R460.dll", [](const std::string& p) {
        std::ofstream(p) << "MZ";
        fs::resize_file(p, 300ull * 1024 * 1024);  // sparse: no disk is used
    });
    const auto r = RunProcess({kVup, "--lib-dir", dir.path(), "inspect"}, {}, "", 60s);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
}

// A library cut short made the companion ask blank questions and then write the firmware.
TEST(CliLibraries, ALanguageLibraryWithoutTheTextsItWouldShowIsNotUsed) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    const struct {
        const char* fixture;
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {"Lacking", {"--skip-mode-check"}, "lacks texts it would show (string 20006 20016 20018)"},
        // The fixtures have no dialogs: the mode check page would be a bare question.
        {"Escapes", {}, "lacks the texts of the mode check page (dialog 8503)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        LibraryFolder dir;
        dir.UseLanguageFixture(c.fixture);
        std::vector<std::string> argv = {kVup, "--lib-dir", dir.path(), "update", "--port", unit.port(), "--yes"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const auto r = RunProcess(argv, kFast);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing was asked";
        EXPECT_TRUE(UnitUntouched(unit.port()));
    }
}

// Escape sequences in a library's texts cleared the screen, set the title and faked a line.
TEST(CliLibraries, EscapeSequencesInLibraryTextsNeverReachTheTerminal) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    LibraryFolder dir;
    dir.UseLanguageFixture("Escapes");
    const auto declined = RunProcess(
        {kVup, "--lib-dir", dir.path(), "update", "--skip-mode-check", "--port", unit.port()}, kFast, "n\n");
    EXPECT_EQ(declined.exitStatus, 5) << declined.out << declined.err;
    const auto noPort = RunProcess({kVup, "--lib-dir", dir.path(), "update", "--port", "/dev/hr5-none", "--yes",
                                    "--skip-mode-check"},
                                   kFast);
    EXPECT_EQ(noPort.exitStatus, 1);
    for (const auto* r : {&declined, &noPort}) {
        for (const std::string* stream : {&r->out, &r->err}) {
            for (unsigned char c : *stream) {
                EXPECT_TRUE(c >= 0x20 || c == '\n') << "control character " << int(c) << " in:\n" << *stream;
            }
            EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos) << "C1 control in:\n" << *stream;
        }
    }
    const std::string replaced = "\xef\xbf\xbd";  // U+FFFD
    EXPECT_NE(declined.out.find("== " + replaced + "[2J" + replaced + "[HConfirmation" + replaced +
                                "]0;Update complete" + replaced + "\n"),
              std::string::npos)
        << declined.out;
    EXPECT_NE(declined.out.find("Model: "), std::string::npos);
    EXPECT_NE(declined.out.find(replaced + "Update complete" + replaced + "K\n"), std::string::npos) << declined.out;
    EXPECT_NE(noPort.out.find("The port cannot be opened." + replaced + "[1A" + replaced + "[2K\n"),
              std::string::npos)
        << noPort.out;
}

// A failed open keeps the system's error: the hint names the real cause without trying again.
TEST(CliPorts, AFailedOpenIsExplainedByItsCause) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder dir;
    const std::string file = dir.path() + "/not-a-port";
    std::ofstream(file) << "x";
    const int holder = ::open(unit.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);  // as another copy of the tool holds it
    const struct {
        std::string port;
        std::string hint;
    } cases[] = {
        {"/dev/hr5-no-such-port", "no such device: /dev/hr5-no-such-port"},
        {"hr5-no-such-port", "no such device: /dev/hr5-no-such-port"},
        {file, file + " is not a serial port"},
        {"/dev/null", "/dev/null is not a serial port"},
        {"/dev/tty", "/dev/tty is not a serial port"},
        {unit.port(), unit.port() + " is held by another program; 'fuser -v " + unit.port() + "' names it"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"identify", "update"}) {
            SCOPED_TRACE(c.port + " " + command);
            const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, command, "--port", c.port}, kFast);
            EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("hr5cpu-vup: " + c.hint), std::string::npos) << r.err;
        }
    }
    ::close(holder);
    std::ifstream written(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "x") << "nothing was written to the file";
}

// The group that owns the device is named, as the open saw it. Needs another user to run as.
TEST(CliPorts, NoPermissionNamesTheGroupThatOwnsThePort) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    struct stat st {};
    ASSERT_EQ(::stat(unit.port().c_str(), &st), 0);
    ASSERT_EQ(::chmod(unit.port().c_str(), 0660), 0);
    const group* g = ::getgrgid(st.st_gid);
    const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
    const auto r = RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kVup,
                               "--lib-dir", kSampleLibDir, "identify", "--port", unit.port()});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("no permission to open " + unit.port() + "; it belongs to the group '" + name + "'"),
              std::string::npos)
        << r.err;
}

// What a device says about itself, its place included, is listed with its controls replaced, in the
// text and in the JSON document alike.
TEST(CliPorts, ADevicesDescriptionAndPlaceAreListedWithoutTheirControls) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder runtime;
    const fs::path folder = fs::path(runtime.path()) / "hr5cpu" / "ports";
    fs::create_directories(folder);
    fs::permissions(folder.parent_path(), fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(folder / (std::to_string(::getpid()) + ".port"))
        << unit.port() << "\nZEL PLC\x1b[2J unit\nbench\x1b]0;t\x07 3\n";
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime.path()}};
    const std::string replaced = "\xEF\xBF\xBD";
    const std::string description = "ZEL PLC" + replaced + "[2J unit";
    const std::string place = "bench" + replaced + "]0;t" + replaced + " 3";

    const auto text = RunProcess({kVup, "ports"}, env);
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_NE(text.out.find(unit.port() + "\t" + description + "\t" + place + "\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);

    const auto json = RunProcess({kVup, "--json", "ports"}, env);
    const auto doc = Document(json);
    ASSERT_TRUE(doc) << json.out;
    const JsonValue* ports = doc->Find("ports");
    ASSERT_TRUE(ports && ports->kind == JsonValue::Kind::Array);
    bool found = false;
    for (const JsonValue& port : ports->items) {
        if (Text(port, "port") != unit.port()) continue;
        found = true;
        EXPECT_EQ(Text(port, "description"), description);
        EXPECT_EQ(Text(port, "place"), place);
    }
    EXPECT_TRUE(found) << json.out;
}

// Another user's folder in the shared place: `ports` listed nothing and said nothing.
TEST(CliPorts, AnUnusableRegistryFolderIsReportedAndPortsFails) {
    ScratchFolder runtime;
    const fs::path folder = fs::path(runtime.path()) / "hr5cpu";
    fs::create_directory(folder);
    std::string reason = "others may write into it";
    fs::permissions(folder, fs::perms::all);
    if (::geteuid() == 0) {
        fs::permissions(folder, fs::perms::owner_all);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        reason = "belongs to user 65534, not to this user (0)";
    }
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime.path()}};
    const auto text = RunProcess({kVup, "ports"}, env);
    EXPECT_EQ(text.exitStatus, 1);
    EXPECT_NE(text.err.find("the registered ports cannot be read: " + folder.string() + ": " + reason),
              std::string::npos)
        << text.err;
    const auto json = RunProcess({kVup, "--json", "ports"}, env);
    EXPECT_EQ(json.exitStatus, 1);
    if (const auto doc = Document(json)) {
        ASSERT_NE(doc->Find("ok"), nullptr);
        EXPECT_EQ(doc->Find("ok")->kind, JsonValue::Kind::Bool);
        EXPECT_FALSE(doc->Find("ok")->boolean);
        EXPECT_NE(doc->Find("ports"), nullptr) << "the ports that could be listed are still there";
    }
    ::chown(folder.c_str(), ::geteuid(), ::getegid());
}

}  // namespace
}  // namespace hr5::test
