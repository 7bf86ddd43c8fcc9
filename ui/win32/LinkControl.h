#pragma once
// The manual links of the preparation page: a window class under the name the templates use, so that
// the system's dialog code creates it from any library (the class is global to the process).
#include <windows.h>

namespace hr5::win32 {

inline constexpr wchar_t kLinkClassName[] = L"MfcLink";
// lParam: the target file name (const wchar_t*, copied); an empty or unsafe name leaves no target.
inline constexpr UINT LINK_SETTARGET = WM_USER + 1;
// Resizes the control to its text, keeping its top-left corner.
inline constexpr UINT LINK_SIZETOCONTENT = WM_USER + 2;

bool RegisterLinkClass(HINSTANCE instance);

}  // namespace hr5::win32
