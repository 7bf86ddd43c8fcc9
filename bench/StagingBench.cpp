// Staging of the second image and its read-back by the block writer: throughput in MB/s, and the
// peak memory both add beyond the image itself, which must not grow with the image.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "tests/support/PrivateRuntime.h"
#include "update/FirmwareTransfer.h"
#include "update/Staging.h"

namespace hr5 {
namespace {

std::vector<std::uint8_t> Image(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

double PeakRssMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A unit that accepts every frame at once, so only staging, reading back and framing are measured.
class AcceptingPort final : public SerialPort {
public:
    ResultCode Open(const std::string&) override { open_ = true; return RC_OK; }
    ResultCode Configure() override { return RC_OK; }
    void Purge() override { pending_ = 0; }
    ResultCode Write(const std::uint8_t*, std::size_t, std::chrono::milliseconds) override {
        pending_ = reply_.size();
        return RC_OK;
    }
    ResultCode WaitReadable(std::chrono::milliseconds) override { return pending_ ? RC_OK : RC_REPLY_TIMEOUT; }
    std::size_t BytesQueued() override { return pending_; }
    ResultCode Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override {
        got = std::min(length, pending_);
        std::memcpy(buffer, reply_.data() + (reply_.size() - pending_), got);
        pending_ -= got;
        return got > 0 ? RC_OK : RC_RECEIVE_FAILED;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }

private:
    const std::string reply_ = CrcFrame(">@EEE001234$0");
    std::size_t pending_ = 0;
    bool open_ = false;
};

void Report(benchmark::State& state, std::size_t bytesPerIteration, double peakBefore) {
    const double bytes = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // Hex text characters per second, in millions: shown as "text_MB=.../s".
    state.counters["text_MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_growth_MiB"] = PeakRssMiB() - peakBefore;
}

// Image bytes in, hex text on disk.
void BM_StageSecondImage(benchmark::State& state) {
    const auto image = Image(static_cast<std::size_t>(state.range(0)));
    const double peakBefore = PeakRssMiB();
    for (auto _ : state) {
        if (StageFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size())) != RC_OK) {
            state.SkipWithError("staging failed");
            break;
        }
        state.PauseTiming();
        StagingArea::Remove();
        state.ResumeTiming();
    }
    Report(state, image.size() * 2, peakBefore);
}

// The staged text read back in 4000-character blocks and framed, as the transfer does.
void BM_ReadBackHexText(benchmark::State& state) {
    const auto image = Image(static_cast<std::size_t>(state.range(0)));
    UnitLink link(std::make_unique<AcceptingPort>());
    link.Open(u"bench0");
    const double peakBefore = PeakRssMiB();
    for (auto _ : state) {
        state.PauseTiming();
        StageFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size()));
        state.ResumeTiming();
        int progress = 0;
        ResultCode rc = RC_OK;
        for (std::uint16_t n = 1; rc == RC_OK && progress < 100; ++n) {
            rc = WriteFirmwareBlock(link, n, progress);
        }
        if (rc != RC_OK) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    Report(state, image.size() * 2, peakBefore);
}

// The machine's floor for moving the same bytes: one memory copy of the image.
void BM_MemoryCopy(benchmark::State& state) {
    const auto image = Image(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> copy(image.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), image.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(image.size()) * state.iterations());
}

BENCHMARK(BM_StageSecondImage)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBackHexText)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryCopy)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hr5

int main(int argc, char** argv) {
    const hr5::test::PrivateRuntimeFolder runtime;  // the staging folders
    hr5::bench::RecordingReporter reporter;
    hr5::bench::RunAll(argc, argv, reporter);
    hr5::bench::PrintRatio(reporter, "staging 8 MiB vs memory copy", "BM_StageSecondImage/8388608/real_time",
                           "BM_MemoryCopy/8388608/real_time", "none; for scale");
    hr5::bench::PrintRatio(reporter, "read-back 8 MiB vs memory copy", "BM_ReadBackHexText/8388608/real_time",
                           "BM_MemoryCopy/8388608/real_time", "none; for scale");
    return 0;
}
