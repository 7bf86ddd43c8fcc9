#pragma once
// UTF-16 (the core's wide text) to UTF-8 (file names, terminals, JSON). Every layer shares these.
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

// The standard wide-string-to-long conversion (base 10 or 16): leading white space, a sign, for base
// 16 an optional "0x", then the leading digits; 0 when there are none, clamped at the long range.
long WideToLong(std::u16string_view text, int base);

}  // namespace hr5
