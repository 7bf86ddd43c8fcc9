#pragma once
// One running copy per program file: an advisory lock on a file named after the program, in the
// user's runtime folder. The lock goes with the process, so a crashed copy leaves nothing held.
#include <filesystem>
#include <optional>
#include <string>

namespace hr5::app {

// The program file's name without directory and extension ("Hr5Cpu_RizedovIdAvez").
std::string ProgramName();

// $XDG_RUNTIME_DIR when it is an absolute path to a directory of ours, else a private folder of ours
// under the temp directory (created 0700 when missing); nothing when neither can be had safely, with
// the reason in `problem` ("<folder>: <why>").
std::optional<std::filesystem::path> LockDirectory(std::string* problem = nullptr);

class SingleInstanceGuard {
public:
    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(SingleInstanceGuard&& other) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&& other) noexcept;
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // The guard for `name` in `directory`; nothing when another copy holds it (`problem` left as it
    // is) or the lock cannot be had safely (a link in its place, a folder that is not ours, a folder
    // that cannot be made: `problem` says which).
    static std::optional<SingleInstanceGuard> Acquire(const std::string& name,
                                                      const std::optional<std::filesystem::path>& directory,
                                                      std::string* problem = nullptr);
    static std::optional<SingleInstanceGuard> Acquire(const std::string& name,
                                                      std::string* problem = nullptr);  // in LockDirectory()

private:
    explicit SingleInstanceGuard(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace hr5::app
