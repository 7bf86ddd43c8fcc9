#pragma once
// The wizard frame on the system's own dialogs: template 8500 and the five page templates created
// from the language library loaded as a data file. It shows the wizard logic (OperatorInterface) and
// hands it every click and timer tick; it decides nothing itself.
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resources/ResourceLibraries.h"
#include "records/RunRecorder.h"
#include "wizard/Wizard.h"

// After the project's headers: the system's macros (IDOK, MB_OK, ...) carry the same values as the
// wizard's constants, which must be declared before the macros exist.
#include <windows.h>
#include <commctrl.h>
#undef MessageBox  // the operator interface's own member

namespace hr5::win32 {

class WinFrame : public wizard::OperatorInterface {
public:
    struct Options {
        std::optional<std::filesystem::path> libraryDirectory;  // beside the program when unset
        std::optional<FirmwareImages> firmware;                 // from the firmware library when unset
        wizard::PortFinder findPorts;                           // the system's ports when unset
        double timeScale = 1.0;                                 // page timer periods are multiplied by it
        HWND owner = nullptr;                                   // the launcher
    };

    WinFrame(LanguageIndex languageIndex, Options options);
    ~WinFrame() override;
    WinFrame(const WinFrame&) = delete;
    WinFrame& operator=(const WinFrame&) = delete;

    // The language library is loaded and template 8500 made into a window.
    bool IsCreated() const { return frame_ != nullptr; }
    // The firmware images, then the first page shown; false when the run has already ended.
    bool Start();
    // Start and the frame's modal run: IDOK or IDCANCEL, -1 when the frame could not be created.
    int DoModal();

    wizard::Wizard& Logic() { return *wizard_; }
    // Safe to read from another thread (tests): the windows of the frame and of a page.
    HWND Window() const { return frame_; }
    HWND PageWindow(int page) const;
    bool Ended() const { return ended_; }
    // The session ends or the console asks the program to stop (any thread): the run ends at the
    // next point between two exchanges, as for a stop signal on Linux.
    void RequestStop();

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

private:
    static INT_PTR CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnFrameMessage(UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnPageMessage(int page, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void InitPage(int page, HWND hwnd);
    HWND WindowOf(int window) const;
    HWND Control(int window, int id) const;
    bool CancelAllowed() const;
    void ShowResourceMessage(const ResourceMessage& message);
    void DestroyPages();
    bool Dispatch(MSG& msg);
    void StopIfRequested();
    void CloseOpenBox();
    void FollowSessionBlock();

    Options options_;
    std::optional<LanguageLibrary> library_;
    HMODULE libraryModule_ = nullptr;
    std::unique_ptr<wizard::Wizard> wizard_;
    // After the logic: it goes first, and its last run goes into the history while the logic is there.
    records::RunRecorder recorder_{records::kWizardProgram};
    std::atomic<HWND> frame_{nullptr};
    std::array<std::atomic<HWND>, 5> pages_{};
    HICON refreshIcon_ = nullptr;
    HIMAGELIST stepImages_ = nullptr;
    HBRUSH currentStepBrush_ = nullptr;
    HBRUSH finishStepBrush_ = nullptr;
    HWND tooltip_ = nullptr;
    std::atomic<bool> ended_{false};
    std::atomic<bool> stopRequested_{false};
    int openBoxes_ = 0;             // message boxes under way: their own loop runs the frame's messages
    bool blockingSessionEnd_ = false;
    int endResult_ = 0;
};

// The whole program after the single-instance guard: the language probe in `directory` (beside the
// program when unset), its message when no library is there, then the frame's modal run.
int RunWizard(const std::optional<std::filesystem::path>& directory, HWND owner);

}  // namespace hr5::win32
