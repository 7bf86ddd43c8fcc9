/*
 * Starts test children with piped standard streams and collects their output under a time limit;
 * it also starts the simulator and makes scratch folders. Spawn builds the argument and
 * environment arrays, makes three close-on-exec pipes and forks. RunningProcess owns the resulting
 * pid and parent-side descriptors: Input closes standard input, then Wait drains stdout and stderr
 * with poll until both end or the deadline passes, and reaps the child. RunProcess is that
 * sequence in one call. SimulatedUnitProcess keeps only the child's stdout and takes the port from
 * its first line; ScratchFolder wraps mkdtemp and removes the folder again.
 */
#include "tests/cli/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// The parent's environment, which ChangedEnvironment uses as the base it edits.
extern char** environ;

namespace hr5::test {
namespace {

using Clock = std::chrono::steady_clock;

// Copies every parent entry whose name is not a key of env, then appends name=value for each key
// with a non-empty value, so a key with an empty value only removes. For example, parent
// {PATH=/bin, HOME=/h} with env {HOME:"", LANG:"C"} gives {PATH=/bin, LANG=C}.
std::vector<std::string> ChangedEnvironment(const std::map<std::string, std::string>& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An entry without '=' gives npos here, so the whole entry counts as the name.
        const std::string name = entry.substr(0, entry.find('='));
        if (!env.count(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (!value.empty()) out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers point into texts, so texts must stay alive and unresized while the array is used;
// the trailing nullptr ends the list as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Starts the child with pipes on the streams asked for; stdin, stdout, stderr of the parent side.
pid_t Spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env, int fds[3],
            bool errToNull) {
    // Both arrays are built before the fork, so the child only has to call dup2, execve and _exit.
    std::vector<std::string> environment = ChangedEnvironment(env);
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(environment);
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the original pipe ends out of the executed program; the dup2 copies onto 0,
    // 1 and 2 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return -1;
    // With errToNull the child's stderr goes to /dev/null, and the err pipe's read end simply sees
    // end of stream.
    const int null = errToNull ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t pid = ::fork();
    // The child exits with 127 when execve fails, so Reap reports 127 for a program that could not
    // be started.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(errToNull ? null : err[1], 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (null >= 0) ::close(null);
    // Parent ends: the write end of the child's stdin, then the read ends of its stdout and
    // stderr.
    fds[0] = in[1];
    fds[1] = out[0];
    fds[2] = err[0];
    return pid;
}

// Retries waitpid when a signal interrupts it; returns the exit code only for a normal exit, and
// -1 for a death by signal or a waitpid error.
int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Input closes stdin before Wait, so a child that reads to end of input does not wait forever.
// Wait sets pid_ to -1, so the destructor then neither kills nor reaps again.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& input, std::chrono::seconds guard) {
    RunningProcess child(argv, env);
    child.Input(input);
    return child.Wait(guard);
}

// If a pipe cannot be made, fds_ stay -1 and pid_ is -1, so Wait returns a default result with
// exitStatus -1.
RunningProcess::RunningProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    pid_ = Spawn(argv, env, fds_, false);
}

// Kills and reaps only a child that Wait has not reaped, then closes the descriptors still open;
// every method that closes one sets it to -1, so none is closed twice.
RunningProcess::~RunningProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Reap(pid_);
    }
    for (int fd : fds_) {
        if (fd >= 0) ::close(fd);
    }
}

// After the first call fds_[0] is -1, so later calls, including the one inside Wait, do nothing.
// Ignoring SIGPIPE affects the whole test process: a write to a gone reader then fails with EPIPE
// instead of killing it.
void RunningProcess::Input(const std::string& input) {
    if (fds_[0] < 0) return;
    // The input is small; a child that does not read it sees a closed pipe, not a blocked writer.
    ::signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && ::write(fds_[0], input.data(), input.size()) < 0) {
        // The child ended or closed its input before reading; its own result tells the rest.
    }
    ::close(fds_[0]);
    fds_[0] = -1;
}

// After this, Wait reads only stderr, since its stdout entry starts at -1.
void RunningProcess::CloseOutput() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
}

void RunningProcess::Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

// Takes the two output descriptors into local pollfd entries and sets fds_ to -1, so from here
// Wait alone closes them. The deadline is checked once per pass, so an overrun lasts at most one
// 200 ms poll plus the reads; after the SIGKILL, Reap returns -1.
ProcessResult RunningProcess::Wait(std::chrono::seconds guard) {
    ProcessResult result;
    if (pid_ < 0) return result;
    Input("");
    const auto deadline = Clock::now() + guard;
    pollfd p[2] = {{fds_[1], POLLIN, 0}, {fds_[2], POLLIN, 0}};
    fds_[1] = fds_[2] = -1;
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts the streams still being read; with both at -1 the loop is skipped and the child is
    // reaped at once.
    int open = (p[0].fd >= 0) + (p[1].fd >= 0);
    while (open > 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            break;
        }
        // poll ignores entries whose fd is negative, so closed streams stay in the array without
        // being watched.
        if (::poll(p, 2, 200) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, so the end of a stream (read returning 0)
            // is seen and closed.
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(p[i].fd);
                p[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& q : p) {
        if (q.fd >= 0) ::close(q.fd);
    }
    result.exitStatus = Reap(pid_);
    pid_ = -1;
    return result;
}

// The argument list is the build-time HR5_SIM_PROGRAM, then --quiet, --no-register unless
// registered, then the caller's options. Stderr goes to /dev/null, and the stdin and stderr pipe
// ends are closed at once, so the simulator sees end of input.
SimulatedUnitProcess::SimulatedUnitProcess(const std::vector<std::string>& options, bool registered) {
    std::vector<std::string> argv = {HR5_SIM_PROGRAM, "--quiet"};
    if (!registered) argv.push_back("--no-register");
    argv.insert(argv.end(), options.begin(), options.end());
    int fds[3];
    pid_ = Spawn(argv, {}, fds, true);
    if (pid_ < 0) return;
    ::close(fds[0]);
    ::close(fds[2]);
    out_ = fds[1];
    // The first line is the port.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string line;
    while (Clock::now() < deadline && line.find('\n') == std::string::npos) {
        pollfd p{out_, POLLIN, 0};
        // A poll timeout or an interrupted poll just goes round again until the deadline.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(out_, &c, 1) != 1) break;
        line.push_back(c);
    }
    // Set only from a complete line with at least one character before its newline; a bare "\n" or
    // a cut-off line leaves port_ empty.
    if (line.size() > 1 && line.back() == '\n') port_ = line.substr(0, line.size() - 1);
}

// SIGTERM lets the simulator end by itself, and Reap then waits for it to exit; its stdout stays
// open until then.
SimulatedUnitProcess::~SimulatedUnitProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        Reap(pid_);
    }
    if (out_ >= 0) ::close(out_);
}

// mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor removes
// nothing.
ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hr5cpu-test-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace hr5::test
