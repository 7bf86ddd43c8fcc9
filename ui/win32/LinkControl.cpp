// The wizard's constants before the system's macros of the same names.
#include "wizard/FrameLayout.h"

#include "ui/win32/LinkControl.h"

#include <shellapi.h>

#include <string>

namespace hr5::win32 {
namespace {

// Used for enabled links only; a disabled link is drawn in the system's grey text colour.
constexpr COLORREF kLinkColor = RGB(0, 102, 204);

// Per-window state, allocated on WM_NCCREATE, freed on WM_NCDESTROY and kept in GWLP_USERDATA in
// between.
struct LinkState {
    std::wstring target;  // ".\\" + a plain file name, or empty
    // The font last given by WM_SETFONT; it is not deleted here, unlike the underlined copy this
    // control makes itself.
    HFONT font = nullptr;
    HFONT underlined = nullptr;
    bool pressed = false;
};

// Null before WM_NCCREATE stores the state and after WM_NCDESTROY clears it, so every caller
// checks it.
LinkState* State(HWND hwnd) { return reinterpret_cast<LinkState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

std::wstring WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    // One extra unit for the terminator, then cut to the count actually copied: a length of 5
    // gives a 6-unit buffer and a 5-character result.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
    return text;
}

void MakeUnderlinedFont(LinkState& s) {
    // The previous copy is deleted first, so repeated WM_SETFONT calls keep only one underlined
    // font.
    if (s.underlined) DeleteObject(s.underlined);
    s.underlined = nullptr;
    LOGFONTW lf{};
    HFONT base = s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // If the base font cannot be read, underlined stays null and painting falls back to the stock
    // font.
    if (GetObjectW(base, sizeof lf, &lf) == 0) return;
    lf.lfUnderline = TRUE;
    s.underlined = CreateFontIndirectW(&lf);
}

void Open(HWND hwnd) {
    LinkState* s = State(hwnd);
    // Only the fixed manual names are opened, relative to the current directory; nothing without one.
    if (s && !s->target.empty()) ShellExecuteW(nullptr, nullptr, s->target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // The parent always gets BN_CLICKED, as from a push button, even when there is no target to
    // open.
    if (HWND parent = GetParent(hwnd)) {
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
    }
}

void Paint(HWND hwnd, LinkState& s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HWND parent = GetParent(hwnd);
    // The parent is asked for its brush as for a static control, so the link's background matches
    // the page's.
    HBRUSH brush = reinterpret_cast<HBRUSH>(
        SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    FillRect(dc, &rc, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, s.underlined ? s.underlined : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(hwnd) ? kLinkColor : GetSysColor(COLOR_GRAYTEXT));
    const std::wstring text = WindowText(hwnd);
    RECT textRect = rc;
    textRect.left += 1;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    // When focused, the focus rectangle covers the whole client area.
    if (GetFocus() == hwnd) DrawFocusRect(dc, &rc);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

void SizeToContent(HWND hwnd, LinkState& s) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, s.underlined ? s.underlined : GetStockObject(DEFAULT_GUI_FONT));
    const std::wstring text = WindowText(hwnd);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    // Adds a margin to the text extent: text of 60 by 13 pixels gives a control of 64 by 15.
    SetWindowPos(hwnd, nullptr, 0, 0, size.cx + 4, size.cy + 2, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK LinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LinkState* s = State(hwnd);
    switch (message) {
        case WM_NCCREATE: {
            // Created on the first message of the window, so every later creation message already
            // finds the state.
            auto* state = new LinkState;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            MakeUnderlinedFont(*state);
            break;
        }
        case WM_NCDESTROY:
            if (s) {
                if (s->underlined) DeleteObject(s->underlined);
                delete s;
                // Cleared so that any later message sees no state.
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            }
            break;
        case WM_SETFONT:
            if (s) {
                s->font = reinterpret_cast<HFONT>(wParam);
                MakeUnderlinedFont(*s);
                // The low word of lParam asks for a redraw.
                if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_GETFONT:
            return s ? reinterpret_cast<LRESULT>(s->font) : 0;
        case WM_SETTEXT: {
            // The default procedure stores the text; the repaint is needed because WM_PAINT draws
            // the text itself.
            const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        case WM_PAINT:
            if (s) {
                Paint(hwnd, *s);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            // Claims the erase is done, since Paint fills the whole background itself.
            return 1;
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        case WM_GETDLGCODE:
            // Lets the dialog manager treat the control as a button for keyboard handling and
            // default-button logic.
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN:
            // The link opens only when the release follows a press on it and lands inside the
            // client area.
            if (s) s->pressed = true;
            SetFocus(hwnd);
            SetCapture(hwnd);
            return 0;
        case WM_LBUTTONUP: {
            const bool wasPressed = s && s->pressed;
            if (s) s->pressed = false;
            ReleaseCapture();
            RECT rc;
            GetClientRect(hwnd, &rc);
            // Cast through short because captured mouse coordinates are negative left of or above
            // the control.
            const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (wasPressed && PtInRect(&rc, p)) Open(hwnd);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_SPACE || wParam == VK_RETURN) {
                Open(hwnd);
                return 0;
            }
            break;
        case BM_CLICK:
            Open(hwnd);
            return 0;
        case LINK_SETTARGET:
            if (s) {
                const auto* name = reinterpret_cast<const wchar_t*>(lParam);
                // A null name counts as empty; an empty name or one IsPlainFileName rejects clears
                // the target.
                const std::u16string plain = name ? std::u16string(reinterpret_cast<const char16_t*>(name)) : u"";
                s->target = wizard::IsPlainFileName(plain) ? L".\\" + std::wstring(name) : std::wstring();
            }
            return 0;
        case LINK_SIZETOCONTENT:
            if (s) SizeToContent(hwnd, *s);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// Succeeds both when the class is registered now and when it already exists, so repeated calls
// return true.
bool RegisterLinkClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Global: the dialogs that hold the links are created from the language library's instance.
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = LinkProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
    wc.lpszClassName = kLinkClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace hr5::win32
