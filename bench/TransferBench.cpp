// Transfer efficiency: the main image (raw blocks) and the second image (FWEBW frames) written to
// the simulated unit with a modelled line, at 1 MB/s and at 115200 baud. The unit paces its own
// replies; a pacing port in front of the tool's port paces what the tool sends, as a line of that
// rate would drain it. Efficiency = wire time of the bytes the tool sends / measured time; what is
// missing is time the line stood idle between frames (the tool's and the unit's turnaround).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/UnitLink.h"
#include "sim/SimulatedUnit.h"
#include "tests/support/PrivateRuntime.h"
#include "update/FirmwareTransfer.h"
#include "update/RawImage.h"
#include "update/Staging.h"

namespace hr5 {
namespace {

using Clock = std::chrono::steady_clock;

class PacedPort final : public SerialPort {
public:
    PacedPort(std::unique_ptr<SerialPort> inner, double bytesPerSecond)
        : inner_(std::move(inner)), rate_(bytesPerSecond) {}

    ResultCode Open(const std::string& path) override { return inner_->Open(path); }
    ResultCode Configure() override { return inner_->Configure(); }
    void Purge() override { inner_->Purge(); }
    ResultCode Write(const std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout) override {
        // Hands each slice of 1 ms of line time on when its last byte would have crossed the line,
        // so the unit sees the frame's end no sooner than on a real line; returns with the last.
        const auto start = Clock::now();
        if (lastRead_) toolTurnaround += Seconds(start - *lastRead_);
        const std::size_t slice = std::max<std::size_t>(1, static_cast<std::size_t>(rate_ / 1000));
        for (std::size_t at = 0; at < length; at += slice) {
            const std::size_t n = std::min(slice, length - at);
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>((at + n) / rate_)));
            const ResultCode rc = inner_->Write(data + at, n, timeout);
            if (rc != RC_OK) return rc;
        }
        bytesOut += length;
        const auto end = Clock::now();
        pacingOvershoot += Seconds(end - start) - length / rate_;
        writeEnd_ = end;
        lastRead_.reset();
        return RC_OK;
    }
    ResultCode WaitReadable(std::chrono::milliseconds timeout) override { return inner_->WaitReadable(timeout); }
    std::size_t BytesQueued() override { return inner_->BytesQueued(); }
    ResultCode Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override {
        const ResultCode rc = inner_->Read(buffer, length, got);
        if (rc == RC_OK) {
            bytesIn += got;
            const auto now = Clock::now();
            if (writeEnd_) unitTurnaround += Seconds(now - *writeEnd_);
            writeEnd_.reset();
            lastRead_ = now;
        }
        return rc;
    }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }

    std::size_t bytesOut = 0;
    std::size_t bytesIn = 0;
    // Where the line stood idle: from the tool's last byte out to the first reply byte read (the
    // unit's turnaround and the reply's own time), from the last reply byte read to the next write
    // (the tool's turnaround), and the pacing's own lateness (the benchmark's).
    double unitTurnaround = 0;
    double toolTurnaround = 0;
    double pacingOvershoot = 0;

private:
    static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
    std::optional<Clock::time_point> writeEnd_;
    std::optional<Clock::time_point> lastRead_;
    std::unique_ptr<SerialPort> inner_;
    double rate_;
};

struct Result {
    bool ok = false;
    double seconds = 0;
    std::size_t bytesOut = 0;
    std::size_t bytesIn = 0;
    double unitTurnaround = 0;
    double toolTurnaround = 0;
    double pacingOvershoot = 0;
};

std::vector<std::uint8_t> Pattern(std::size_t length, unsigned seed) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

