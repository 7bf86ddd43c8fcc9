/*
 * Implements the test operator: message boxes take scripted answers by text id in order and are
 * all recorded, texts become markers built from the id and its arguments, and progress positions
 * are filtered and logged.
 */
#include "tests/wizard/ScriptedOperator.h"

#include <string>

#include "wizard/Ids.h"

namespace hr5::wizard::test {

int ScriptedOperator::MessageBox(int window, int textId, int captionId, unsigned style,
                                 const std::vector<std::u16string>& args) {
    // The style's positive answer is the default when no scripted answer for this id remains.
    int answer = PositiveAnswer(style);
    auto it = answers.find(textId);
    if (it != answers.end() && !it->second.empty()) {
        answer = it->second.front();
        // Each scripted answer is used once, so a repeat of the same box gets the next one.
        it->second.erase(it->second.begin());
    }
    boxes.push_back({window, textId, captionId, style, args, answer});
    return answer;
}

std::u16string ScriptedOperator::Text(int id, const std::vector<std::u16string>& args) {
    std::u16string text = u"#";
    // Example: id 20018 with args {u"a"} gives u"#20018|a"; the digits are ASCII, so widening each
    // char keeps them as they are.
    for (char c : std::to_string(id)) text.push_back(static_cast<char16_t>(c));
    for (const auto& a : args) text += u"|" + a;
    return text;
}

void ScriptedOperator::SetProgress(int window, int id, int position) {
    // With withoutBars set, positions for either bar are dropped before the base class sees them
    // and never reach progressHistory.
    if (withoutBars && (id == ID_VERUP_PROGRESS || id == ID_CONNECT_PROGRESS)) return;
    HeadlessOperator::SetProgress(window, id, position);
    if (window == PAGE_VERUP && id == ID_VERUP_PROGRESS) progressHistory.push_back(position);
}

std::vector<int> ScriptedOperator::BoxTexts() const {
    std::vector<int> ids;
    for (const auto& b : boxes) ids.push_back(b.textId);
    return ids;
}

}  // namespace hr5::wizard::test
