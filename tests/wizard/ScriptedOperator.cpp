#include "tests/wizard/ScriptedOperator.h"

#include "wizard/Ids.h"

namespace hr5::wizard::test {

int ScriptedOperator::MessageBox(int window, int textId, int captionId, unsigned style,
                                 const std::vector<std::u16string>& args) {
    int answer = IDOK;
    switch (style & MB_TYPEMASK) {
        case MB_OKCANCEL: answer = IDOK; break;
        case MB_YESNO: answer = IDYES; break;
        case MB_RETRYCANCEL: answer = IDRETRY; break;
        default: answer = IDOK; break;
    }
    auto it = answers.find(textId);
    if (it != answers.end() && !it->second.empty()) {
        answer = it->second.front();
        it->second.erase(it->second.begin());
    }
    boxes.push_back({window, textId, captionId, style, args, answer});
    return answer;
}

std::u16string ScriptedOperator::Text(int id, const std::vector<std::u16string>& args) {
    std::u16string text = u"#";
    for (char c : std::to_string(id)) text.push_back(static_cast<char16_t>(c));
    for (const auto& a : args) text += u"|" + a;
    return text;
}

void ScriptedOperator::SetProgress(int window, int id, int position) {
    progress[{window, id}] = position;
    if (window == PAGE_VERUP && id == ID_VERUP_PROGRESS) progressHistory.push_back(position);
}

int ScriptedOperator::ComboSelection(int window, int id) {
    auto it = comboSelection.find({window, id});
    return it == comboSelection.end() ? -1 : it->second;
}

bool ScriptedOperator::CreatePages() {
    pagesCreated = !failPageCreation;
    // New windows start with their controls in the template's state.
    checks.clear();
    radios.clear();
    progress.clear();
    return pagesCreated;
}

void ScriptedOperator::ShowPage(int page, bool show) {
    if (show) {
        visiblePage = page;
    } else if (visiblePage == page) {
        visiblePage = 0;
    }
}

bool ScriptedOperator::IsEnabled(int window, int id) const {
    auto it = enabled.find({window, id});
    return it == enabled.end() || it->second;
}

bool ScriptedOperator::IsShown(int window, int id) const {
    auto it = shown.find({window, id});
    return it == shown.end() || it->second;
}

std::vector<int> ScriptedOperator::BoxTexts() const {
    std::vector<int> ids;
    for (const auto& b : boxes) ids.push_back(b.textId);
    return ids;
}

}  // namespace hr5::wizard::test
