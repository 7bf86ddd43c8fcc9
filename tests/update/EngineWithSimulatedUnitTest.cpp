/*
 * Runs the update engine against a SimulatedUnit opened through its slave path. WriteRawImage
 * sends the main image in raw blocks; StageFirmwareImage and WriteFirmwareBlock calls numbered
 * from 1 send the second image. SimConfig makes the unit start in update mode or reject a raw
 * block or the token. The checks read back what the simulator stored and whether the staging
 * folder was emptied.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sim/SimulatedUnit.h"
#include "tests/update/EngineTestSupport.h"
#include "update/FirmwareTransfer.h"
#include "update/RawImage.h"
#include "update/Staging.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

std::string Text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A main image whose header announces 65 KiB of data: two raw blocks, the second mostly padding.
std::vector<std::uint8_t> MainImage() {
    // Bytes 0-3 become the header 65, 0, 0, 0; the pattern bytes after them are the 65 KiB of
    // data.
    std::vector<std::uint8_t> image = test::Pattern(4 + 65 * 1024, 7);
    image[0] = 65;
    image[1] = 0;
    image[2] = 0;
    image[3] = 0;
    return image;
}

struct SimLink {
    explicit SimLink(SimConfig config) : sim(config) {
        link.replyRound = 20ms;
        link.replyWaitLimit = 3000ms;
        EXPECT_EQ(link.Open(test::Wide(sim.slavePath())), RC_OK);
    }
    SimulatedUnit sim;
    UnitLink link;
};

SimConfig InUpdateMode() {
    SimConfig config;
    config.startInUpdateMode = true;
    config.rebootTime = 50ms;
    return config;
}

TEST(EngineWithSimulatedUnit, WritesBothImagesAndTheUnitAcceptsTheToken) {
    test::PrivateRuntimeDir runtime;
    SimLink io(InUpdateMode());
    const auto main = MainImage();
    ASSERT_EQ(WriteRawImage(io.link, main.data(), static_cast<std::uint32_t>(main.size())), RC_OK);
    // The unit keeps whole raw blocks, so its copy is the image followed by 4 + 2 * kRawBlockSize
    // - main.size() zero bytes.
    EXPECT_EQ(io.sim.mainImage(), Text(main) + std::string(4 + 2 * kRawBlockSize - main.size(), '\0'));

    // The unit restarts after the last block; it listens again once it reports its new version.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits up to 10 s for the restarted unit to report the target version before the second image
    // is sent.
    while (io.sim.versionText() != SimTargetVersionText(io.sim.config()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(io.sim.versionText(), SimTargetVersionText(io.sim.config()));
    EXPECT_TRUE(io.sim.updateComplete());

    const auto second = test::Pattern(2001, 9);
    // 2001 bytes become 4002 hex characters, sent as blocks of 4000 and 2, so progress reads 50
    // and then 100.
    ASSERT_EQ(StageFirmwareImage(second.data(), 2001), RC_OK);
    int progress = 0;
    EXPECT_EQ(WriteFirmwareBlock(io.link, 1, progress), RC_OK);
    EXPECT_EQ(progress, 50);
    EXPECT_EQ(WriteFirmwareBlock(io.link, 2, progress), RC_OK);
    EXPECT_EQ(progress, 100);

    EXPECT_TRUE(io.sim.tokenAccepted());
    EXPECT_TRUE(io.sim.secondImageComplete());
    EXPECT_EQ(io.sim.secondImage(), Text(second));
    EXPECT_TRUE(io.sim.violations().empty()) << ::testing::PrintToString(io.sim.violations());
    // The last block removes the staged file, leaving the runtime folder empty.
    EXPECT_TRUE(runtime.Entries().empty());
}

TEST(EngineWithSimulatedUnit, ARejectedRawBlockEndsTheTransferThere) {
    SimConfig config = InUpdateMode();
    config.rejectRawBlock = 0;
    SimLink io(config);
    const auto main = MainImage();
    EXPECT_EQ(WriteRawImage(io.link, main.data(), static_cast<std::uint32_t>(main.size())), RC_BAD_REPLY);
    // Only the header and block 0 reach the unit; nothing after the rejected block is sent.
    EXPECT_EQ(io.sim.mainImage(), Text(main).substr(0, 4 + kRawBlockSize));
    EXPECT_FALSE(io.sim.updateComplete());
    int rawFrames = 0;
    for (const SimFrame& f : io.sim.frames()) rawFrames += f.command == "RAW";
    EXPECT_EQ(rawFrames, 2);  // the header and block 0
}

TEST(EngineWithSimulatedUnit, ARefusedTokenEndsTheSecondImageTransfer) {
    test::PrivateRuntimeDir runtime;
    SimConfig config;
    config.rejectToken = true;
    SimLink io(config);
    const auto second = test::Pattern(10);
    ASSERT_EQ(StageFirmwareImage(second.data(), 10), RC_OK);
    int progress = 0;
    EXPECT_EQ(WriteFirmwareBlock(io.link, 1, progress), RC_BAD_REPLY);
    // The failed transfer still ends at 100 and leaves no staged file behind.
    EXPECT_EQ(progress, 100);
    EXPECT_TRUE(io.sim.secondImage().empty());
    EXPECT_TRUE(runtime.Entries().empty());
}

}  // namespace
}  // namespace hr5
