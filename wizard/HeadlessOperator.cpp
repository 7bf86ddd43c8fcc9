/*
 * Keeps the headless frame's bookkeeping and maps message box styles to their answers: CreatePages
 * wipes every page-window entry while the frame's controls keep theirs, ShowPage tracks the single
 * visible page, and untouched controls count as enabled and shown.
 */
#include "wizard/HeadlessOperator.h"

#include "wizard/Ids.h"

namespace hr5::wizard {

namespace {
template <typename Map>
void ForgetPages(Map& map) {
    // Keys are (window, control id); only frame entries survive, so page controls fall back to
    // Lookup's defaults, such as combo selection -1.
    std::erase_if(map, [](const auto& entry) { return entry.first.first != kFrameWindow; });
}
}  // namespace

bool HeadlessOperator::CreatePages() {
    // New page windows start as their templates describe them.
    ForgetPages(texts);
    ForgetPages(shown);
    ForgetPages(enabled);
    ForgetPages(progress);
    ForgetPages(combos);
    ForgetPages(comboSelection);
    ForgetPages(checks);
    ForgetPages(radios);
    ForgetPages(links);
    ForgetPages(timers);
    if (focus.first != kFrameWindow) focus = {0, 0};
    visiblePage = 0;
    return !failPageCreation;
}

void HeadlessOperator::ShowPage(int page, bool show) {
    if (show) {
        visiblePage = page;
    } else if (visiblePage == page) {
        visiblePage = 0;
    }
}

bool HeadlessOperator::IsEnabled(int window, int id) const {
    auto it = enabled.find({window, id});
    return it == enabled.end() || it->second;
}

bool HeadlessOperator::IsShown(int window, int id) const {
    auto it = shown.find({window, id});
    return it == shown.end() || it->second;
}

int PositiveAnswer(unsigned style) {
    // The icon bits are masked off: MB_YESNO | MB_ICONEXCLAMATION (0x34) gives 0x04 and so IDYES,
    // while a plain MB_OK has IDOK for both answers.
    switch (style & MB_TYPEMASK) {
        case MB_YESNO: return IDYES;
        case MB_RETRYCANCEL: return IDRETRY;
        default: return IDOK;
    }
}

int NegativeAnswer(unsigned style) {
    switch (style & MB_TYPEMASK) {
        case MB_YESNO: return IDNO;
        case MB_OKCANCEL:
        case MB_RETRYCANCEL: return IDCANCEL;
        default: return IDOK;
    }
}

bool IsQuestion(unsigned style) { return (style & MB_TYPEMASK) != MB_OK; }

}  // namespace hr5::wizard
