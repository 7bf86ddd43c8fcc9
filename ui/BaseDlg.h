#pragma once
// The wizard frame: template 8500 with its step labels, pictures and buttons, hosting the five page
// windows. It shows the wizard logic (OperatorInterface) and hands it every click and timer tick.
#include <QDialog>
#include <QPixmap>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "resources/ResourceLibraries.h"
#include "ui/DialogControls.h"
#include "ui/Pages.h"
#include "records/RunRecorder.h"
#include "wizard/Wizard.h"

namespace hr5::ui {

inline const QColor kCurrentStepColor{166, 202, 240};
inline const QColor kFinishStepColor{255, 174, 201};

class CBaseDlg : public QDialog, public DialogControls, public wizard::OperatorInterface {
public:
    struct Options {
        std::optional<std::filesystem::path> libraryDirectory;  // beside the program when unset
        std::optional<FirmwareImages> firmware;                 // from the firmware library when unset
        wizard::PortFinder findPorts;                           // the platform's ports when unset
        double timeScale = 1.0;                                 // page timer periods are multiplied by it
    };

    CBaseDlg(LanguageIndex languageIndex, QWidget* parent = nullptr);
    CBaseDlg(LanguageIndex languageIndex, QWidget* parent, Options options);
    ~CBaseDlg() override;

    // The language library is loaded and template 8500 built.
    bool IsCreated() const { return created_; }
    // The firmware images, then the first page; false when the run has already ended.
    bool OnInitDialog();
    // OnInitDialog and the modal run: IDOK or IDCANCEL, -1 when the frame could not be created.
    int DoModal();

    wizard::Wizard& Logic() { return *wizard_; }
    CDialogBase* Page(int page) const;
    CPreSetupDlg* preSetupPage() const;
    CConnectDlg* connectPage() const;
    CModeChkDlg* modeChkPage() const;
    CVerupDlg* verupPage() const;
    CFinishDlg* finishPage() const;
    QPushButton* Button(int id) const;
    bool CloseEnabled() const { return closeEnabled_; }
    bool Ended() const { return ended_; }
    int EndResult() const { return endResult_; }
    const QPixmap& RefreshIcon() const { return refreshIcon_; }
    const QPixmap& StepImage() const { return stepImage_; }
    QColor StepLabelColor(int labelId) const;

    double timeScale = 1.0;

    // OperatorInterface.
    int MessageBox(int window, int textId, int captionId, unsigned style,
                   const std::vector<std::u16string>& args) override;
    std::u16string Text(int id, const std::vector<std::u16string>& args = {}) override;
    void SetText(int window, int id, const std::u16string& text) override;
    void ShowControl(int window, int id, bool show) override;
    void EnableControl(int window, int id, bool enable) override;
    void SetProgress(int window, int id, int position) override;
    void SetComboEntries(int window, int id, const std::vector<std::u16string>& entries) override;
    int ComboSelection(int window, int id) override;
    void SetComboSelection(int window, int id, int index) override;
    int CheckState(int window, int id) override;
    void SetCheckState(int window, int id, int state) override;
    int RadioIndex(int window, int firstId) override;
    void SetRadioIndex(int window, int firstId, int index) override;
    void Focus(int window, int id) override;
    void StartTimer(int window, int timerId, int periodMs) override;
    void StopTimer(int window, int timerId) override;
    bool CreatePages() override;
    void ShowPage(int page, bool show) override;
    void EnableClose(bool enable) override;
    void SetDefaultButton(int id) override;
    void Redraw() override;
    void EndWizard(int result) override;
    void PumpMessages() override;
    void SetLinkTarget(int window, int id, const std::u16string& fileName) override;

    using DialogControls::CheckState;
    using DialogControls::ComboSelection;
    using DialogControls::MessageBox;
    using DialogControls::Progress;
    using DialogControls::RadioIndex;
    using DialogControls::SetCheckState;
    using DialogControls::SetComboEntries;
    using DialogControls::SetComboSelection;
    using DialogControls::SetProgress;
    using DialogControls::SetRadioIndex;
    using DialogControls::SetLinkTarget;
    using DialogControls::ShowControl;
    using DialogControls::EnableControl;

    // Clicks and ticks of the page windows.
    void PageCommand(int page, int id);
    void PageTimer(int page, int timerId);

protected:
    void OnCommand(int id) override;
    void OnTimer(int id) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    DialogControls* WindowOf(int window) const;
    bool CancelAllowed() const;
    void ShowResourceMessage(const ResourceMessage& message);

    Options options_;
    std::optional<LanguageLibrary> library_;
    std::unique_ptr<wizard::Wizard> wizard_;
    // After the logic: it goes first, and its last run goes into the history while the logic is there.
    records::RunRecorder recorder_{records::kWizardProgram};
    std::array<CDialogBase*, 5> pages_{};
    QPixmap refreshIcon_;
    QPixmap stepImage_;
    bool created_ = false;
    bool closeEnabled_ = true;
    bool ended_ = false;
    int endResult_ = 0;
};

}  // namespace hr5::ui
