/*
 * Tests the per-user registry of simulated ports. Each process has one file, "<pid>.port", in
 * hr5cpu/ports under XDG_RUNTIME_DIR; it holds the device path, the description and an optional
 * place, each on a line ending in a newline. The fixture points XDG_RUNTIME_DIR at a fresh folder
 * for each test and restores it afterwards. Entries are written by RegisterPort or by hand and
 * read back through ListRegisteredPorts, FindControllerPorts and UnitLink::Open against PtyPair
 * pseudo-terminals; PortRegistryProblem's texts give the reason a folder is refused.
 */
#include "link/posix/RegisteredPorts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "link/UnitLink.h"
#include "tests/support/PtyPair.h"

namespace hr5 {
namespace {

namespace fs = std::filesystem;

// Widens char by char, which is faithful only for ASCII such as these device paths.
std::u16string Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every test gets a runtime folder of its own.
class RegisteredPorts : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the earlier value, or that there was none, so TearDown can put it back exactly.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
        char pattern[] = "/tmp/hr5-discovery-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        ::setenv("XDG_RUNTIME_DIR", pattern, 1);
    }
    void TearDown() override {
        if (oldRuntime_) {
            ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ignored;
        // Owner permissions go back on the ports folder first, so remove_all can enter it after a
        // test changed its mode.
        fs::permissions(folder(), fs::perms::owner_all, ignored);
        fs::remove_all(runtime_, ignored);
    }

    fs::path folder() const { return runtime_ / "hr5cpu" / "ports"; }
    fs::path entry(pid_t pid) const { return folder() / (std::to_string(pid) + ".port"); }
    // Both levels get owner-only permissions, the form the registry accepts; a folder open to
    // others is refused.
    void MakeFolder() const {
        fs::create_directories(folder());
        fs::permissions(runtime_ / "hr5cpu", fs::perms::owner_all);
        fs::permissions(folder(), fs::perms::owner_all);
    }

    fs::path runtime_;
    std::optional<std::string> oldRuntime_;
};

// An empty or unset runtime directory falls back to a per-uid folder under /tmp.
TEST_F(RegisteredPorts, FolderFollowsTheRuntimeDirectory) {
    EXPECT_EQ(PortRegistryFolder(), folder().string());
    const std::string fallback = "/tmp/hr5cpu-" + std::to_string(::getuid()) + "/ports";
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(PortRegistryFolder(), fallback);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PortRegistryFolder(), fallback);
}

// Registering writes "path\ndescription\n" under the current pid in a folder closed to group and
// others. The registered pty is listed after any udev devices and opens with a single attempt;
// after UnregisterPort the file is gone and the port is no longer listed.
TEST_F(RegisteredPorts, RegisteredPortIsFoundAndOpensUntilUnregistered) {
    test::PtyPair pty;
    ASSERT_TRUE(RegisterPort(pty.slavePath(), "ZEL PLC Simulated CPU"));
    EXPECT_EQ(ReadFile(entry(::getpid())), pty.slavePath() + "\nZEL PLC Simulated CPU\n");
    EXPECT_EQ(fs::status(folder()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    std::vector<std::u16string> portNames;
    std::vector<std::u16string> descriptions;
    FindControllerPorts(portNames, descriptions);
    ASSERT_FALSE(portNames.empty());  // udev devices, if any, come first
    EXPECT_EQ(portNames.back(), Wide(pty.slavePath()));
    EXPECT_EQ(descriptions.back(), u"ZEL PLC Simulated CPU");

    UnitLink link;
    link.openAttempts = 1;
    EXPECT_EQ(link.Open(portNames.back()), RC_OK);
    link.Close();

    UnregisterPort();
    EXPECT_FALSE(fs::exists(entry(::getpid())));
    FindControllerPorts(portNames, descriptions);
    EXPECT_EQ(std::count(portNames.begin(), portNames.end(), Wide(pty.slavePath())), 0);
}

// The second registration overwrites the same pid file. A directory count of one shows that no
// temporary file from the write is left behind.
TEST_F(RegisteredPorts, ARegistrationReplacesTheProcesssEarlierOne) {
    test::PtyPair first;
    test::PtyPair second;
    ASSERT_TRUE(RegisterPort(first.slavePath(), "ZEL PLC one"));
    ASSERT_TRUE(RegisterPort(second.slavePath(), "ZEL PLC two"));
    const std::vector<PortDevice> ports = ListRegisteredPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].portName, Wide(second.slavePath()));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);  // no temp left
}

