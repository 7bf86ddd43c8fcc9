#pragma once
// What the page logic needs from whoever shows it: the Qt windows, the terminal companion or a test.
// Controls are addressed as the dialog templates name them: the window (frame 8500 or a page's
// template id) and the control id.
#include <string>
#include <vector>

#include "wizard/Ids.h"

namespace hr5::wizard {

class OperatorInterface {
public:
    virtual ~OperatorInterface() = default;

    // A message box: text and caption are string ids of the language library; args fill the
    // text's %s placeholders in order. Returns IDOK, IDCANCEL, IDYES, IDNO or IDRETRY.
    virtual int MessageBox(int window, int textId, int captionId, unsigned style,
                           const std::vector<std::u16string>& args) = 0;
    // One of the named boxes of wizard/Ids.h.
    int ShowBox(int window, const MessageBoxSpec& box, const std::vector<std::u16string>& args = {}) {
        return MessageBox(window, box.text, box.caption, box.style, args);
    }

    // String id of the language library with its %s placeholders filled from args (empty when the
    // library lacks the id).
    virtual std::u16string Text(int id, const std::vector<std::u16string>& args = {}) = 0;

    virtual void SetText(int window, int id, const std::u16string& text) = 0;
    virtual void ShowControl(int window, int id, bool show) = 0;
    virtual void EnableControl(int window, int id, bool enable) = 0;
    // The page logic keeps its own positions and never reads one back: a layout may lack the bar.
    virtual void SetProgress(int window, int id, int position) = 0;
    virtual void SetComboEntries(int window, int id, const std::vector<std::u16string>& entries) = 0;
    virtual int ComboSelection(int window, int id) = 0;  // -1: none
    virtual void SetComboSelection(int window, int id, int index) = 0;
    virtual int CheckState(int window, int id) = 0;
    virtual void SetCheckState(int window, int id, int state) = 0;
    // Index of the selected radio button in the group that starts at firstId (-1: none).
    virtual int RadioIndex(int window, int firstId) = 0;
    virtual void SetRadioIndex(int window, int firstId, int index) = 0;
    virtual void Focus(int window, int id) = 0;

    // Timers of a window; each tick comes back as Wizard::OnTimer(window, timerId).
    virtual void StartTimer(int window, int timerId, int periodMs) = 0;
    virtual void StopTimer(int window, int timerId) = 0;

    // The frame: page windows, the system menu's Close item, the default button, the modal run.
    virtual bool CreatePages() = 0;  // (re)creates the five page windows; false when one failed
    virtual void ShowPage(int page, bool show) = 0;
    virtual void EnableClose(bool enable) = 0;
    virtual void SetDefaultButton(int id) = 0;
    virtual void Redraw() = 0;                 // the step labels follow the current page
    virtual void EndWizard(int result) = 0;   // IDOK or IDCANCEL
    // Lets the window repaint during a long step (the second image's block loop).
    virtual void PumpMessages() = 0;
    // A manual link's target: a file name in the current directory (empty: no target).
    virtual void SetLinkTarget(int window, int id, const std::u16string& fileName) = 0;
};

}  // namespace hr5::wizard
