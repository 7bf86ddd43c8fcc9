#pragma once
// The three pages that talk to no unit: pre-setup, mode check and finish.
#include <array>
#include <cstdint>
#include <string>

namespace hr5::wizard {

class Wizard;

// The three manuals offered in a language, as file names in the current directory; empty names
// for an index outside 0..9.
std::array<std::u16string, 3> ManualFiles(std::int32_t languageIndex);

class PreSetupPage {
public:
    explicit PreSetupPage(Wizard& wizard) : w_(wizard) {}
    void OnInitDialog();
    void OnConfirmClicked();

private:
    Wizard& w_;
};

class ModeCheckPage {
public:
    explicit ModeCheckPage(Wizard& wizard) : w_(wizard) {}
    void OnShowWindow(bool show);
    void OnConfirmClicked();

private:
    Wizard& w_;
};

class FinishPage {
public:
    explicit FinishPage(Wizard& wizard) : w_(wizard) {}
    void OnShowWindow(bool show);

private:
    Wizard& w_;
};

}  // namespace hr5::wizard
