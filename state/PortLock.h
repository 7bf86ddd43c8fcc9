#pragma once
// A run-long lock on a unit's port. The per-exchange exclusive open only keeps others out while a
// command is on the line; this keeps a second run away for the whole update, the unit's restart
// included. On Linux it is taken the way serial programs there take it: a lock file LCK..<device
// name> holding the holder's pid, in /run/lock, which terminal programs that honour the convention
// respect too. On Windows it is a byte-range lock (LockFileEx) on LCK..<port> in a folder every user
// session shares, %ProgramData%\hr5cpu\locks, with the holder's pid at the file's start.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hr5::state {

// HR5CPU_LOCK_DIR (for tests, so that they never touch the machine's lock folder), else /run/lock
// (Windows: %ProgramData%\hr5cpu\locks).
std::filesystem::path PortLockFolder();

// The lock file's name for a device path: links followed, the name below /dev with '/' as '_'
// (/dev/ttyACM0 gives LCK..ttyACM0, /dev/pts/3 LCK..pts_3); on Windows the port's name in capitals
// (\\.\com3 gives LCK..COM3). Empty when the path names no device.
std::string PortLockName(std::string_view devicePath);

class PortLocks {
public:
    enum class Result { Locked, InUse, NoLockFolder };

    PortLocks() = default;
    PortLocks(const PortLocks&) = delete;
    PortLocks& operator=(const PortLocks&) = delete;
    ~PortLocks() { ReleaseAll(); }

    // Locks the device (again a no-op when this object holds it already). A lock of a process that is
    // gone is removed and taken over. InUse names the holder in holderPid. NoLockFolder: the folder is
    // missing or not writable, so the convention cannot be kept; the exclusive open still applies.
    Result Lock(std::string_view devicePath);
    // Removes every lock file this object made (Windows: drops every lock it holds).
    void ReleaseAll();

    pid_t holderPid = 0;       // after InUse
    std::string problem;       // after NoLockFolder
    const std::vector<std::filesystem::path>& held() const { return held_; }

private:
    std::vector<std::filesystem::path> held_;
    std::vector<std::intptr_t> handles_;  // Windows: the open lock files, whose handles hold the locks
};

// "1234 (hr5cpu-vup)", or the pid alone where its name cannot be read.
std::string DescribeProcess(pid_t pid);

}  // namespace hr5::state
