// The program: it prints its port, registers it for discovery while it runs and removes the entry
// when it is told to stop.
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
#include <vector>

#include "link/posix/RegisteredPorts.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

// Creates a unique directory under /tmp when built and deletes it recursively when destroyed, so
// each test gets its own runtime folder that does not outlive it.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the trailing XXXXXX in place, which is why the template is a writable
        // array and not a string literal.
        char name[] = "/tmp/hr5-sim-test-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Returns the whole file as raw bytes; a file that cannot be opened yields an empty string, not an
// error.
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

// hr5cpu-sim with its runtime folder in `dir`; the first line of its output is read.
class SimProgram {
public:
    // The child sends its standard output into the pipe and gets XDG_RUNTIME_DIR set to dir before
    // exec, exiting with 127 if exec fails; the parent keeps only the read end and blocks until
    // the first output line, which it takes as the port.
    SimProgram(const std::string& dir, std::vector<std::string> options) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            // options is taken by value so its strings can lend the non-const char* pointers that
            // execv requires.
            std::vector<char*> argv{const_cast<char*>("hr5cpu-sim"), const_cast<char*>("--quiet")};
            for (std::string& o : options) argv.push_back(o.data());
            argv.push_back(nullptr);
            ::execv(HR5_SIM_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        port_ = Line();
    }
    ~SimProgram() {
        if (pid_ > 0) Stop();
        if (out_ >= 0) ::close(out_);
    }
    // Reads one byte at a time so nothing after the newline is consumed; end of output or a read
    // error ends the line early, without the newline.
    std::string Line() {
        std::string line;
        char c = 0;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Sends SIGTERM and waits for the child; returns its exit code on a normal exit and -1 if a
    // signal ended it. Clearing pid_ keeps the destructor from stopping it a second time.
    int Stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }
    const std::string& port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string port_;
};

// Polls up to 100 times at 20 ms, about two seconds in all, then reads whatever is there, an empty
// string if the file never appeared.
std::string WaitForFile(const std::string& file) {
    for (int i = 0; i < 100 && !Exists(file); ++i) std::this_thread::sleep_for(20ms);
    return ReadFile(file);
}

TEST(SimProgram, PrintsItsPortRegistersAndUnregistersOnTerm) {
    TempDir dir;
    SimProgram sim(dir.path(), {});
    // rfind from position 0 only matches at the start, so this checks that the port is a /dev/pts/
    // path.
    EXPECT_EQ(sim.port().rfind("/dev/pts/", 0), 0u) << sim.port();
    // The registration file is named after the child's process id.
    const std::string file = dir.path() + "/hr5cpu/ports/" + std::to_string(sim.pid()) + ".port";
    EXPECT_EQ(WaitForFile(file), sim.port() + "\nZEL PLC CPU Unit (simulated)\n");
    EXPECT_EQ(sim.Stop(), 0);
    // A clean stop must also remove the registration file.
    EXPECT_FALSE(Exists(file));
}

TEST(SimProgram, RegistersItsPlace) {
    TempDir dir;
    SimProgram sim(dir.path(), {"--place", "bench 3"});
    const std::string file = dir.path() + "/hr5cpu/ports/" + std::to_string(sim.pid()) + ".port";
    EXPECT_EQ(WaitForFile(file), sim.port() + "\nZEL PLC CPU Unit (simulated)\nbench 3\n");
    EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace hr5
