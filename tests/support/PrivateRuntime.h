#pragma once
// A runtime folder of the process's own, set as XDG_RUNTIME_DIR before anything reads it, with the
// state folder and the port lock folder inside it: the registered ports, the staging folder, the
// single-instance locks, relay-area files and port locks of whatever the process starts (in process
// or as a child) then never meet those of the operator, another test or another run.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace hr5::test {

class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder() : owner_(::getpid()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/hr5cpu-run-XXXXXX";
        if (!::mkdtemp(pattern.data()) || ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1) != 0) {
            // Running on with the shared folder could send an image to somebody else's unit.
            std::perror("no private runtime folder");
            std::exit(2);
        }
        path_ = pattern;
        // State (relay-area files) and port lock files go there too: never the operator's, never
        // the machine's /run/lock, never another test's.
        const std::string state = path_ + "/state";
        const std::string locks = path_ + "/lock";
        if (::mkdir(state.c_str(), 0700) != 0 || ::mkdir(locks.c_str(), 0700) != 0 ||
            ::setenv("XDG_STATE_HOME", state.c_str(), 1) != 0 || ::setenv("HR5CPU_LOCK_DIR", locks.c_str(), 1) != 0) {
            std::perror("no private state or lock folder");
            std::exit(2);
        }
    }
    ~PrivateRuntimeFolder() {
        if (::getpid() != owner_) return;  // a forked child leaves it to its parent
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    pid_t owner_;
    std::string path_;
};

}  // namespace hr5::test
