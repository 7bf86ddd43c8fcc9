#pragma once
// Runs the programs as an operator would: a child process with its own standard streams.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace hr5::test {

struct ProcessResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` with the environment changed by `env` (an empty value removes the variable), `input`
// on its standard input. A child still running after `guard` is killed (a hang, not a slow run).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         const std::string& input = "",
                         std::chrono::seconds guard = std::chrono::seconds(300));

// A child that runs while the test acts on it (signals, a reader that goes away).
class RunningProcess {
public:
    RunningProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    ~RunningProcess();  // a child still running is killed
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    void Input(const std::string& input);  // writes it and closes standard input
    void CloseOutput();                    // the reader of its standard output goes away
    void Signal(int signal);
    // Reads its output to the end and reaps it; killed after `guard`.
    ProcessResult Wait(std::chrono::seconds guard = std::chrono::seconds(300));

private:
    pid_t pid_ = -1;
    int fds_[3] = {-1, -1, -1};
};

// hr5cpu-sim started with `options`, quiet and, unless `registered`, not registered for discovery;
// stopped with SIGTERM when destroyed.
class SimulatedUnitProcess {
public:
    explicit SimulatedUnitProcess(const std::vector<std::string>& options = {}, bool registered = false);
    ~SimulatedUnitProcess();
    SimulatedUnitProcess(const SimulatedUnitProcess&) = delete;
    SimulatedUnitProcess& operator=(const SimulatedUnitProcess&) = delete;

    const std::string& port() const { return port_; }  // empty when it did not start

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string port_;
};

// A fresh private folder, removed with its contents when destroyed.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace hr5::test
