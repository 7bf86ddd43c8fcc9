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

#include "link/posix/RegisteredPorts.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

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