Result MainImage(unsigned rate, std::uint16_t blocks) {
    SimConfig c;
    c.startInUpdateMode = true;
    c.lineByteRate = rate;
    c.rebootTime = std::chrono::milliseconds(0);
    SimulatedUnit unit(c);
    auto paced = std::make_unique<PacedPort>(MakePlatformSerialPort(), rate);
    PacedPort* port = paced.get();
    UnitLink link(std::move(paced));
    auto image = Pattern(4 + std::size_t{65536} * blocks, 3);
    const std::uint16_t kib = static_cast<std::uint16_t>(blocks * 64);
    image[0] = static_cast<std::uint8_t>(kib & 0xFF);
    image[1] = static_cast<std::uint8_t>(kib >> 8);
    image[2] = image[3] = 0;
    Result r;
    if (link.Open(std::u16string(unit.slavePath().begin(), unit.slavePath().end())) != RC_OK) return r;
    const auto start = Clock::now();
    const ResultCode rc = WriteRawImage(link, image.data(), static_cast<std::uint32_t>(image.size()));
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    link.Close();
    r.ok = rc == RC_OK && unit.WaitForUpdateComplete(std::chrono::seconds(1));
    r.bytesOut = port->bytesOut;
    r.bytesIn = port->bytesIn;
    r.unitTurnaround = port->unitTurnaround;
    r.toolTurnaround = port->toolTurnaround;
    r.pacingOvershoot = port->pacingOvershoot;
    return r;
}

Result SecondImage(unsigned rate, std::uint32_t payload) {
    SimConfig c;
    c.lineByteRate = rate;
    SimulatedUnit unit(c);
    auto paced = std::make_unique<PacedPort>(MakePlatformSerialPort(), rate);
    PacedPort* port = paced.get();
    UnitLink link(std::move(paced));
    auto image = Pattern(12 + payload, 5);
    Result r;
    if (StageFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size())) != RC_OK) return r;
    if (link.Open(std::u16string(unit.slavePath().begin(), unit.slavePath().end())) != RC_OK) return r;
    const auto start = Clock::now();
    ResultCode rc = RC_OK;
    int progress = 0;
    for (std::uint16_t n = 1; rc == RC_OK && progress < 100; ++n) rc = WriteFirmwareBlock(link, n, progress);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    link.Close();
    r.ok = rc == RC_OK && unit.secondImageComplete() && unit.tokenAccepted();
    r.bytesOut = port->bytesOut;
    r.bytesIn = port->bytesIn;
    r.unitTurnaround = port->unitTurnaround;
    r.toolTurnaround = port->toolTurnaround;
    r.pacingOvershoot = port->pacingOvershoot;
    return r;
}

void Print(const char* what, const char* lineName, unsigned rate, const Result& r) {
    // The payload is what the tool sends; the unit's short replies are part of its turnaround.
    const double wire = static_cast<double>(r.bytesOut) / rate;
    // The pacing's lateness is this benchmark's (a sleeping thread wakes late), not the line's.
    const double line = r.seconds - r.pacingOvershoot;
    std::printf("%-13s %-11s %9zu B out %6zu B in  wire %7.3f s  measured %7.3f s  efficiency %.3f (goal >= 0.95)%s\n",
                what, lineName, r.bytesOut, r.bytesIn, wire, line, line > 0 ? wire / line : 0.0, r.ok ? "" : "  FAILED");
    std::printf("%-25s idle: unit turnaround + reply %.3f s, tool turnaround %.3f s (pacing lateness %.3f s taken off)\n", "",
                r.unitTurnaround, r.toolTurnaround, r.pacingOvershoot);
    const double toolOnly = line - r.unitTurnaround;
    std::printf("%-25s without the unit's turnaround: efficiency %.3f\n", "", toolOnly > 0 ? wire / toolOnly : 0.0);
}

}  // namespace
}  // namespace hr5

int main(int argc, char** argv) {
    const hr5::test::PrivateRuntimeFolder runtime;
    // Sizes: the main image in 64 KiB blocks and the second image in bytes, per line; small enough to
    // keep the slow line under half a minute. "--quick" shortens both.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    struct Line {
        const char* name;
        unsigned rate;
        std::uint16_t blocks;
        std::uint32_t payload;
    };
    const Line lines[] = {
        {"1 MB/s", 1'000'000, static_cast<std::uint16_t>(quick ? 4 : 16), quick ? 64u * 1024 : 512u * 1024},
        {"115200 baud", 115'200 / 11, 1, quick ? 4000u : 16000u},  // 11 bits a byte: 8 data, parity, start, stop
    };
    for (const auto& l : lines) {
        hr5::Print("main image", l.name, l.rate, hr5::MainImage(l.rate, l.blocks));
        hr5::Print("second image", l.name, l.rate, hr5::SecondImage(l.rate, l.payload));
    }
    return 0;
}
