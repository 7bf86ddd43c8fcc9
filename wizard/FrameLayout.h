#pragma once
// What every window view of the frame draws alike: where the pages lie, how the step labels are
// filled, and which manual targets a link may open.
#include <string_view>

#include "wizard/Ids.h"

namespace hr5::wizard {

struct Rgb {
    int r, g, b;
};
inline constexpr Rgb kCurrentStepRgb{166, 202, 240};
inline constexpr Rgb kFinishStepRgb{255, 174, 201};

enum class StepFill { Other, Current, Finish };

// The fill of step label labelId (8005..8009, one per page in page order) while `page` is shown.
constexpr StepFill StepLabelFill(int labelId, int page) {
    const int index = labelId - ID_STEP_LABEL_FIRST;
    if (index < 0 || index >= 5 || page != PAGE_PRESETUP + index) return StepFill::Other;
    return page == PAGE_FINISH ? StepFill::Finish : StepFill::Current;
}

struct Point {
    int x, y;
};
// Pages lie 7 pixels right of the first step label, aligned with its top (frame client coordinates).
constexpr Point PageOrigin(int labelLeft, int labelTop, int labelWidth) {
    return Point{labelLeft + labelWidth + 7, labelTop};
}

// A manual link opens only a plain file name of the current directory; anything else, an empty
// target included, opens nothing.
constexpr bool IsPlainFileName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name) {
        if (c == u'/' || c == u'\\' || c == u':') return false;
    }
    return true;
}

}  // namespace hr5::wizard
