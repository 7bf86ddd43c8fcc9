#pragma once
// `update --json`: the run as JSON Lines on standard output, one object per event, each with the
// schema version and its kind. Nothing else goes there; what a person reads goes to standard error.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "state/RunHistory.h"

namespace hr5::cli {

inline constexpr int kEventSchema = 1;

class UpdateEvents {
public:
    explicit UpdateEvents(std::ostream& out) : out_(out) {}

    // A message box and the answer taken (IDOK, IDYES, ...).
    void Box(std::string_view caption, std::string_view text, unsigned style, int answer);
    // The mode check page's confirmation: its texts, the check box's text, and the answer.
    void Question(const std::vector<std::string>& texts, std::string_view confirmation, bool answer);
    void Progress(int percent, std::string_view status);
    void Phase(std::string_view name);
    // The last object: the record the history keeps of the run, as it keeps it.
    void Result(const state::HistoryRecord& record);

private:
    void Emit(std::string_view kind, const std::string& fields);
    std::ostream& out_;
};

// "MB_YESNO|MB_ICONEXCLAMATION"; "ok", "yes", "no", "retry", "cancel".
std::string StyleName(unsigned style);
const char* AnswerName(int answer);

}  // namespace hr5::cli
