// Writes a picture of every page of the Win32 wizard as the system draws it from the sample libraries
// beside the program, caption included (run inside wine's virtual desktop):
//   hr5-win-screenshots <output folder>      one .bmp per picture, made into PNGs by the build
// English for every page (and the two working layouts), Japanese and German for the first two.
#include "ui/win32/WinFrame.h"  // first: it orders the system's headers after the project's

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wizard/PageTour.h"

namespace {

using namespace hr5::wizard;
namespace fs = std::filesystem;

void Settle(hr5::win32::WinFrame& frame) {
    for (int i = 0; i < 10; ++i) {
        RedrawWindow(frame.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
        frame.PumpMessages();
        Sleep(30);
    }
}

// The window as it is on the screen, as a 24-bit bottom-up BMP.
bool Save(hr5::win32::WinFrame& frame, const fs::path& dir, const std::string& name) {
    Settle(frame);
    RECT rc;
    GetWindowRect(frame.Window(), &rc);
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    const fs::path path = dir / (name + ".bmp");
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    const bool ok = rows == height && out.good();
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "cannot write", path.string().c_str());
    return ok;
}

bool Shoot(hr5::LanguageIndex language, const std::string& suffix, bool allPages, const fs::path& dir) {
    hr5::win32::WinFrame::Options options;
    // A listed controller port, so the connect page shows its working state; nothing is opened.
    options.findPorts = [](hr5::ControllerPorts& ports) { ports = {{u"COM3"}, {u"ZEL PLC CPU Unit"}, {}}; };
    hr5::win32::WinFrame frame(language, options);
    if (!frame.IsCreated() || !frame.Start()) {
        std::fprintf(stderr, "the wizard for language %d cannot be built\n", language);
        return false;
    }
    // Always at the same place on the virtual desktop.
    SetWindowPos(frame.Window(), nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return TourPages(frame.Logic(), allPages, [&](const std::string& name) { return Save(frame, dir, name + suffix); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    const fs::path dir(argv[1]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    bool ok = Shoot(0, "-en", true, dir);
    ok = Shoot(1, "-ja", false, dir) && ok;
    ok = Shoot(7, "-de", false, dir) && ok;
    return ok ? 0 : 1;
}
