#pragma once
// An operator for tests: answers message boxes from a script and records them; texts read as
// "#<id>|<arg>|<arg>" so a test sees which string and which arguments were used.
#include <map>
#include <vector>

#include "wizard/HeadlessOperator.h"

namespace hr5::wizard::test {

struct BoxRecord {
    int window;
    int textId;
    int captionId;
    unsigned style;
    std::vector<std::u16string> args;
    int answer;
};

class ScriptedOperator : public HeadlessOperator {
public:
    // Answers by text id, used in order; a box without one gets the positive answer of its style.
    std::map<int, std::vector<int>> answers;
    std::vector<BoxRecord> boxes;
    std::vector<int> progressHistory;  // every position the version-up bar was set to
    int pumps = 0;
    bool withoutBars = false;  // a layout that lacks both progress bars: positions go nowhere

    int MessageBox(int window, int textId, int captionId, unsigned style,
                   const std::vector<std::u16string>& args) override;
    std::u16string Text(int id, const std::vector<std::u16string>& args) override;
    void SetProgress(int window, int id, int position) override;
    void PumpMessages() override { ++pumps; }

    std::vector<int> BoxTexts() const;
};

}  // namespace hr5::wizard::test
