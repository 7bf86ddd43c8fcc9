// One STRD 00 exchange through UnitLink against the simulated unit answering at once, against the
// floor: the same 21 bytes written and the same 57 bytes read back over a bare pty pair by a
// minimal loop, with a peer thread that answers with a ready-made reply. A third run puts UnitLink
// in front of that minimal peer, to tell the tool's share from the simulated unit's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "protocol/StatusCommands.h"
#include "sim/SimulatedUnit.h"
#include "tests/support/PrivateRuntime.h"

namespace hr5 {
namespace {

std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

void BM_Strd00ThroughUnitLink(benchmark::State& state) {
    SimulatedUnit unit;
    UnitLink link;
    if (link.Open(Wide(unit.slavePath())) != RC_OK) {
        state.SkipWithError("no port");
        return;
    }
    UnitStatus status;
    std::size_t n = 0;
    for (auto _ : state) {
        if (ReadUnitStatus(link, status) != RC_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
        // The unit keeps a record of every frame; forget it now and then, outside the timing.
        if (++n % 4096 == 0) {
            state.PauseTiming();
            unit.clearRecords();
            state.ResumeTiming();
        }
    }
    link.Close();
}

// A peer that answers each 21-byte frame with a ready-made reply at once: the least a unit can do.
class MinimalPeer {
public:
    MinimalPeer() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        path_ = ::ptsname(master_);
        keeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        for (int fd : {master_, keeper_}) {
            ::tcgetattr(fd, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
        thread_ = std::thread([this] {
            char buffer[256];
            std::size_t got = 0;
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) continue;
                got += static_cast<std::size_t>(n);
                if (got >= kStrd00Frame.size()) {
                    got = 0;
                    if (::write(master_, reply.data(), reply.size()) < 0) return;
                }
            }
        });
    }
    ~MinimalPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (keeper_ >= 0) ::close(keeper_);
        if (master_ >= 0) ::close(master_);
    }
    bool ok() const { return keeper_ >= 0; }
    const std::string& path() const { return path_; }
    int keeper() const { return keeper_; }

    // The unit's STRD 00 reply, 57 bytes.
    const std::string reply =
        CrcFrame(">@EEE00$30STRD0000" + std::string("03") + "0000" + "0450" + std::string(20, '0') + "01" + "00");

private:
    int master_ = -1;
    int keeper_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The tool's side alone: the same exchange through UnitLink, against the minimal peer.
void BM_Strd00UnitLinkMinimalPeer(benchmark::State& state) {
    MinimalPeer peer;
    UnitLink link;
    if (!peer.ok() || link.Open(Wide(peer.path())) != RC_OK) {
        state.SkipWithError("no port");
        return;
    }
    UnitStatus status;
    for (auto _ : state) {
        if (ReadUnitStatus(link, status) != RC_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    link.Close();
}

// The floor: write the frame, read to "\r", nothing else.
void BM_BarePtyFloor(benchmark::State& state) {
    MinimalPeer peer;
    if (!peer.ok()) {
        state.SkipWithError("no pty");
        return;
    }
    const std::string frame(kStrd00Frame);
    const int fd = peer.keeper();
    char in[256];
    for (auto _ : state) {
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) break;
        std::size_t got = 0;
        while (got < peer.reply.size()) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            const ssize_t n = ::read(fd, in, sizeof in);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (in[n - 1] == '\r') break;
        }
    }
}

BENCHMARK(BM_Strd00ThroughUnitLink)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Strd00UnitLinkMinimalPeer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BarePtyFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace hr5

int main(int argc, char** argv) {
    const hr5::test::PrivateRuntimeFolder runtime;
    hr5::bench::RecordingReporter reporter;
    hr5::bench::RunAll(argc, argv, reporter);
    hr5::bench::PrintRatio(reporter, "STRD 00 exchange vs bare pty floor", "BM_Strd00ThroughUnitLink/real_time",
                           "BM_BarePtyFloor/real_time", "<= 1.5x");
    hr5::bench::PrintRatio(reporter, "the tool's part: UnitLink vs bare loop, same minimal peer",
                           "BM_Strd00UnitLinkMinimalPeer/real_time", "BM_BarePtyFloor/real_time", "for analysis");
    return 0;
}
