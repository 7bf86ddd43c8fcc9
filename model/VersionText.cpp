#include "model/VersionText.h"

#include <climits>

namespace hr5 {

namespace {
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

std::u16string_view Right(std::u16string_view text, std::size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

std::u16string DropOneLeadingZero(std::u16string text) {
    if (!text.empty() && text.front() == u'0') text.erase(0, 1);
    return text;
}
}  // namespace

long WideToLongHex(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // "0x" counts as a prefix only when a hex digit follows it.
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        HexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    unsigned long value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) break;
        if (value > (static_cast<unsigned long>(LONG_MAX) >> 4)) overflow = true;
        value = (value << 4) | static_cast<unsigned long>(d);
    }
    if (overflow || value > static_cast<unsigned long>(LONG_MAX)) return negative ? LONG_MIN : LONG_MAX;
    return negative ? -static_cast<long>(value) : static_cast<long>(value);
}

long UnitVersionNumber(std::u16string_view versionText) {
    return WideToLongHex(Right(versionText, 3));
}

long TargetVersionNumber(std::u16string_view targetText) {
    std::u16string digits;
    for (char16_t c : targetText) {
        if (c != u'.') digits.push_back(c);
    }
    return WideToLongHex(Right(digits, 3));
}

std::u16string UnitVersionDisplay(std::u16string_view versionText) {
    std::u16string text(versionText.substr(0, 2));
    text += u'.';
    if (versionText.size() > 2) text += versionText.substr(2, 2);
    return DropOneLeadingZero(std::move(text));
}

std::u16string TargetVersionDisplay(std::u16string_view targetText) {
    return DropOneLeadingZero(std::u16string(targetText));
}

}  // namespace hr5
