/*
 * Parses a Windows dialog resource, in its classic or extended (DLGTEMPLATEEX) layout, into a
 * DialogTemplate holding its items. Reading goes through one Cursor over the bytes, which reads
 * little-endian values and keeps its first failure. After a failure each read returns zero or
 * empty without moving, so the parser reads on and checks ok() only at the end. LoadDialogTemplate
 * finds the resource in a PE file and hands its bytes to the parser.
 */
#include "resources/DialogTemplate.h"

namespace hr5 {

namespace {

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Only the first failure's message is kept, so the error names where the data first ran short.
    void Fail(const char* what) {
        if (ok_) error_ = what;
        ok_ = false;
    }
    bool Need(std::size_t n, const char* what) {
        // at_ never passes the end, so the subtraction cannot wrap; a read of n bytes fails when
        // fewer than n remain.
        if (ok_ && n > bytes_.size() - at_) Fail(what);
        return ok_;
    }
    std::uint16_t U16(const char* what) {
        if (!Need(2, what)) return 0;
        // Little-endian: bytes 0x34 0x12 give 0x1234.
        const auto v = static_cast<std::uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
        at_ += 2;
        return v;
    }
    std::uint32_t U32(const char* what) {
        const std::uint32_t low = U16(what);
        // The low half comes first in the data; a read that runs short gives 0 for the missing
        // half.
        return low | std::uint32_t{U16(what)} << 16;
    }
    std::uint8_t U8(const char* what) {
        if (!Need(1, what)) return 0;
        return bytes_[at_++];
    }
    std::int16_t I16(const char* what) { return static_cast<std::int16_t>(U16(what)); }
    std::u16string Text(const char* what) {
        // Reads UTF-16 units up to a zero terminator, which is consumed but not kept. Text cut
        // short returns what was read and marks the cursor failed.
        std::u16string text;
        while (ok_) {
            const char16_t c = U16(what);
            if (!ok_ || c == 0) break;
            text += c;
        }
        return text;
    }
    NameOrOrdinal Field(const char* what) {
        NameOrOrdinal f;
        if (!Need(2, what)) return f;
        // The first unit is peeked but not consumed, because for a name it is already the name's
        // first character.
        const std::uint16_t first = static_cast<std::uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
        // 0 means no value, 0xFFFF means an ordinal in the next unit, and any other unit starts a
        // zero-terminated name.
        if (first == 0) {
            at_ += 2;
        } else if (first == 0xFFFF) {
            at_ += 2;
            f.kind = NameOrOrdinal::Kind::Ordinal;
            f.ordinal = U16(what);
        } else {
            f.kind = NameOrOrdinal::Kind::Text;
            f.text = Text(what);
        }
        return f;
    }
    std::vector<std::uint8_t> Take(std::size_t n, const char* what) {
        if (!Need(n, what)) return {};
        std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }
    // Items start on 4-byte boundaries of the template.
    void AlignDword(const char* what) {
        // Padding counts from the start of bytes: at 18 it is 2, reaching 20; at 20 it is 0.
        // Padding past the end fails the cursor.
        const std::size_t pad = (4 - at_ % 4) % 4;
        if (Need(pad, what)) at_ += pad;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
    std::string error_;
};

}  // namespace

std::u16string DialogItem::ClassName() const {
    // A named class is returned as it is; the predefined ordinals from 0x80 to 0x85 map to their
    // class names, and other ordinals give an empty name.
    if (windowClass.kind == NameOrOrdinal::Kind::Text) return windowClass.text;
    if (windowClass.kind != NameOrOrdinal::Kind::Ordinal) return {};
    switch (windowClass.ordinal) {
        case 0x80: return u"Button";
        case 0x81: return u"Edit";
        case 0x82: return u"Static";
        case 0x83: return u"ListBox";
        case 0x84: return u"ScrollBar";
        case 0x85: return u"ComboBox";
        default: return {};
    }
}

// Linear search that returns the first item with the id, or nullptr. The pointer lives in items
// and stays valid only while that vector is unchanged.
const DialogItem* DialogTemplate::Item(std::uint32_t id) const {
    for (const auto& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

std::optional<DialogTemplate> ParseDialogTemplate(std::span<const std::uint8_t> bytes, std::string* error) {
    Cursor in(bytes);
    DialogTemplate d;
    const char* header = "truncated dialog header";
    std::uint16_t count = 0;
    // The extended layout opens with the bytes 01 00 FF FF; anything else is read as the classic
    // layout.
    if (bytes.size() >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF) {
        d.extended = true;
        in.U32(header);  // version 1, signature 0xFFFF
        d.helpId = in.U32(header);
        d.exStyle = in.U32(header);
        d.style = in.U32(header);
    } else {
        d.style = in.U32(header);
        d.exStyle = in.U32(header);
    }
    // The header fields are read without checks; a truncated header shows only through the cursor
    // at the end.
    count = in.U16(header);
    d.x = in.I16(header);
    d.y = in.I16(header);
    d.cx = in.I16(header);
    d.cy = in.I16(header);
    d.menu = in.Field("truncated dialog menu");
    d.windowClass = in.Field("truncated dialog class");
    d.caption = in.Text("truncated dialog caption");
    // Font fields are present only when the style has DS_SETFONT; weight, italic and charset exist
    // only in the extended layout.
    if (d.style & DS_SETFONT) {
        d.hasFont = true;
        const char* font = "truncated dialog font";
        d.fontSize = in.U16(font);
        if (d.extended) {
            d.fontWeight = in.U16(font);
            d.fontItalic = in.U8(font);
            d.fontCharset = in.U8(font);
        }
        d.fontFace = in.Text(font);
    }
    // The count is only a claim: each item must be present, so a huge count fails on the bytes.
    for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
        const char* item = "truncated dialog item";
        in.AlignDword(item);
        DialogItem it;
        if (d.extended) {
            it.helpId = in.U32(item);
            it.exStyle = in.U32(item);
            it.style = in.U32(item);
        } else {
            it.style = in.U32(item);
            it.exStyle = in.U32(item);
        }
        it.x = in.I16(item);
        it.y = in.I16(item);
        it.cx = in.I16(item);
        it.cy = in.I16(item);
        // Item ids are 32-bit in the extended layout and 16-bit in the classic one.
        it.id = d.extended ? in.U32(item) : in.U16(item);
        it.windowClass = in.Field(item);
        it.title = in.Field(item);
        // A word of creation-data length follows the title; that many bytes are kept raw.
        const std::uint16_t extra = in.U16(item);
        it.creationData = in.Take(extra, item);
        // An item that ran short is dropped, and the loop then stops on in.ok().
        if (in.ok()) d.items.push_back(std::move(it));
    }
    if (!in.ok()) {
        // error is written only on failure and may be null.
        if (error) *error = in.error();
        return std::nullopt;
    }
    return d;
}

std::u16string WithoutMnemonics(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A single "&" is dropped, "&&" becomes one "&", and a trailing "&" is dropped: "&Save &&
        // Exit" gives "Save & Exit".
        if (text[i] != u'&') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == u'&') {
            out += u'&';
            ++i;
        }
    }
    return out;
}

std::optional<DialogTemplate> LoadDialogTemplate(const PeFile& library, std::uint32_t id,
                                                 std::string* error) {
    const auto data = library.Data(RT_DIALOG, id);
    if (!data) {
        // A missing resource fails before any parsing, with its id in the message.
        if (error) *error = "dialog template " + std::to_string(id) + " not found";
        return std::nullopt;
    }
    return ParseDialogTemplate(*data, error);
}

}  // namespace hr5
