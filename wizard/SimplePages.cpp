/*
 * Fills the pre-setup, mode check and finish pages from the wizard's state and ties each confirm
 * box to the frame's Next button. The pre-setup page shows both target versions and the manual
 * file names for the wizard's language index. The two confirm handlers enable Next exactly while
 * their box is checked. The finish page writes the model and the unit-to-target version line each
 * time it is shown.
 */
#include "wizard/SimplePages.h"

#include "model/ModelTables.h"
#include "model/VersionText.h"
#include "wizard/Wizard.h"

namespace hr5::wizard {

std::array<std::u16string, 3> ManualFiles(std::int32_t languageIndex) {
    // One row per language index 0..9, with columns in link order: ID_MANUAL_LINK1,
    // ID_MANUAL_LINK2, ID_MANUAL_LINK3.
    static const std::array<std::array<const char16_t*, 3>, 10> kManuals{{
        {u"Hr5Cpu_V4_Manual_en.pdf", u"QMNL-HR5CPUETEX_Enu.pdf", u"QMNL-HR5CPUPR-01_Enu.pdf"},
        {u"Hr5Cpu_V4_Manual_ja.pdf", u"QMNL-HR5CPUETEX.pdf", u"QMNL-HR5CPUPR-01.pdf"},
        {u"Hr5Cpu_V4_Vup_ManChs.pdf", u"QMNL-HR5CPUETEX_Chs.pdf", u"QMNL-HR5CPUPR-01_Chs.pdf"},
        {u"Hr5Cpu_V4_Vup_ManCht.pdf", u"QMNL-HR5CPUETEX_Cht.pdf", u"QMNL-HR5CPUPR-01_Cht.pdf"},
        {u"Hr5Cpu_V4_Vup_ManKor.pdf", u"QMNL-HR5CPUETEX_Kor.pdf", u"QMNL-HR5CPUPR-01_Kor.pdf"},
        {u"Hr5Cpu_V4_Vup_ManEsp.pdf", u"QMNL-HR5CPUETEX_Esp.pdf", u"QMNL-HR5CPUPR-01_Esp.pdf"},
        {u"Hr5Cpu_V4_Vup_ManIta.pdf", u"QMNL-HR5CPUETEX_Ita.pdf", u"QMNL-HR5CPUPR-01_Ita.pdf"},
        {u"Hr5Cpu_V4_Vup_ManDeu.pdf", u"QMNL-HR5CPUETEX_Deu.pdf", u"QMNL-HR5CPUPR-01_Deu.pdf"},
        {u"Hr5Cpu_V4_Vup_ManFra.pdf", u"QMNL-HR5CPUETEX_Fra.pdf", u"QMNL-HR5CPUPR-01_Fra.pdf"},
        {u"Hr5Cpu_V4_Vup_ManThi.pdf", u"QMNL-HR5CPUETEX_Thi.pdf", u"QMNL-HR5CPUPR-01_Thi.pdf"},
    }};
    // Any other index gives three empty names, so no link gets a target.
    if (languageIndex < 0 || languageIndex > 9) return {};
    const auto& row = kManuals[static_cast<std::size_t>(languageIndex)];
    return {row[0], row[1], row[2]};
}

void PreSetupPage::OnInitDialog() {
    auto& ui = w_.ui();
    ui.SetText(PAGE_PRESETUP, ID_V4_VERSION, ui.Text(20004, {TargetVersionDisplay(kTargetV4)}));
    ui.SetText(PAGE_PRESETUP, ID_LC_VERSION, ui.Text(20004, {TargetVersionDisplay(kTargetLC)}));
    const auto manuals = ManualFiles(w_.LanguageIndex);
    ui.SetLinkTarget(PAGE_PRESETUP, ID_MANUAL_LINK1, manuals[0]);
    ui.SetLinkTarget(PAGE_PRESETUP, ID_MANUAL_LINK2, manuals[1]);
    ui.SetLinkTarget(PAGE_PRESETUP, ID_MANUAL_LINK3, manuals[2]);
}

void PreSetupPage::OnConfirmClicked() {
    auto& ui = w_.ui();
    // Next follows the box both ways: unchecking it disables Next again.
    ui.EnableControl(kFrameWindow, ID_NEXT, ui.CheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM) == BST_CHECKED);
}

void ModeCheckPage::OnShowWindow(bool show) {
    if (show) w_.ui().Focus(PAGE_MODECHK, ID_MODECHK_CONFIRM);
}

void ModeCheckPage::OnConfirmClicked() {
    auto& ui = w_.ui();
    ui.EnableControl(kFrameWindow, ID_NEXT, ui.CheckState(PAGE_MODECHK, ID_MODECHK_CONFIRM) == BST_CHECKED);
}

void FinishPage::OnShowWindow(bool show) {
    if (!show) return;
    auto& ui = w_.ui();
    ui.SetText(PAGE_FINISH, ID_MODEL_TEXT, w_.ModelName());
    // Text 20005 gets two %s arguments in order: first the unit's version as displayed, then the
    // target version for this unit.
    ui.SetText(PAGE_FINISH, ID_VERSION_LINE,
               ui.Text(20005, {UnitVersionDisplay(w_.unitStatus.versionText),
                               TargetVersionDisplay(w_.TargetVersion())}));
}

}  // namespace hr5::wizard
