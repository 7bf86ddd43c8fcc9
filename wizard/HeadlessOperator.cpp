#include "wizard/HeadlessOperator.h"

#include "wizard/Ids.h"

namespace hr5::wizard {

bool HeadlessOperator::CreatePages() {
    // New page windows start as their templates describe them.
    checks.clear();
    radios.clear();
    progress.clear();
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
