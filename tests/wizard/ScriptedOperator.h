#pragma once
// An operator interface for tests: keeps every control's state, records message boxes and answers
// them from a script, and lets the test run the page timers tick by tick.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wizard/OperatorInterface.h"

namespace hr5::wizard::test {

struct BoxRecord {
    int window;
    int textId;
    int captionId;
    unsigned style;
    std::vector<std::u16string> args;
    int answer;
};

class ScriptedOperator : public OperatorInterface {
public:
    using Key = std::pair<int, int>;  // window, control id

    // Answers by text id; a box without an entry gets the positive answer of its style.
    std::map<int, std::vector<int>> answers;
    std::vector<BoxRecord> boxes;
    std::map<Key, std::u16string> texts;
    std::map<Key, bool> shown;
    std::map<Key, bool> enabled;
    std::map<Key, int> progress;
    std::map<Key, std::vector<std::u16string>> combos;
    std::map<Key, int> comboSelection;
    std::map<Key, int> checks;
    std::map<Key, int> radios;
    std::map<Key, std::u16string> links;
    std::set<Key> timers;
    std::vector<int> progressHistory;  // the version-up bar, every value set
    int visiblePage = 0;
    int defaultButton = 0;
    bool closeEnabled = true;
    bool pagesCreated = false;
    bool failPageCreation = false;
    int endResult = 0;
    int pumps = 0;
    int focusWindow = 0;
    int focusId = 0;

    int MessageBox(int window, int textId, int captionId, unsigned style,
                   const std::vector<std::u16string>& args) override;
    std::u16string Text(int id, const std::vector<std::u16string>& args) override;
    void SetText(int window, int id, const std::u16string& text) override { texts[{window, id}] = text; }
    void ShowControl(int window, int id, bool show) override { shown[{window, id}] = show; }
    void EnableControl(int window, int id, bool enable) override { enabled[{window, id}] = enable; }
    void SetProgress(int window, int id, int position) override;
    int Progress(int window, int id) override { return progress[{window, id}]; }
    void SetComboEntries(int window, int id, const std::vector<std::u16string>& entries) override {
        combos[{window, id}] = entries;
    }
    int ComboSelection(int window, int id) override;
    void SetComboSelection(int window, int id, int index) override { comboSelection[{window, id}] = index; }
    int CheckState(int window, int id) override { return checks[{window, id}]; }
    void SetCheckState(int window, int id, int state) override { checks[{window, id}] = state; }
    int RadioIndex(int window, int firstId) override { return radios[{window, firstId}]; }
    void SetRadioIndex(int window, int firstId, int index) override { radios[{window, firstId}] = index; }
    void Focus(int window, int id) override {
        focusWindow = window;
        focusId = id;
    }
    void StartTimer(int window, int timerId, int) override { timers.insert({window, timerId}); }
    void StopTimer(int window, int timerId) override { timers.erase({window, timerId}); }
    bool CreatePages() override;
    void ShowPage(int page, bool show) override;
    void EnableClose(bool enable) override { closeEnabled = enable; }
    void SetDefaultButton(int id) override { defaultButton = id; }
    void Redraw() override {}
    void EndWizard(int result) override { endResult = result; }
    void PumpMessages() override { ++pumps; }
    void SetLinkTarget(int window, int id, const std::u16string& fileName) override {
        links[{window, id}] = fileName;
    }

    bool IsEnabled(int window, int id) const;
    bool IsShown(int window, int id) const;
    std::vector<int> BoxTexts() const;
};

}  // namespace hr5::wizard::test
