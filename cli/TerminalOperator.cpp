/*
 * Shows the wizard's message boxes, questions and progress on a terminal, layered on
 * HeadlessOperator, whose stored texts, progress positions and timers it reads and extends.
 * MessageBox prints the box and then lets Answer decide from the box style whether to read a
 * yes/no line or assume yes. When events is set, the printed text moves to the error stream and
 * each box and progress change is also reported as an event. SetText and SetProgress forward to
 * the base and then redraw from the base's state, and an open one-line bar must be closed with
 * EndProgressLine before other output. StartTimer, StopTimer and CreatePages keep due_ in step
 * with the base's timers, so that RunNextTimer can sleep until the earliest one.
 */
#include "cli/TerminalOperator.h"

#include <istream>
#include <ostream>
#include <thread>

#include "model/TextCodec.h"
#include "resources/StringTable.h"
#include "wizard/Ids.h"

namespace hr5::cli {

using namespace wizard;

std::string Utf8(std::u16string_view text) { return ToUtf8(text); }

void PrintMessage(std::ostream& out, std::string_view caption, std::string_view text) {
    out << "== " << (caption.empty() ? std::string_view(kProgramName) : caption) << "\n" << text << "\n";
}

// Holds references only, so the library and all three streams must outlive the operator.
TerminalOperator::TerminalOperator(const LanguageLibrary& library, std::istream& in, std::ostream& out,
                                   std::ostream& err, bool assumeYes, bool progressBar)
    : library_(library), in_(in), out_(out), err_(err), assumeYes_(assumeYes), progressBar_(progressBar) {}

std::u16string TerminalOperator::Text(int id, const std::vector<std::u16string>& args) {
    const std::u16string text = library_.String(static_cast<std::uint32_t>(id));
    // FormatString takes a fixed list, so the vector is spread by size; with more than three
    // arguments only the first three are passed.
    switch (args.size()) {
        case 0: return FormatString(text, {});
        case 1: return FormatString(text, {args[0]});
        case 2: return FormatString(text, {args[0], args[1]});
        default: return FormatString(text, {args[0], args[1], args[2]});
    }
}

bool TerminalOperator::Ask(std::u16string_view question) {
    // With --yes nothing is printed or read, and every question counts as confirmed.
    if (assumeYes_) return true;
    if (!question.empty()) err_ << Utf8(ShowableText(question)) << " ";
    err_ << "[yes/no] " << std::flush;
    std::string line;
    // End of input, or a failed read, answers no.
    if (!std::getline(in_, line)) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return line == "y" || line == "yes" || line == "ok" || line == "retry";
}

int TerminalOperator::MessageBox(int, int textId, int captionId, unsigned style,
                                 const std::vector<std::u16string>& args) {
    // A box must not be printed onto the end of an open progress bar line.
    EndProgressLine();
    // Library texts could carry escape sequences: shown with their controls replaced.
    const std::string caption = Utf8(ShowableText(library_.String(static_cast<std::uint32_t>(captionId))));
    const std::string text = Utf8(ShowableText(Text(textId, args), true));
    std::ostream& shown = events ? err_ : out_;
    PrintMessage(shown, caption, text);
    shown << std::flush;
    // Recorded before Answer, so the box's text id is set even if reading the answer blocks or
    // fails.
    lastBoxText = textId;
    const int answer = Answer(style);
    if (events) events->Box(caption.empty() ? kProgramName : caption, text, style, answer);
    return answer;
}

int TerminalOperator::Answer(unsigned style) {
    // A box that asks nothing, such as a plain OK box, is answered IDOK without reading input.
    if (!IsQuestion(style)) return IDOK;
    bool positive;
    if (assumeYes_ && (style & MB_TYPEMASK) == MB_RETRYCANCEL) {
        // Unattended: a unit that does not come back gets two more rounds, then the run ends.
        positive = retriesGiven_ < 2;
        if (positive) ++retriesGiven_;
    } else {
        // Ask returns true at once under --yes, so every other question style gets the positive
        // answer unattended.
        positive = Ask();
    }
    return positive ? PositiveAnswer(style) : NegativeAnswer(style);
}

void TerminalOperator::SetText(int window, int id, const std::u16string& text) {
    HeadlessOperator::SetText(window, id, text);
    // Of the texts, only the version-up status line appears in the progress display.
    if (window == PAGE_VERUP && id == ID_STATUS_LINE) DrawProgress();
}

void TerminalOperator::SetProgress(int window, int id, int position) {
    HeadlessOperator::SetProgress(window, id, position);
    if ((window == PAGE_VERUP && id == ID_VERUP_PROGRESS) || (window == PAGE_CONNECT && id == ID_CONNECT_PROGRESS)) {
        DrawProgress();
    }
}

void TerminalOperator::StartTimer(int window, int timerId, int periodMs) {
    HeadlessOperator::StartTimer(window, timerId, periodMs);
    // The first tick is due one scaled period from now, e.g. 500 ms with timeScale 0.2 gives 100
    // ms; starting a running timer again replaces its due time.
    due_[{window, timerId}] = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double, std::milli>(periodMs * timeScale));
}

void TerminalOperator::StopTimer(int window, int timerId) {
    HeadlessOperator::StopTimer(window, timerId);
    due_.erase({window, timerId});
}

bool TerminalOperator::CreatePages() {
    const bool created = HeadlessOperator::CreatePages();
    // The pages' timers went with their windows.
    std::erase_if(due_, [this](const auto& entry) { return timers.count(entry.first) == 0; });
    return created;
}

void TerminalOperator::DrawProgress() {
    // Any page other than version-up shows the connect page's bar, with no status text.
    const bool verup = visiblePage == PAGE_VERUP;
    const int bar = verup ? Progress(PAGE_VERUP, ID_VERUP_PROGRESS) : Progress(PAGE_CONNECT, ID_CONNECT_PROGRESS);
    const std::u16string status = verup ? texts[{PAGE_VERUP, ID_STATUS_LINE}] : std::u16string();
    // Repeated updates with the same position and text are not redrawn or reported.
    if (bar == shownBar_ && status == shownStatus_) return;
    shownBar_ = bar;
    shownStatus_ = status;
    if (events) events->Progress(bar, Utf8(ShowableText(status)));
    if (progressBar_) {
        // Twenty cells of five percent each: 47% gives 9 '#' and 11 blanks.
        const int filled = bar / 5;
        // The carriage return draws over the same line each time, and the trailing erase sequence
        // clears what a longer previous status left behind.
        err_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(20 - filled), ' ') << "] ";
        err_.width(3);
        err_ << bar << "%  " << Utf8(ShowableText(status)) << "\x1b[K" << std::flush;
        // The line has no newline yet; EndProgressLine or the next box ends it.
        lineOpen_ = true;
    } else {
        // Without a bar, as when standard error is not a terminal, each change is its own line.
        err_ << "progress " << bar << "%";
        if (!status.empty()) err_ << "  " << Utf8(ShowableText(status));
        err_ << "\n" << std::flush;
    }
}

void TerminalOperator::EndProgressLine() {
    if (lineOpen_) err_ << "\n" << std::flush;
    lineOpen_ = false;
}

}  // namespace hr5::cli
