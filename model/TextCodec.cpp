/*
 * Converts UTF-16 text to UTF-8 and cleans it up for display. Convert joins surrogate pairs and
 * encodes each code point through AppendUtf8. ToUtf8 calls it leniently and ToUtf8Strict calls it
 * strictly. WideToLong does its own base-10 or base-16 parse with clamping, and ShowableText
 * replaces characters that cannot be shown with U+FFFD.
 */
#include "model/TextCodec.h"

#include <climits>

namespace hr5 {

namespace {
// 99 for anything that is not a letter or digit, which is at or above every base, so it always
// ends a digit run. Letters give 10 to 35.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// Space, then tab, line feed, vertical tab, form feed and carriage return (0x09 to 0x0D).
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Controls (C0, DEL, C1) could move the cursor, clear a screen or start an escape sequence; line
// and paragraph separators, direction marks and overrides could make a text read differently.
bool IsShowable(char16_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069)) {
        return false;
    }
    // Every surrogate half is refused here; ShowableText keeps a valid pair before it ever gets to
    // this check.
    return c != 0xFEFF && !IsHigh(c) && !IsLow(c);
}

std::optional<std::string> Convert(std::u16string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high half followed by a low half becomes one code point: D83D DE00 gives 0x1F600, and
        // the index moves past both.
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsHigh(c) || IsLow(c)) {
            // Strict mode gives up at the first unpaired half.
            if (strict) return std::nullopt;
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}
}  // namespace

// The byte count follows from the value: one below 0x80, two below 0x800, three below 0x10000,
// four otherwise. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string PathUtf8(const std::filesystem::path& path) {
    // u8string gives the path's UTF-8 bytes, whatever the platform's narrow encoding is.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

long WideToLong(std::u16string_view text, int base) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // "0x" counts as a prefix only when a digit follows it.
    if (base == 16 && i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        DigitValue(text[i + 2]) < 16) {
        // "0xg" reads as "0": the prefix is not skipped, so the scan stops at the 'x'.
        i += 2;
    }
    // A negative number may reach one past LONG_MAX in magnitude, so that LONG_MIN itself can be
    // represented.
    const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    unsigned long value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i]);
        if (d >= base) break;
        // value * base + d stays within limit exactly when value <= (limit - d) / base. After an
        // overflow the remaining digits are still consumed, but they no longer change the value.
        if (value > (limit - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base)) overflow = true;
        if (!overflow) value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    }
    if (overflow) return negative ? LONG_MIN : LONG_MAX;
    // The negation is done in unsigned arithmetic, so a magnitude of LONG_MAX + 1 still gives
    // LONG_MIN.
    return negative ? static_cast<long>(0 - value) : static_cast<long>(value);
}

std::u16string ShowableText(std::u16string_view text, bool lineBreaks) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // With `lineBreaks`, a "\r" that has no "\n" after it falls through to IsShowable and
        // becomes U+FFFD.
        if (lineBreaks && (c == u'\n' || c == u'\t')) {
            out.push_back(c);
        } else if (lineBreaks && c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // "\r\n" is one line break; the "\n" follows.
        } else if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            out.push_back(c);
            out.push_back(text[++i]);
        } else {
            out.push_back(IsShowable(c) ? c : u'\uFFFD');
        }
    }
    return out;
}

// Non-strict Convert has no path that returns nothing, so the dereference always has a value.
std::string ToUtf8(std::u16string_view text) { return *Convert(text, false); }

std::optional<std::string> ToUtf8Strict(std::u16string_view text) { return Convert(text, true); }

}  // namespace hr5
