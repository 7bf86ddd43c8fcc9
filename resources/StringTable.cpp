/*
 * Reads strings out of a library's RT_STRING blocks by id and fills "%s" placeholders without any
 * printf-style parsing. LoadString walks one block of sixteen length-prefixed UTF-16LE entries;
 * FormatString works on any text, typically one LoadString returned.
 */
#include "resources/StringTable.h"

namespace hr5 {

std::u16string LoadString(const PeFile& library, std::uint32_t id) {
    // Sixteen strings to a block; block n + 1 holds ids 16n to 16n + 15, each a length and its characters.
    if (id > 0xFFFF) return {};
    // For example, id 25014 is in block 25014 / 16 + 1 = 1564, at entry 25014 % 16 = 6; the cap
    // above keeps the block number at 4096 or below.
    const auto block = library.Data(RT_STRING, id / 16 + 1);
    if (!block) return {};
    const auto bytes = *block;
    std::size_t at = 0;
    for (std::uint32_t index = 0;; ++index) {
        if (at + 2 > bytes.size()) return {};
        const std::size_t length = bytes[at] | bytes[at + 1] << 8;
        at += 2;
        // Written against the remaining bytes rather than as at + length * 2, which cannot
        // overflow because the check above keeps at within the block.
        if (length * 2 > bytes.size() - at) return {};
        if (index == id % 16) {
            std::u16string text(length, u'\0');
            for (std::size_t i = 0; i < length; ++i) {
                text[i] = static_cast<char16_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
            }
            return text;
        }
        at += length * 2;
    }
}

std::u16string FormatString(std::u16string_view templateText,
                            std::initializer_list<std::u16string_view> args) {
    std::u16string out;
    out.reserve(templateText.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < templateText.size(); ++i) {
        const char16_t c = templateText[i];
        const char16_t following = i + 1 < templateText.size() ? templateText[i + 1] : u'\0';
        // A "%" as the last character sees '\0' here and is copied as it stands; for example,
        // "50%% of %s" with {"x"} gives "50% of x".
        if (c == u'%' && following == u's') {
            if (next != args.end()) out += *next++;
            ++i;
        } else if (c == u'%' && following == u'%') {
            out += u'%';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace hr5
