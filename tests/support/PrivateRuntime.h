#pragma once
// A runtime folder of the process's own, set before anything reads it, with the state folder and the
// port lock folder inside it: the registered ports, the staging folder, the single-instance locks,
// relay-area files and port locks of whatever the process starts (in process or as a child) then
// never meet those of the operator, another test or another run. On Linux it is XDG_RUNTIME_DIR; on
// Windows the staging folder lives under TEMP, which is set instead.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hr5::test {

class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder() : owner_(CurrentProcess()) {
        if (!Make()) {
            // Running on with the shared folder could send an image to somebody else's unit.
            std::perror("no private runtime folder");
            std::exit(2);
        }
    }
    ~PrivateRuntimeFolder() {
        if (CurrentProcess() != owner_) return;  // a forked child leaves it to its parent
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

    const std::string& path() const { return path_; }

private:
#ifdef _WIN32
    static long CurrentProcess() { return _getpid(); }
    bool Make() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) return false;
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto folder = base / ("hr5cpu-run-" + std::to_string(_getpid()) + "-" + std::to_string(random()));
            if (!std::filesystem::create_directory(folder, error)) continue;
            path_ = folder.string();
            // The update history and relay-area files go to LOCALAPPDATA, port locks to
            // HR5CPU_LOCK_DIR: this folder's too.
            const std::string locks = (folder / "lock").string();
            return std::filesystem::create_directory(locks, error) && _putenv_s("TEMP", path_.c_str()) == 0 &&
                   _putenv_s("TMP", path_.c_str()) == 0 && _putenv_s("LOCALAPPDATA", path_.c_str()) == 0 &&
                   _putenv_s("HR5CPU_LOCK_DIR", locks.c_str()) == 0;
        }
        return false;
    }
#else
    static long CurrentProcess() { return ::getpid(); }
    bool Make() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/hr5cpu-run-XXXXXX";
        if (!::mkdtemp(pattern.data()) || ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1) != 0) return false;
        path_ = pattern;
        // State (relay-area files) and port lock files go there too: never the operator's, never
        // the machine's /run/lock, never another test's.
        const std::string state = path_ + "/state";
        const std::string locks = path_ + "/lock";
        return ::mkdir(state.c_str(), 0700) == 0 && ::mkdir(locks.c_str(), 0700) == 0 &&
               ::setenv("XDG_STATE_HOME", state.c_str(), 1) == 0 && ::setenv("HR5CPU_LOCK_DIR", locks.c_str(), 1) == 0;
    }
#endif

    long owner_;
    std::string path_;
};

}  // namespace hr5::test
