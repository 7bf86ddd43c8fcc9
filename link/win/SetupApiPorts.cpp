#include "link/win/SetupApiPorts.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>

#include "link/UnitLink.h"
#include "model/TextCodec.h"

namespace hr5 {

namespace {

// Far beyond any real description or location; a larger answer is not taken.
constexpr DWORD kPropertyLimit = 64 * 1024;
constexpr DWORD kPortNameBytes = 256;

struct DeviceListCloser {
    void operator()(HDEVINFO set) const { ::SetupDiDestroyDeviceInfoList(set); }
};
using DeviceList = std::unique_ptr<void, DeviceListCloser>;

// A string property of the device (REG_SZ, or the first string of a REG_MULTI_SZ), or none.
std::optional<std::u16string> StringProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, nullptr, 0, &size)) return std::nullopt;
    std::vector<wchar_t> buffer;
    // The size may grow between the asking and the reading; a few rounds, then give up.
    for (int round = 0; round < 4 && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER; ++round) {
        if (size == 0 || size > kPropertyLimit) return std::nullopt;
        buffer.assign(size / sizeof(wchar_t) + 1, L'\0');  // room for a NUL the value may lack
        if (::SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                                size, &size)) {
            if (type != REG_SZ && type != REG_MULTI_SZ) return std::nullopt;
            return ListedText(buffer.data(), buffer.size());
        }
    }
    return std::nullopt;
}

std::u16string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t value[kPortNameBytes / sizeof(wchar_t)] = {};
    DWORD type = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    return ListedText(value, std::min<std::size_t>(size / sizeof(wchar_t), std::size(value)));
}

}  // namespace

std::u16string ListedText(const wchar_t* text, std::size_t capacity) {
    std::u16string wide;
    for (std::size_t i = 0; i < capacity && text[i] != L'\0'; ++i) wide.push_back(static_cast<char16_t>(text[i]));
    // Through the same decoding as every other device text.
    return DeviceText(ToUtf8(wide));
}

std::optional<std::vector<PortDevice>> SetupApiPortSource::PresentDevices() {
    GUID portsClass{};
    DWORD classes = 0;
    if (!::SetupDiClassGuidsFromNameW(L"PORTS", &portsClass, 1, &classes) || classes == 0) return std::nullopt;
    std::vector<PortDevice> devices;
    const HDEVINFO list = ::SetupDiGetClassDevsW(&portsClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_PROFILE);
    if (list == INVALID_HANDLE_VALUE) return devices;
    const DeviceList set(list);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set.get(), index, &info); ++index) {
        PortDevice device;
        device.portName = PortNameOf(set.get(), info);
        device.description = StringProperty(set.get(), info, SPDRP_DEVICEDESC);
        // The chain of hubs and ports up to the device: the same socket gives the same place.
        auto place = StringProperty(set.get(), info, SPDRP_LOCATION_PATHS);
        if (!place || place->empty()) place = StringProperty(set.get(), info, SPDRP_LOCATION_INFORMATION);
        device.place = place.value_or(std::u16string());
        devices.push_back(std::move(device));
        info = SP_DEVINFO_DATA{};
        info.cbSize = sizeof(info);
    }
    return devices;
}

std::unique_ptr<PortDeviceSource> MakePlatformPortSource() { return std::make_unique<SetupApiPortSource>(); }

std::string PlatformPortsProblem() { return {}; }

bool SamePortDevice(std::u16string_view a, std::u16string_view b) {
    const std::string first = UnitLink::DevicePathOf(a);
    const std::string second = UnitLink::DevicePathOf(b);
    if (first.empty() || first.size() != second.size()) return false;
    return std::equal(first.begin(), first.end(), second.begin(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace hr5
