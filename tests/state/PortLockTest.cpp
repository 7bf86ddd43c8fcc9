// The run-long port lock: the convention's file with the holder's pid, refused while the holder
// lives, taken over from a holder that is gone, removed when released.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "state/PortLock.h"

namespace hr5::state {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process that is certainly gone: a child that has been reaped.
pid_t GonePid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(PortLock, NamesFollowTheConvention) {
    EXPECT_EQ(PortLockName("/dev/null"), "LCK..null");
    EXPECT_EQ(PortLockName("/dev/does-not-exist"), "");
    EXPECT_EQ(PortLockFolder(), fs::path(std::getenv("HR5CPU_LOCK_DIR")));
    // Links are followed to the device: the same port has one lock whatever name opened it.
    const fs::path link = PortLockFolder() / "by-id-link";
    fs::create_symlink("/dev/null", link);
    EXPECT_EQ(PortLockName(link.string()), "LCK..null");
    fs::remove(link);
}

TEST(PortLock, HeldLockKeepsOthersOutUntilReleased) {
    const fs::path file = PortLockFolder() / "LCK..null";
    PortLocks first;
    ASSERT_EQ(first.Lock("/dev/null"), PortLocks::Result::Locked);
    EXPECT_EQ(ReadFile(file), std::string(10 - std::to_string(::getpid()).size(), ' ') + std::to_string(::getpid()) + "\n");
    EXPECT_EQ(first.Lock("/dev/null"), PortLocks::Result::Locked);  // again: already ours

    PortLocks second;  // another run, in this process or elsewhere
    EXPECT_EQ(second.Lock("/dev/null"), PortLocks::Result::InUse);
    EXPECT_EQ(second.holderPid, ::getpid());
    EXPECT_NE(DescribeProcess(second.holderPid).find(std::to_string(::getpid()) + " ("), std::string::npos);

    first.ReleaseAll();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(second.Lock("/dev/null"), PortLocks::Result::Locked);
}

TEST(PortLock, StaleAndUnreadableLocksAreTakenOver) {
    const fs::path file = PortLockFolder() / "LCK..null";
    for (const std::string& stale : {std::to_string(GonePid()) + "\n", std::string("garbage\n"), std::string()}) {
        std::ofstream(file) << stale;
        PortLocks locks;
        EXPECT_EQ(locks.Lock("/dev/null"), PortLocks::Result::Locked) << stale;
        EXPECT_EQ(std::stol(ReadFile(file)), ::getpid());
    }
}

TEST(PortLock, ALiveHolderElsewhereIsNamed) {
    const fs::path file = PortLockFolder() / "LCK..null";
    std::ofstream(file) << "         1\n";  // init: alive, and never us
    PortLocks locks;
    EXPECT_EQ(locks.Lock("/dev/null"), PortLocks::Result::InUse);
    EXPECT_EQ(locks.holderPid, 1);
    locks.ReleaseAll();
    EXPECT_TRUE(fs::exists(file));  // not ours to remove
    fs::remove(file);
}

TEST(PortLock, AMissingFolderDoesNotStopTheRun) {
    const std::string own = std::getenv("HR5CPU_LOCK_DIR");
    ::setenv("HR5CPU_LOCK_DIR", (own + "/missing").c_str(), 1);
    PortLocks locks;
    EXPECT_EQ(locks.Lock("/dev/null"), PortLocks::Result::NoLockFolder);
    EXPECT_FALSE(locks.problem.empty());
    ::setenv("HR5CPU_LOCK_DIR", own.c_str(), 1);
}

}  // namespace
}  // namespace hr5::state
