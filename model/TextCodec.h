#pragma once
// UTF-16 (the core's wide text) to UTF-8 (file names, terminals, JSON), and upper-case hex digits
// (frames, check codes, the staged image). Every layer shares these.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hr5 {

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);
// A broken surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// Nothing for a broken surrogate: where the text names a file, a guess would name another.
std::optional<std::string> ToUtf8Strict(std::u16string_view text);

// A path as UTF-8 text and back, the same on every platform (a narrow path on Windows would be
// taken in the ANSI code page).
std::string PathUtf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view utf8);

// Text from outside (a library's strings, a device's description) made safe to show on a terminal
// or in a list: every control character (C0, DEL, C1), line or paragraph separator, direction mark
// or override, byte-order mark and unpaired surrogate becomes U+FFFD. With `lineBreaks`, "\n" and
// "\r\n" stay as one "\n", and a tab stays.
std::u16string ShowableText(std::u16string_view text, bool lineBreaks = false);

// The standard wide-string-to-long conversion (base 10 or 16): leading white space, a sign, for base
// 16 an optional "0x", then the leading digits; 0 when there are none, clamped at the long range.
long WideToLong(std::u16string_view text, int base);

// The one hex alphabet: the unit reads and writes upper-case digits only.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends the low 4 * digits bits of value as upper-case hex, most significant digit first, as
// "%02X" and "%04X" would: AppendHex(out, 0x3C, 2) appends "3C".
inline void AppendHex(std::string& out, unsigned value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xFu];
}

inline std::string Hex(unsigned value, int digits) {
    std::string out;
    AppendHex(out, value, digits);
    return out;
}

}  // namespace hr5
