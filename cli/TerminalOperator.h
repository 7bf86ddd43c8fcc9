#pragma once
// The wizard's operator on a terminal: message boxes as "== caption" and text on standard output,
// questions answered from standard input (or --yes), progress on standard error.
#include <chrono>
#include <iosfwd>
#include <map>
#include <thread>
#include <string>
#include <string_view>

#include "cli/UpdateEvents.h"
#include "resources/ResourceLibraries.h"
#include "wizard/HeadlessOperator.h"

namespace hr5::cli {

std::string Utf8(std::u16string_view text);

inline constexpr char kProgramName[] = "hr5cpu-vup";

// A message box on the terminal: "== " and its caption, then its text. A message without a caption
// takes the program's name, as the system's message boxes show the application's title.
void PrintMessage(std::ostream& out, std::string_view caption, std::string_view text);

class TerminalOperator : public wizard::HeadlessOperator {
public:
    TerminalOperator(const LanguageLibrary& library, std::istream& in, std::ostream& out, std::ostream& err,
                     bool assumeYes, bool progressBar);

    int MessageBox(int window, int textId, int captionId, unsigned style,
                   const std::vector<std::u16string>& args) override;
    std::u16string Text(int id, const std::vector<std::u16string>& args) override;
    void SetText(int window, int id, const std::u16string& text) override;
    void SetProgress(int window, int id, int position) override;
    void StartTimer(int window, int timerId, int periodMs) override;
    void StopTimer(int window, int timerId) override;
    bool CreatePages() override;

    // Asks a yes/no question outside a message box (the mode check page's confirmation), with what is
    // asked before "[yes/no]".
    bool Ask(std::u16string_view question = {});
    // Sleeps until the next timer is due and ticks it; false when no timer runs.
    template <typename Tick>
    bool RunNextTimer(Tick tick);
    void EndProgressLine();

    int lastBoxText = 0;
    double timeScale = 1.0;      // < 1 makes the page timers faster (tests)
    // --json: boxes and progress become events; the boxes' texts go to standard error instead.
    UpdateEvents* events = nullptr;

private:
    using Clock = std::chrono::steady_clock;
    void DrawProgress();
    int Answer(unsigned style);  // what the operator (or --yes) answers a box of this style

    const LanguageLibrary& library_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    bool assumeYes_;
    bool progressBar_;
    int retriesGiven_ = 0;
    std::map<Key, Clock::time_point> due_;
    int shownBar_ = -1;
    std::u16string shownStatus_;
    bool lineOpen_ = false;
};

template <typename Tick>
bool TerminalOperator::RunNextTimer(Tick tick) {
    if (due_.empty()) return false;
    auto next = due_.begin();
    for (auto it = due_.begin(); it != due_.end(); ++it) {
        if (it->second < next->second) next = it;
    }
    const Key key = next->first;
    std::this_thread::sleep_until(next->second);
    const int period = timers.count(key) ? timers[key] : 0;
    next->second += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(period * timeScale));
    tick(key.first, key.second);
    return true;
}

}  // namespace hr5::cli