TEST_F(RegisteredPorts, RefusesToRegisterWhatIsNotADevicePath) {
    // Refused: an empty path, a relative path, a climbing path, and a path with a newline that
    // would add lines to the entry.
    for (const char* path : {"", "pts/3", "/dev/pts/../sda", "/dev/pts/3\n/dev/sda"}) {
        EXPECT_FALSE(RegisterPort(path, "ZEL PLC")) << path;
    }
    EXPECT_TRUE(ListRegisteredPorts().empty());
}

TEST_F(RegisteredPorts, StaleEntriesAreSkippedAndRemoved) {
    test::PtyPair pty;
    MakeFolder();
    // A child that exits at once and is reaped gives a pid known to be gone, so its entry is
    // stale.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    WriteFile(entry(child), pty.slavePath() + "\nZEL PLC crashed simulator\n");        // process ended
    WriteFile(entry(::getpid()), "/dev/pts/hr5-gone\nZEL PLC device gone\n");         // device ended
    WriteFile(folder() / "notes.port", pty.slavePath() + "\nZEL PLC\n");              // not an entry name
    WriteFile(folder() / ("." + std::to_string(::getpid()) + ".port.tmp"), "half");   // being written

    // Both stale entries are deleted while being skipped; a file not named "<pid>.port" and a
    // temporary file being written are neither listed nor touched.
    EXPECT_TRUE(ListRegisteredPorts().empty());
    EXPECT_FALSE(fs::exists(entry(child)));
    EXPECT_FALSE(fs::exists(entry(::getpid())));
    EXPECT_TRUE(fs::exists(folder() / "notes.port"));
    EXPECT_TRUE(fs::exists(folder() / ("." + std::to_string(::getpid()) + ".port.tmp")));
}

TEST_F(RegisteredPorts, ListsInFileNameOrder) {
    test::PtyPair a;
    test::PtyPair b;
    MakeFolder();
    const pid_t self = ::getpid();
    const pid_t parent = ::getppid();
    WriteFile(entry(self), a.slavePath() + "\nZEL PLC self\n");
    WriteFile(entry(parent), b.slavePath() + "\nZEL PLC parent\n");
    // The order is by file-name string, not by pid number: "100.port" sorts before "99.port", so
    // the expected order is computed the same way.
    const bool selfFirst = std::to_string(self) + ".port" < std::to_string(parent) + ".port";

    const std::vector<PortDevice> ports = ListRegisteredPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[selfFirst ? 0 : 1].description, u"ZEL PLC self");
    EXPECT_EQ(ports[selfFirst ? 1 : 0].description, u"ZEL PLC parent");
    EXPECT_EQ(ports[selfFirst ? 0 : 1].portName, Wide(a.slavePath()));
}

