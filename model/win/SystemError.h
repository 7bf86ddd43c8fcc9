#pragma once
// A Win32 error as the operator can read it: the system's own text and the number.
#include <windows.h>

#include <string>

#include "model/win/WideText.h"

namespace hr5 {

inline std::string SystemErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    // The system's texts end in a full stop and a line break.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.' ||
                             wide.back() == L' ')) {
        wide.pop_back();
    }
    const std::string number = "error " + std::to_string(error);
    const std::string said = Utf8FromWide(wide);
    return said.empty() ? number : said + " (" + number + ")";
}

}  // namespace hr5
