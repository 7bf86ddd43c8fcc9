#pragma once
// A runtime folder of the process's own, set as XDG_RUNTIME_DIR before anything reads it: the
// registered ports, the staging folder and the single-instance locks of whatever the process starts
// (in process or as a child) then never meet those of the operator, another test or another run.
#include <stdlib.h>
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
