// The wizard program on Windows: one copy at a time (a named mutex), a hidden launcher window that
// owns the frame, then the frame's modal run, which is the whole life of the tool.
#include "ui/win32/WinFrame.h"  // first: it orders the system's headers after the project's

#include <filesystem>
#include <string>

namespace {

constexpr int kLauncherTemplate = 102;
constexpr int kProgramIcon = 128;

INT_PTR CALLBACK LauncherProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        HINSTANCE self = GetModuleHandleW(nullptr);
        auto big = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
        auto small = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
        return TRUE;
    }
    return FALSE;
}

// The program file's name without folder and extension.
std::wstring ProgramName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"Hr5Cpu_RizedovIdAvez";
    return std::filesystem::path(path).stem().wstring();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // Started from a console, the program takes its control events (Ctrl+C, its window closed) as
    // the Linux wizard takes its stop signals; without one it has none.
    AttachConsole(ATTACH_PARENT_PROCESS);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    // Another copy holds the mutex, or the name is taken by another kind of object: end silently.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, ProgramName().c_str());
    if (!mutex) return 0;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        // The launcher stays hidden for the whole run; it only owns the frame.
        HWND launcher = CreateDialogParamW(instance, MAKEINTRESOURCEW(kLauncherTemplate), nullptr, LauncherProc, 0);
        if (launcher) ShowWindow(launcher, SW_HIDE);
        hr5::win32::RunWizard(std::nullopt, launcher);
        if (launcher) DestroyWindow(launcher);
        ReleaseMutex(mutex);
    }
    CloseHandle(mutex);
    return 0;
}
