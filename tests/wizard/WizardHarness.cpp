#include "tests/wizard/WizardHarness.h"

#include <chrono>
#include <thread>

namespace hr5::wizard::test {

using namespace std::chrono_literals;

std::vector<std::uint8_t> MakeMainImage(std::uint16_t blocks, std::uint8_t seed) {
    std::vector<std::uint8_t> image(4 + 1024u * blocks);
    image[0] = static_cast<std::uint8_t>(blocks & 0xFF);
    image[1] = static_cast<std::uint8_t>(blocks >> 8);
    for (std::size_t i = 4; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return image;
}

std::vector<std::uint8_t> MakeSecondImage(std::uint32_t payload, std::uint8_t seed) {
    std::vector<std::uint8_t> image(12 + payload);
    image[0] = static_cast<std::uint8_t>(payload >> 24);
    image[1] = static_cast<std::uint8_t>(payload >> 16);
    image[2] = static_cast<std::uint8_t>(payload >> 8);
    image[3] = static_cast<std::uint8_t>(payload);
    for (std::size_t i = 12; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return image;
}

WizardHarness::WizardHarness(SimConfig config, std::u16string description)
    : unit(std::make_unique<SimulatedUnit>(config)),
      imageV4(MakeMainImage(70, 4)),
      imageV3(MakeMainImage(3, 3)),
      imageLC(MakeMainImage(1, 1)),
      secondImage(MakeSecondImage(5000, 2)) {
    const std::string& path = unit->slavePath();
    portNames = {std::u16string(path.begin(), path.end())};
    descriptions = {std::move(description)};
    FirmwareImages images;
    images.imageV4 = imageV4.data();
    images.imageV4Size = static_cast<std::uint32_t>(imageV4.size());
    images.imageV3 = imageV3.data();
    images.imageV3Size = static_cast<std::uint32_t>(imageV3.size());
    images.imageLC = imageLC.data();
    images.imageLCSize = static_cast<std::uint32_t>(imageLC.size());
    images.secondImage = secondImage.data();
    images.secondImageSize = static_cast<std::uint32_t>(secondImage.size());
    wizard = std::make_unique<Wizard>(ui, 0, images,
                                      [this](std::vector<std::u16string>& names, std::vector<std::u16string>& descs) {
                                          names = portNames;
                                          descs = descriptions;
                                      });
    // The unit answers at once; only its silence is waited for, and briefly.
    wizard->link.replyRound = 20ms;
    wizard->link.replyWaitLimit = 200ms;
    wizard->link.interByteGap = 200ms;
    wizard->StartWizard();
}

void WizardHarness::ToConnectPage() {
    ui.SetCheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM, BST_CHECKED);
    wizard->OnCommand(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    wizard->OnCommand(kFrameWindow, ID_NEXT);
}

void WizardHarness::ConnectWithRoute(int route) {
    ui.SetRadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO, route);
    wizard->OnCommand(kFrameWindow, ID_NEXT);
}

bool WizardHarness::TickOnce() {
    if (ui.timers.empty() || wizard->ended()) return false;
    const auto running = ui.timers;
    for (const auto& entry : running) {
        const auto [window, id] = entry.first;
        if (ui.timers.count(entry.first) && !wizard->ended()) wizard->OnTimer(window, id);
    }
    return true;
}

int WizardHarness::RunTimers(int maxTicks) {
    int ticks = 0;
    while (ticks < maxTicks && TickOnce()) ++ticks;
    return ticks;
}

void WizardHarness::RunToEnd(int route) {
    ToConnectPage();
    ConnectWithRoute(route);
    RunTimers();
    if (wizard->ended()) return;
    if (wizard->currentPage() == PAGE_MODECHK) {
        ui.SetCheckState(PAGE_MODECHK, ID_MODECHK_CONFIRM, BST_CHECKED);
        wizard->OnCommand(PAGE_MODECHK, ID_MODECHK_CONFIRM);
        wizard->OnCommand(kFrameWindow, ID_NEXT);
    }
    if (wizard->currentPage() != PAGE_VERUP) return;
    wizard->OnCommand(kFrameWindow, ID_NEXT);
    RunTimers();
}

}  // namespace hr5::wizard::test
