// Registration of a simulated unit's port for discovery: folder, file content, removal, and the
// program's own start and stop.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "sim/PortRegistration.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

// Makes a fresh directory from the mkdtemp pattern and removes it with its contents through a
// shell rm -rf on destruction.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/hr5-sim-test-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Returns the file's bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// With XDG_RUNTIME_DIR set, the folder is hr5cpu/ports under it; set but empty, it falls back to a
// folder under /tmp named with the user id. The variable is restored afterwards, or unset if it
// was unset before.
TEST(PortRegistration, FolderFollowsTheRuntimeDirectory) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(RegisteredPortsFolder(), "/run/user/1234/hr5cpu/ports");
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(RegisteredPortsFolder(), "/tmp/hr5cpu-" + std::to_string(::getuid()) + "/ports");
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

// The file is named by the process id and holds the port and the description, one per line. Both
// created folders must be owner-only (0700), and destroying the registration at the end of the
// scope must remove the file.
TEST(PortRegistration, WritesTwoLinesAndRemovesThemAgain) {
    TempDir dir;
    const std::string folder = dir.path() + "/hr5cpu/ports";
    std::string error;
    {
        PortRegistration registration;
        ASSERT_TRUE(registration.Register("/dev/pts/9", "ZEL PLC CPU Unit (simulated)", error, folder)) << error;
        const std::string file = folder + "/" + std::to_string(::getpid()) + ".port";
        EXPECT_EQ(registration.filePath(), file);
        EXPECT_EQ(ReadFile(file), "/dev/pts/9\nZEL PLC CPU Unit (simulated)\n");
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((dir.path() + "/hr5cpu").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(Exists(folder + "/" + std::to_string(::getpid()) + ".port"));
}

// Register must fail for a parent that others can write, for a path through a symbolic link, and
// for a port holding a newline. chmod follows mkdir because the umask may clear bits that mkdir
// asked for.
TEST(PortRegistration, RefusesAFolderOthersCanWriteOrALink) {
    TempDir dir;
    std::string error;
    PortRegistration registration;
    ASSERT_EQ(::mkdir((dir.path() + "/open").c_str(), 0777), 0);
    ::chmod((dir.path() + "/open").c_str(), 0777);
    EXPECT_FALSE(registration.Register("/dev/pts/9", "ZEL PLC", error, dir.path() + "/open/ports"));
    ASSERT_EQ(::symlink("/tmp", (dir.path() + "/link").c_str()), 0);
    EXPECT_FALSE(registration.Register("/dev/pts/9", "ZEL PLC", error, dir.path() + "/link/ports"));
    EXPECT_FALSE(registration.Register("/dev/pts/9\nx", "ZEL PLC", error, dir.path() + "/ok/ports"));
}

// Runs the simulator in a child whose stdout is the pipe and whose XDG_RUNTIME_DIR is the
// temporary folder, reads the first output line as its port, then sends SIGTERM and expects exit
// status 0 with the registration file gone.
TEST(SimProgram, PrintsItsPortRegistersAndUnregistersOnTerm) {
    TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        ::execl(HR5_SIM_PROGRAM, "hr5cpu-sim", "--quiet", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    EXPECT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
    const std::string file = dir.path() + "/hr5cpu/ports/" + std::to_string(child) + ".port";
    // Polls up to 100 times, 20 ms apart, because the file may appear after the port line is
    // printed.
    for (int i = 0; i < 100 && !Exists(file); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ReadFile(file), line + "\nZEL PLC CPU Unit (simulated)\n");
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Exists(file));
}

}  // namespace
}  // namespace hr5
