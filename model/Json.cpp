#include "model/Json.h"

#include <locale>
#include <sstream>

namespace hr5 {
namespace {

// Length of the valid UTF-8 sequence at text[i] and its code point, or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i, std::uint32_t& c) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF start no valid sequence; 0xC0 and 0xC1 could only
    // begin overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected rather than read past it.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) return 0;
    if (c >= 0xD800 && c <= 0xDFFF) return 0;
    return length;
}

void AppendEscape(std::string& out, std::uint32_t c) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c >= 0x80) {
            std::uint32_t code = 0;
            const std::size_t length = Utf8SequenceLength(text, i, code);
            // Only the bad lead byte is replaced and skipped, so the next byte gets its own try:
            // "\xE2(" becomes U+FFFD then "(".
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
                // C1 controls could steer a terminal that shows the document; the separators end
                // lines for some readers.
                AppendEscape(out, code);
                i += length;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendEscape(out, c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out += "\"";
    return out;
}

double JsonReader::NumberValue(std::string_view text) {
    std::istringstream in{std::string(text)};
    // The classic locale keeps the dot as the decimal point; text that starts with no number
    // leaves 0, and trailing text is ignored.
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    return value;
}

}  // namespace hr5
