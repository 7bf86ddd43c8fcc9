#pragma once
// What every benchmark program of this folder shares: a reporter that keeps each result's real time
// per iteration, so that a program can print the ratio of two results measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace hr5::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            // Seconds per iteration, whatever unit the benchmark prints in.
            seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

// "name: measured / floor = ratio (goal ...)"; false when either result is missing.
inline bool PrintRatio(const RecordingReporter& r, const char* label, const std::string& measured,
                       const std::string& floor, const char* goal) {
    const auto m = r.seconds.find(measured);
    const auto f = r.seconds.find(floor);
    if (m == r.seconds.end() || f == r.seconds.end() || f->second <= 0) {
        std::printf("%s: no result\n", label);
        return false;
    }
    std::printf("%s: %.3f us / %.3f us = %.2fx (goal %s)\n", label, m->second * 1e6, f->second * 1e6,
                m->second / f->second, goal);
    return true;
}

// Runs the registered benchmarks with the recording reporter.
inline void RunAll(int argc, char** argv, RecordingReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

}  // namespace hr5::bench
