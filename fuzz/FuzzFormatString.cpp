// Any bytes as a string-table template (UTF-16, little-endian pairs) filled with three arguments:
// the filling must stay within the template and the arguments, and never read past either.
#include <cstddef>
#include <cstdint>
#include <string>

#include "resources/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    // Arguments that themselves look like templates must be taken as plain text.
    const std::u16string a = u"KR-B1E";
    const std::u16string b = u"%s%%";
    const std::u16string c(300, u'9');
    const std::u16string out = hr5::FormatString(text, {a, b, c});
    if (out.size() > text.size() + a.size() + b.size() + c.size()) __builtin_trap();
    // Without a "%" the template comes back unchanged.
    if (text.find(u'%') == std::u16string::npos && out != text) __builtin_trap();
    return 0;
}
