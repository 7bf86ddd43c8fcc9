/*
 * Tests the guard that lets one copy of a program run per name. SingleInstanceGuard::Acquire
 * returns an engaged optional while it holds "<name>.lock" in the given folder. It returns an
 * empty one when another holder, a link, a directory, a name with a slash or no folder is in the
 * way. LockDirectory takes XDG_RUNTIME_DIR only while that folder is owner-only. The later tests
 * start the wizard with posix_spawn, giving it its own runtime folder and a log file for output.
 * They poll Acquire to learn when the child holds its lock, then collect its exit status with
 * WaitFor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/SingleInstance.h"

// Declared here because Spawn walks the test's own environment to build the child's.
extern char** environ;

namespace hr5::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private folder of our own for the lock files of one test.
class LockFolder {
public:
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700; on failure path
    // stays empty, which every test checks before going on.
    LockFolder() {
        std::string pattern = (fs::temp_directory_path() / "hr5-lock-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~LockFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    fs::path path;
};

TEST(SingleInstance, OneGuardPerProgramName) {
    LockFolder dir;
    ASSERT_FALSE(dir.path.empty());
    auto first = SingleInstanceGuard::Acquire("Hr5Cpu_RizedovIdAvez", dir.path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SingleInstanceGuard::Acquire("Hr5Cpu_RizedovIdAvez", dir.path)) << "a second copy";
    EXPECT_TRUE(SingleInstanceGuard::Acquire("Hr5Cpu_RizedovIdAvez_copy", dir.path)) << "another file name";
    // Resetting the optional destroys the guard, and the Acquire below succeeds only if that
    // released the lock.
    first.reset();
    EXPECT_TRUE(SingleInstanceGuard::Acquire("Hr5Cpu_RizedovIdAvez", dir.path)) << "free after the first ended";
}

TEST(SingleInstance, ALinkOrAForeignFolderIsNeverUsed) {
    LockFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path target = dir.path / "elsewhere";
    fs::create_symlink(target, dir.path / "linked.lock");
    EXPECT_FALSE(SingleInstanceGuard::Acquire("linked", dir.path));
    EXPECT_FALSE(fs::exists(target)) << "the link was not followed";
    fs::create_directory(dir.path / "folder.lock");
    EXPECT_FALSE(SingleInstanceGuard::Acquire("folder", dir.path));
    // A name with a slash and a missing folder are both refused before any file is touched.
    EXPECT_FALSE(SingleInstanceGuard::Acquire("a/b", dir.path));
    EXPECT_FALSE(SingleInstanceGuard::Acquire("x", std::nullopt));

    // A runtime folder that others may write into is passed over.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv below may invalidate the pointer getenv returned.
    const std::string savedValue = saved ? saved : "";
    // Owner-only, so LockDirectory must accept the folder as it stands.
    chmod(dir.path.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    EXPECT_EQ(LockDirectory(), dir.path);
    // With 0777 others may write into it, so LockDirectory must pick something else or nothing; a
    // folder it does pick must carry exactly the owner's rwx bits, masked by perms::all to drop
    // set-id and sticky bits.
    chmod(dir.path.c_str(), 0777);
    const auto fallback = LockDirectory();
    EXPECT_NE(fallback, dir.path);
    if (fallback) {
        EXPECT_EQ(fs::status(*fallback).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    chmod(dir.path.c_str(), 0700);
    if (saved) {
        setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

// Starts program with argv holding only its path, stdout and stderr both on outFd. Its environment
// is the test's own with XDG_RUNTIME_DIR, QT_QPA_PLATFORM and, when tempDir is given, TMPDIR
// replaced. Returns -1 if the spawn fails.
pid_t Spawn(const std::string& program, const fs::path& runtimeDir, int outFd, const fs::path& tempDir = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // rfind(prefix, 0) == 0 is a starts-with test; the dropped entries are appended fresh
        // below, so each appears once.
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            (!tempDir.empty() && entry.rfind("TMPDIR=", 0) == 0)) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir.string());
    if (!tempDir.empty()) env.push_back("TMPDIR=" + tempDir.string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    // envp points into env's strings, so env must not change until posix_spawn has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps outFd as stdout and stderr though
    // the test opened it O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and pid is not to be relied on
    // after a failure, so any non-zero result yields -1.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status within the time, or -1 while it still runs.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        // A process that did not exit normally, for example one killed by a signal, reports 128.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

TEST(SingleInstance, ASecondCopyOfTheProgramEndsSilentlyWhileTheFirstRuns) {
    LockFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string program = HR5_WIZARD_PROGRAM;
    // The stem of the program path is the name the test probes with, for example "/build/wizard"
    // gives "wizard".
    const std::string name = fs::path(program).stem().string();
    const fs::path firstLog = dir.path / "first.log", secondLog = dir.path / "second.log";
    // O_CLOEXEC keeps each log's descriptor out of the other child; each child gets only its own
    // through Spawn's dup2.
    const int firstOut = open(firstLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int secondOut = open(secondLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(firstOut, 0);
    ASSERT_GE(secondOut, 0);

    const pid_t first = Spawn(program, dir.path, firstOut);
    ASSERT_GT(first, 0);
    // The first copy holds its lock once it runs.
    bool held = false;
    // Up to 500 tries 20 ms apart, about 10 s. A successful probe's guard is a temporary dropped
    // at the end of the statement, so it never keeps the child from its lock.
    for (int i = 0; i < 500 && !held; ++i) {
        held = !SingleInstanceGuard::Acquire(name, dir.path).has_value();
        if (!held) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(held);

    const pid_t second = Spawn(program, dir.path, secondOut);
    ASSERT_GT(second, 0);
    // The second copy must exit with status 0 within 20 s and leave its log empty.
    EXPECT_EQ(WaitFor(second, 20s), 0);
    EXPECT_EQ(fs::file_size(secondLog), 0u) << "nothing shown or written";
    EXPECT_EQ(WaitFor(first, 0ms), -1) << "the first copy still runs";

    // WaitFor reaps the killed child; Acquire must then succeed though no code in the child
    // released anything.
    kill(first, SIGKILL);  // as a crash: the lock goes with the process
    WaitFor(first, 10s);
    EXPECT_TRUE(SingleInstanceGuard::Acquire(name, dir.path));
    close(firstOut);
    close(secondOut);
}

// A stop signal ends the wizard between exchanges, with its own status and a word on standard error
// (killed outright before, it left whatever it had under way).
TEST(SingleInstance, AStopSignalEndsTheWizardWithStatus6) {
    const std::string program = HR5_WIZARD_PROGRAM;
    const std::string name = fs::path(program).stem().string();
    // Each signal gets a fresh folder and a fresh wizard.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        LockFolder dir;
        ASSERT_FALSE(dir.path.empty());
        const fs::path log = dir.path / "out.log";
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        const pid_t pid = Spawn(program, dir.path, out);
        ASSERT_GT(pid, 0);
        bool running = false;
        for (int i = 0; i < 500 && !running; ++i) {
            running = !SingleInstanceGuard::Acquire(name, dir.path).has_value();
            if (!running) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(running);
        kill(pid, signal);
        const int status = WaitFor(pid, 20s);
        // A wizard that ignored the signal is killed so it does not outlive the test; status stays
        // -1 and the expectation below fails.
        if (status == -1) {
            kill(pid, SIGKILL);
            WaitFor(pid, 10s);
        }
        close(out);
        EXPECT_EQ(status, 6) << signal;
        std::ifstream in(log);
        const std::string said{std::istreambuf_iterator<char>(in), {}};
        // The message must carry the signal's number, for example SIGTERM is 15 on Linux, giving
        // "stopped by signal 15".
        EXPECT_NE(said.find("stopped by signal " + std::to_string(signal)), std::string::npos) << said;
    }
}

// Why a lock could not be had is told; another copy holding it is not a problem to tell.
TEST(SingleInstance, ALockThatCannotBeHadComesWithItsReason) {
    LockFolder dir;
    ASSERT_FALSE(dir.path.empty());
    fs::create_symlink(dir.path / "elsewhere", dir.path / "linked.lock");
    fs::create_directory(dir.path / "folder.lock");
    // Each case gives a name, a folder and the exact text Acquire must leave in its problem
    // argument.
    const struct {
        std::string name;
        std::optional<fs::path> directory;
        std::string problem;
    } cases[] = {
        {"linked", dir.path, (dir.path / "linked.lock").string() + ": a link, not a file"},
        {"folder", dir.path, (dir.path / "folder.lock").string() + ": Is a directory"},
        {"a/b", dir.path, "no usable program name for the lock"},
        {"x", std::nullopt, "no folder for the lock"},
    };
    for (const auto& c : cases) {
        std::string problem;
        // The third argument receives the reason; a directory is reported with the system's text
        // for the failed open, a link with a text of its own.
        EXPECT_FALSE(SingleInstanceGuard::Acquire(c.name, c.directory, &problem));
        EXPECT_EQ(problem, c.problem);
    }
    auto first = SingleInstanceGuard::Acquire("held", dir.path);
    ASSERT_TRUE(first);
    std::string problem;
    EXPECT_FALSE(SingleInstanceGuard::Acquire("held", dir.path, &problem));
    // An empty reason marks the case where another copy holds the lock, which the program answers
    // by ending silently.
    EXPECT_EQ(problem, "") << "another copy runs";
}

// Another user's folder in the shared temporary folder made the wizard end at once, silently, with
// status 0.
TEST(SingleInstance, TheProgramSaysWhyItCannotTakeItsLockAndFails) {
    LockFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path runtime = dir.path / "runtime";  // not private: passed over
    const fs::path temp = dir.path / "tmp";
    // Made beforehand under the effective uid, for example uid 1000 gives tmp/hr5cpu-1000, so the
    // wizard finds a folder it must refuse.
    const fs::path shared = temp / ("hr5cpu-" + std::to_string(geteuid()));
    fs::create_directories(runtime);
    fs::create_directories(shared);
    fs::permissions(runtime, fs::perms::all);
    std::string reason = "others may write into it";
    fs::permissions(shared, fs::perms::all);
    // As root, the folder is made owner-only but handed to uid 65534, so the expected refusal is
    // about its owner, not about who may write.
    if (geteuid() == 0) {
        fs::permissions(shared, fs::perms::owner_all);
        ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
        reason = "belongs to user 65534, not to this user (0)";
    }
    const fs::path log = dir.path / "out.log";
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const pid_t pid = Spawn(HR5_WIZARD_PROGRAM, runtime, out, temp);
    ASSERT_GT(pid, 0);
    const int status = WaitFor(pid, 20s);
    if (status == -1) {
        kill(pid, SIGKILL);
        WaitFor(pid, 10s);
    }
    close(out);
    // Status 1 marks failure, unlike the silent 0 of a second copy.
    EXPECT_EQ(status, 1);
    std::ifstream in(log);
    const std::string said{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(said.find(": cannot take the lock that keeps one copy running: " + shared.string() + ": " + reason),
              std::string::npos)
        << said;
    // Hands the folder back to the effective user and group; the result is not checked.
    chown(shared.c_str(), geteuid(), getegid());
}

}  // namespace
}  // namespace hr5::app::test