// Each case writes only the current process's entry. Listed is a regular file whose lines end in
// newlines and whose path is absolute, not climbing, free of controls and links, and names a
// device other than /dev/tty or /dev/console. The description keeps its bytes apart from the final
// newline, so an ending "\r\n" leaves "\r".
TEST_F(RegisteredPorts, EntriesThatCannotBeTrustedAreNotListed) {
    test::PtyPair pty;
    const std::string device = pty.slavePath();
    const fs::path plainFile = runtime_ / "plain";
    WriteFile(plainFile, "x");
    using Maker = std::function<void(const fs::path&)>;
    const auto bytes = [](std::string content) -> Maker {
        return [content](const fs::path& p) { WriteFile(p, content); };
    };
    const std::string name = fs::path(device).filename().string();
    const struct {
        const char* what;
        Maker make;
        std::optional<std::u16string> description;  // none: not listed
    } cases[] = {
        {"sound entry", bytes(device + "\nZEL PLC\n"), u"ZEL PLC"},
        {"description as written, controls included", bytes(device + "\n\x1b[31mZEL\t PLC\x7f\r\n"),
         u"\x1b[31mZEL\t PLC\x7f\r"},
        {"link to an entry",
         [&](const fs::path& p) {
             WriteFile(runtime_ / "target", device + "\nZEL PLC\n");
             fs::create_symlink(runtime_ / "target", p);
         },
         std::nullopt},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
        {"too long", bytes(device + "\nZEL PLC" + std::string(5000, 'x') + "\n"), std::nullopt},
        {"relative path", bytes(device.substr(1) + "\nZEL PLC\n"), std::nullopt},
        {"climbing path", bytes("/dev/pts/../pts/" + name + "\nZEL PLC\n"), std::nullopt},
        {"control in path", bytes(device + "\x7f\nZEL PLC\n"), std::nullopt},
        {"no second line end", bytes(device + "\nZEL PLC"), std::nullopt},
        {"empty", bytes(""), std::nullopt},
        {"not a device", bytes(plainFile.string() + "\nZEL PLC\n"), std::nullopt},
        // A path that is a link, or leads through one, could point at anybody's terminal.
        {"link to the device",
         [&](const fs::path& p) {
             fs::create_symlink(device, runtime_ / "unit");
             WriteFile(p, (runtime_ / "unit").string() + "\nZEL PLC\n");
         },
         std::nullopt},
        {"path through a linked folder",
         [&](const fs::path& p) {
             fs::create_directory_symlink(fs::path(device).parent_path(), runtime_ / "pts");
             WriteFile(p, (runtime_ / "pts" / name).string() + "\nZEL PLC\n");
         },
         std::nullopt},
        {"the caller's own terminal", bytes("/dev/tty\nZEL PLC\n"), std::nullopt},
        {"the console", bytes("/dev/console\nZEL PLC\n"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case made, including the links it may have placed beside the
        // folder.
        fs::remove_all(folder());
        fs::remove(runtime_ / "unit");
        fs::remove(runtime_ / "pts");
        MakeFolder();
        c.make(entry(::getpid()));
        const std::vector<PortDevice> ports = ListRegisteredPorts();
        if (c.description) {
            ASSERT_EQ(ports.size(), 1u);
            EXPECT_EQ(ports[0].portName, Wide(device));
            EXPECT_EQ(ports[0].description, c.description);
        } else {
            EXPECT_TRUE(ports.empty());
        }
    }
}

// The third line is the place and counts only with its newline; later lines are ignored, and
// controls in it are kept as written.
TEST_F(RegisteredPorts, AnEntryMayTellWhereThePortHangs) {
    test::PtyPair pty;
    const std::string device = pty.slavePath();
    const struct {
        const char* what;
        std::string entry;
        std::u16string place;
    } cases[] = {
        {"no place line", device + "\nZEL PLC\n", u""},
        {"place line", device + "\nZEL PLC\n/devices/usb1/1-2\n", u"/devices/usb1/1-2"},
        {"place line without its end", device + "\nZEL PLC\n/devices/usb1/1-2", u""},
        {"controls kept as written", device + "\nZEL PLC\nbench\x1b 3\t\n", u"bench\x1b 3\t"},
        {"lines after it ignored", device + "\nZEL PLC\nbench 3\nmore\n", u"bench 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        MakeFolder();
        WriteFile(entry(::getpid()), c.entry);
        const std::vector<PortDevice> ports = ListRegisteredPorts();
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_EQ(ports[0].description, u"ZEL PLC");
        EXPECT_EQ(ports[0].place, c.place);
    }

    // Registered with a place, the port is listed with it, index-aligned with its name.
    ASSERT_TRUE(RegisterPort(device, "ZEL PLC Simulated CPU", "bench\n3"));
    // RegisterPort drops the newline inside the place ("bench\n3" is stored as "bench3"), so the
    // entry keeps exactly three lines.
    EXPECT_EQ(ReadFile(entry(::getpid())), device + "\nZEL PLC Simulated CPU\nbench3\n");
    ControllerPorts found;
    FindControllerPorts(found);
    ASSERT_FALSE(found.portNames.empty());
    ASSERT_EQ(found.places.size(), found.portNames.size());
    EXPECT_EQ(found.portNames.back(), Wide(device));
    EXPECT_EQ(found.places.back(), u"bench3");
}

// What is matched is the description as written; what is listed is that text made showable.
TEST_F(RegisteredPorts, AControllerIsKnownByItsDescriptionAsWrittenNotAsShown) {
    // The parent's pid is used for the second entry because that process is alive, so the entry is
    // not removed as stale.
    test::PtyPair a;
    test::PtyPair b;
    MakeFolder();
    WriteFile(entry(::getpid()), a.slavePath() + "\nZEL\x1b PLC\n");  // "ZEL PLC" only once cleaned
    WriteFile(entry(::getppid()), b.slavePath() + "\nZEL PLC\x1b]0;title\x07\n");
    std::vector<std::u16string> portNames;
    std::vector<std::u16string> descriptions;
    FindControllerPorts(portNames, descriptions);
    EXPECT_EQ(std::count(portNames.begin(), portNames.end(), Wide(a.slavePath())), 0);
    const auto at = std::find(portNames.begin(), portNames.end(), Wide(b.slavePath()));
    ASSERT_NE(at, portNames.end());
    // ESC and BEL are each replaced by one U+FFFD in the listed description; the first entry
    // matched only once cleaned, so it is not listed.
    EXPECT_EQ(descriptions[static_cast<std::size_t>(at - portNames.begin())], u"ZEL PLC\uFFFD]0;title\uFFFD");
}

// A listed device that is no terminal is refused when it is opened, before it is locked or written.
TEST_F(RegisteredPorts, ADeviceThatIsNoTerminalIsNotOpened) {
    MakeFolder();
    // Listing does not check that the device is a terminal, so /dev/null is listed; only Open
    // refuses it.
    WriteFile(entry(::getpid()), "/dev/null\nZEL PLC\n");
    const std::vector<PortDevice> ports = ListRegisteredPorts();
    ASSERT_EQ(ports.size(), 1u);
    UnitLink link;
    link.openAttempts = 1;
    EXPECT_EQ(link.Open(ports[0].portName), RC_PORT_OPEN_FAILED);
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(RegisteredPorts, AFolderOthersMayWriteToIsNotUsed) {
    test::PtyPair pty;
    MakeFolder();
    WriteFile(entry(::getpid()), pty.slavePath() + "\nZEL PLC\n");
    ASSERT_EQ(ListRegisteredPorts().size(), 1u);

    // An empty text means the folder is usable.
    EXPECT_EQ(PortRegistryProblem(), "");

    // With the folder writable by others, nothing is listed or registered, and the reason is
    // given. A link put in the folder's place is refused the same way.
    fs::permissions(folder(), fs::perms::all);
    EXPECT_TRUE(ListRegisteredPorts().empty());
    EXPECT_FALSE(RegisterPort(pty.slavePath(), "ZEL PLC"));
    EXPECT_EQ(PortRegistryProblem(), folder().string() + ": others may write into it");

    fs::permissions(folder(), fs::perms::owner_all);
    fs::rename(folder(), runtime_ / "elsewhere");
    fs::create_directory_symlink(runtime_ / "elsewhere", folder());
    EXPECT_TRUE(ListRegisteredPorts().empty());
    EXPECT_EQ(PortRegistryProblem(), folder().string() + ": a link, not a folder");
}

// Another user's folder in the shared place is reported with its reason; a folder that is not there
// yet is no problem until one must be made.
TEST_F(RegisteredPorts, AnUnusableFolderIsReportedWithItsReason) {
    // Run as root, a folder handed to another uid is reported with both owners and nothing is
    // listed. A folder the owner may not write is no problem for reading, but the call with true
    // reports EACCES; root passes mode checks, so that check runs only for other users. A link is
    // refused even when it leads nowhere, and a missing runtime folder gives ENOENT's text.
    EXPECT_EQ(PortRegistryProblem(), "");
    fs::create_directory(runtime_ / "hr5cpu");
    fs::permissions(runtime_ / "hr5cpu", fs::perms::owner_all);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((runtime_ / "hr5cpu").c_str(), 65534, 65534), 0);
        EXPECT_EQ(PortRegistryProblem(),
                  (runtime_ / "hr5cpu").string() + ": belongs to user 65534, not to this user (0)");
        EXPECT_TRUE(ListRegisteredPorts().empty());
        ASSERT_EQ(::chown((runtime_ / "hr5cpu").c_str(), 0, 0), 0);
    }
    fs::permissions(runtime_ / "hr5cpu", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(PortRegistryProblem(), "") << "nothing registered yet";
    if (::geteuid() != 0) {
        EXPECT_EQ(PortRegistryProblem(true), folder().string() + ": Permission denied");
    }
    fs::remove(runtime_ / "hr5cpu");
    fs::create_symlink(runtime_ / "nowhere", runtime_ / "hr5cpu");
    EXPECT_EQ(PortRegistryProblem(true), (runtime_ / "hr5cpu").string() + ": a link, not a folder");
    ::setenv("XDG_RUNTIME_DIR", (runtime_ / "no-such-folder").c_str(), 1);
    EXPECT_EQ(PortRegistryProblem(), (runtime_ / "no-such-folder").string() + ": No such file or directory");
}

}  // namespace
}  // namespace hr5
