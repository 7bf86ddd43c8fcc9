#pragma once
// Dialog templates (DLGTEMPLATEEX and the older DLGTEMPLATE) as plain data, for building windows
// from them. Positions and sizes are in dialog units of the template's font.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resources/PeResources.h"

namespace hr5 {

// Window style bits the builders of windows need to read.
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_DISABLED = 0x08000000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t DS_SETFONT = 0x40;

// A field that is absent, a 16-bit ordinal (a resource id or a predefined class atom) or a text.
struct NameOrOrdinal {
    enum class Kind { None, Ordinal, Text } kind = Kind::None;
    std::uint16_t ordinal = 0;
    std::u16string text;
};

struct DialogItem {
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t id = 0;       // 16 bits in the older form; 0xFFFF/0xFFFFFFFF for "no id"
    NameOrOrdinal windowClass;  // atom 0x80..0x85 or a class name
    NameOrOrdinal title;        // text, or the id of an icon/bitmap resource
    std::vector<std::uint8_t> creationData;

    // "Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox" for the atoms, else the name.
    std::u16string ClassName() const;
};

struct DialogTemplate {
    bool extended = false;
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu;
    NameOrOrdinal windowClass;
    std::u16string caption;
    bool hasFont = false;          // DS_SETFONT
    std::uint16_t fontSize = 0;    // points
    std::uint16_t fontWeight = 0;  // extended form only
    std::uint8_t fontItalic = 0;   // extended form only
    std::uint8_t fontCharset = 0;  // extended form only
    std::u16string fontFace;
    std::vector<DialogItem> items;

    // The item with the control id, or null.
    const DialogItem* Item(std::uint32_t id) const;
};

// The parsed template, or nothing when it is malformed (error says why).
std::optional<DialogTemplate> ParseDialogTemplate(std::span<const std::uint8_t> bytes,
                                                  std::string* error = nullptr);

// Template `id` of RT_DIALOG from a library.
// A control's text as it is shown: "&&" is one "&", a single "&" marks the next character as the
// control's mnemonic and is not shown.
std::u16string WithoutMnemonics(std::u16string_view text);

std::optional<DialogTemplate> LoadDialogTemplate(const PeFile& library, std::uint32_t id,
                                                 std::string* error = nullptr);

}  // namespace hr5
