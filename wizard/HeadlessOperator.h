#pragma once
// The control state of an operator interface without windows: what each control holds, which
// timers run. The terminal companion and the tests build on it and add message boxes and texts.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "wizard/OperatorInterface.h"

namespace hr5::wizard {

class HeadlessOperator : public OperatorInterface {
public:
    using Key = std::pair<int, int>;  // window, control id

    void SetText(int window, int id, const std::u16string& text) override { texts[{window, id}] = text; }
    void ShowControl(int window, int id, bool show) override { shown[{window, id}] = show; }
    void EnableControl(int window, int id, bool enable) override { enabled[{window, id}] = enable; }
    void SetProgress(int window, int id, int position) override { progress[{window, id}] = position; }
    int Progress(int window, int id) const { return Lookup(progress, {window, id}, 0); }
    void SetComboEntries(int window, int id, const std::vector<std::u16string>& entries) override {
        combos[{window, id}] = entries;
    }
    int ComboSelection(int window, int id) override { return Lookup(comboSelection, {window, id}, -1); }
    void SetComboSelection(int window, int id, int index) override { comboSelection[{window, id}] = index; }
    int CheckState(int window, int id) override { return Lookup(checks, {window, id}, 0); }
    void SetCheckState(int window, int id, int state) override { checks[{window, id}] = state; }
    int RadioIndex(int window, int firstId) override { return Lookup(radios, {window, firstId}, 0); }
    void SetRadioIndex(int window, int firstId, int index) override { radios[{window, firstId}] = index; }
    void Focus(int window, int id) override { focus = {window, id}; }
    void StartTimer(int window, int timerId, int periodMs) override { timers[{window, timerId}] = periodMs; }
    void StopTimer(int window, int timerId) override { timers.erase({window, timerId}); }
    // Fresh page windows, as the Qt view makes them: every page control forgets its state and the
    // pages' timers stop; the frame's own controls keep theirs.
    bool CreatePages() override;
    void ShowPage(int page, bool show) override;
    void EnableClose(bool enable) override { closeEnabled = enable; }
    void SetDefaultButton(int id) override { defaultButton = id; }
    void Redraw() override {}
    void EndWizard(int result) override { endResult = result; }
    void PumpMessages() override {}
    void SetLinkTarget(int window, int id, const std::u16string& fileName) override {
        links[{window, id}] = fileName;
    }

    bool IsEnabled(int window, int id) const;  // a control nobody touched is enabled
    bool IsShown(int window, int id) const;    // and shown

    std::map<Key, std::u16string> texts;
    std::map<Key, bool> shown;
    std::map<Key, bool> enabled;
    std::map<Key, int> progress;
    std::map<Key, std::vector<std::u16string>> combos;
    std::map<Key, int> comboSelection;
    std::map<Key, int> checks;
    std::map<Key, int> radios;
    std::map<Key, std::u16string> links;
    std::map<Key, int> timers;  // running timers and their periods
    Key focus{0, 0};
    int visiblePage = 0;
    int defaultButton = 0;
    bool closeEnabled = true;
    bool failPageCreation = false;
    int endResult = 0;

private:
    template <typename T>
    static T Lookup(const std::map<Key, T>& map, const Key& key, T fallback) {
        auto it = map.find(key);
        return it == map.end() ? fallback : it->second;
    }
};

// The positive answer of a message box style (IDOK, IDYES or IDRETRY) and its negative one.
int PositiveAnswer(unsigned style);
int NegativeAnswer(unsigned style);
// A box that asks something: anything but a plain OK.
bool IsQuestion(unsigned style);

}  // namespace hr5::wizard
