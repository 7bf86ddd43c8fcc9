#pragma once
// The version-up page: the update run as a chain of one-second timer steps.
#include <cstdint>

#include "link/ResultCode.h"
#include "wizard/Ids.h"

namespace hr5::wizard {

class Wizard;

class VerupPage {
public:
    explicit VerupPage(Wizard& wizard) : w_(wizard) {}

    void OnShowWindow(bool show);
    void OnTimer(int timerId);
    // The frame's Next on this page: find the unit's port again, then StartUpdate.
    void OnNext();
    int StartUpdate();
    void SendFirmwareImage();
    void VerifyUpdate();
    void StageSecondImage();
    void TransferSecondImage();
    void FinishUpdate();

    // True while the block loop runs: the view's message pump must not start anything else.
    bool transferring = false;

    std::int32_t retryCount = 0;
    std::int32_t retrying = 0;
    ResultCode restoreResult = RC_OK;
    int bar = 0;  // the progress bar's position as this page last set it

private:
    void SetBar(int position);
    void SetStatus(int stringId);
    void EndWithBox(const MessageBoxSpec& box);

    Wizard& w_;
};

// The second image's bar position for a block writer's percent: integer arithmetic that gives the
// single-precision results (base 10: 50 -> 55, 33 -> 39, 1 -> 10, 100 -> 100).
int SecondImageBarTarget(int base, int percent);

}  // namespace hr5::wizard
