/*
 * Turns version texts into numbers to compare and texts to show. Both number forms take the last
 * three characters and read them in base 16, so "0370" and "03.70" both give 0x370, which is 880,
 * and can be compared directly.
 */
#include "model/VersionText.h"

#include "model/TextCodec.h"

namespace hr5 {

namespace {
// A text shorter than `count` is returned whole.
std::u16string_view Right(std::u16string_view text, std::size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

std::u16string DropOneLeadingZero(std::u16string text) {
    if (!text.empty() && text.front() == u'0') text.erase(0, 1);
    return text;
}
}  // namespace

long WideToLongHex(std::u16string_view text) { return WideToLong(text, 16); }

long UnitVersionNumber(std::u16string_view versionText) {
    return WideToLongHex(Right(versionText, 3));
}

long TargetVersionNumber(std::u16string_view targetText) {
    std::u16string digits;
    for (char16_t c : targetText) {
        if (c != u'.') digits.push_back(c);
    }
    // "03.70" loses its dot to become "0370", whose last three characters "370" give 0x370.
    return WideToLongHex(Right(digits, 3));
}

std::u16string UnitVersionDisplay(std::u16string_view versionText) {
    std::u16string text(versionText.substr(0, 2));
    text += u'.';
    // A shorter text shows what it has: "03" becomes "3.", since substr stops at the end.
    if (versionText.size() > 2) text += versionText.substr(2, 2);
    return DropOneLeadingZero(std::move(text));
}

std::u16string TargetVersionDisplay(std::u16string_view targetText) {
    return DropOneLeadingZero(std::u16string(targetText));
}

}  // namespace hr5
