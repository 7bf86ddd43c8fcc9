#pragma once
// The connect page: port list, the connect sequence that identifies and prepares the unit, and the
// progress timer that finishes the page.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/Ids.h"

namespace hr5::wizard {

class Wizard;

// The series a unit's own firmware belongs to: by its kind, else by the version text's second digit.
std::u16string SeriesOfVersion(std::int32_t unitKind, std::u16string_view versionText);

class ConnectPage {
public:
    explicit ConnectPage(Wizard& wizard) : w_(wizard) {}

    void OnInitDialog();
    void OnShowWindow(bool show);
    void OnTimer(int timerId);
    void RefreshPortList();
    void SetConnectLayout(bool connecting);
    bool CheckPortSelection();
    bool RunConnectSequence();
    // The frame's Next on this page.
    void OnNext();

    std::vector<std::u16string> portNames;
    std::vector<std::u16string> descriptions;
    std::vector<std::u16string> places;  // where each listed port hangs; empty where unknown
    std::int32_t routeChoice = 0;
    int bar = 0;  // the progress bar's position as this page last set it

private:
    int Box(const MessageBoxSpec& box, const std::vector<std::u16string>& args = {});
    void SetBar(int position);
    void StopProgressTimer();
    void StartProgressTimer();
    bool Fail(const MessageBoxSpec& box);  // an error box that ends the sequence
    // A question before the sequence goes on; false (the operator declined) unless `yes` is answered.
    bool Ask(int yes, const MessageBoxSpec& box, const std::vector<std::u16string>& args = {});
    void RememberIdentifiedUnit();

    Wizard& w_;
    std::vector<std::u16string> comboEntries_;
};

}  // namespace hr5::wizard
