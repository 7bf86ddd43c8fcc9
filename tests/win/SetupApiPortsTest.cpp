// Port discovery through the device installation, over device keys this test writes the way a
// driver's installation does and removes again.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/PortDiscovery.h"
#include "link/win/SetupApiPorts.h"

namespace hr5 {
namespace {

// Devices with this class GUID are the ones the discovery lists as ports; the third key in the
// first test uses another class to show this.
constexpr wchar_t kPortsClass[] = L"{4d36e978-e325-11ce-bfc1-08002be10318}";

struct DeviceKey {
    std::wstring instance;     // under Enum\USB
    std::wstring classGuid;
    std::wstring description;  // none when empty
    std::wstring portName;     // no "Device Parameters" when empty
    // Written as LocationInformation, and skipped when empty.
    std::wstring location;
};

// The keys of a test, removed when it ends.
class DeviceKeys {
public:
    // Each path is recorded before its values are written, so the destructor removes partly
    // written keys too. Because ok_ comes first in each &&, the Set calls after the first failure
    // are skipped.
    explicit DeviceKeys(const std::vector<DeviceKey>& keys) {
        for (const auto& k : keys) {
            const std::wstring path = kEnum + k.instance;
            created_.push_back(path);
            ok_ = ok_ && Set(path, L"ClassGUID", k.classGuid);
            if (!k.description.empty()) ok_ = ok_ && Set(path, L"DeviceDesc", k.description);
            if (!k.location.empty()) ok_ = ok_ && Set(path, L"LocationInformation", k.location);
            if (!k.portName.empty()) ok_ = ok_ && Set(path + L"\\Device Parameters", L"PortName", k.portName);
        }
    }
    // RegDeleteTreeW also removes the Device Parameters subkey; its result is ignored.
    ~DeviceKeys() {
        for (const auto& path : created_) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    }
    // Copying is deleted so that two objects never delete the same keys.
    DeviceKeys(const DeviceKeys&) = delete;
    DeviceKeys& operator=(const DeviceKeys&) = delete;
    bool ok() const { return ok_; }

private:
    // Opens or creates the key for writing and sets one REG_SZ value; it returns false if either
    // call fails, which makes ok() false.
    static bool Set(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            return false;
        }
        // The byte count includes the terminating NUL that REG_SZ expects, e.g. "COM201" is 7
        // wchar_t, 14 bytes.
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        const bool ok = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
                        ERROR_SUCCESS;
        ::RegCloseKey(key);
        return ok;
    }

    // An instance is appended, e.g. VID_1A2B&PID_0001\HR5A1234.
    static constexpr const wchar_t* kEnum = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
    std::vector<std::wstring> created_;
    bool ok_ = true;
};

// Appends the process id, e.g. HR5A with id 1234 gives HR5A1234, so two processes running the test
// at once write different keys.
std::wstring Unique(const wchar_t* name) { return name + std::to_wstring(::GetCurrentProcessId()); }

// Returns the first device with that port name, or nullptr; the pointer is valid only while the
// vector lives.
const PortDevice* Find(const std::vector<PortDevice>& devices, std::u16string_view portName) {
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const PortDevice& d) { return d.portName == portName; });
    return it == devices.end() ? nullptr : &*it;
}

TEST(SetupApiPorts, EachPortGivesItsNameDescriptionAndPlace) {
    const DeviceKeys keys({
        {L"VID_1A2B&PID_0001\\" + Unique(L"HR5A"), kPortsClass, L"ZEL PLC CPU Unit (USB)", L"COM201",
         L"Port_#0003.Hub_#0002"},
        {L"VID_1A2B&PID_0002\\" + Unique(L"HR5B"), kPortsClass, L"USB Serial Port", L"COM202", L""},
        // A device of another class is no port, whatever it calls itself.
        {L"VID_1A2B&PID_0003\\" + Unique(L"HR5C"), L"{36fc9e60-c465-11cf-8056-444553540000}",
         L"ZEL PLC hub", L"COM203", L""},
    });
    // Stops before discovery if any key could not be written.
    ASSERT_TRUE(keys.ok());
    SetupApiPortSource source;
    const auto devices = source.PresentDevices();
    ASSERT_TRUE(devices);
    const PortDevice* unit = Find(*devices, u"COM201");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->description, std::u16string(u"ZEL PLC CPU Unit (USB)"));
    EXPECT_EQ(unit->place, u"Port_#0003.Hub_#0002");
    const PortDevice* other = Find(*devices, u"COM202");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->description, std::u16string(u"USB Serial Port"));
    EXPECT_EQ(other->place, u"");
    // The third key has a PortName but is not listed, since its class differs.
    EXPECT_EQ(Find(*devices, u"COM203"), nullptr);
}

TEST(SetupApiPorts, TheControllerPortsAreTheOnesWithItsDescriptions) {
    const DeviceKeys keys({
        {L"VID_1A2B&PID_0011\\" + Unique(L"HR5D"), kPortsClass, L"Korvantel E-Series CPU", L"COM211", L""},
        {L"VID_1A2B&PID_0012\\" + Unique(L"HR5E"), kPortsClass, L"zel plc (lower case)", L"COM212", L""},
        // Without a port name the device is listed all the same, with an empty name.
        {L"VID_1A2B&PID_0013\\" + Unique(L"HR5F"), kPortsClass, L"ZELQA PLC Unit", L"", L""},
    });
    ASSERT_TRUE(keys.ok());
    // Pre-filled entries show that FindControllerPorts replaces both lists rather than appending
    // to them.
    std::vector<std::u16string> names{u"stale"};
    std::vector<std::u16string> descriptions{u"stale"};
    FindControllerPorts(names, descriptions);
    ASSERT_EQ(names.size(), descriptions.size());
    // Yields the index of the description, or the list's size when it is absent, so the ASSERT_LT
    // below fails on absence.
    const auto at = [&](std::u16string_view description) {
        return std::find(descriptions.begin(), descriptions.end(), description) - descriptions.begin();
    };
    const auto korvantel = static_cast<std::size_t>(at(u"Korvantel E-Series CPU"));
    ASSERT_LT(korvantel, names.size());
    EXPECT_EQ(names[korvantel], u"COM211");
    const auto unnamed = static_cast<std::size_t>(at(u"ZELQA PLC Unit"));
    ASSERT_LT(unnamed, names.size());
    EXPECT_EQ(names[unnamed], u"");
    // The lower-case description is not taken as a controller's, so its port is left out.
    EXPECT_EQ(std::count(names.begin(), names.end(), u"COM212"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), u"stale"), 0);
}

// Kept as the system gives it, for the matching to see; the list of ports shows it made showable.
TEST(SetupApiPorts, ListedTextStopsAtItsEndAndKeepsEveryCharacter) {
    // There is no terminator within the count, so ListedText must stop at the count.
    const wchar_t unterminated[4] = {L'C', L'O', L'M', L'9'};
    EXPECT_EQ(ListedText(unterminated, 4), u"COM9");
    const wchar_t withNul[] = L"COM1\0COM2";
    // The count covers both strings, but the text stops at the first NUL.
    EXPECT_EQ(ListedText(withNul, sizeof(withNul) / sizeof(wchar_t)), u"COM1");
    const wchar_t controls[] = L"ZEL\r\nPLC\u202E\x1B";
    // Line breaks, the direction override and escape are kept unchanged.
    EXPECT_EQ(ListedText(controls, sizeof(controls) / sizeof(wchar_t)), u"ZEL\r\nPLC\u202E\x1B");
    const wchar_t brokenSurrogate[] = {L'Z', static_cast<wchar_t>(0xD800), L'E', L'\0'};
    // The lone high surrogate 0xD800 becomes U+FFFD, and the characters around it are kept.
    EXPECT_EQ(ListedText(brokenSurrogate, 4), u"Z\uFFFDE");
}

}  // namespace
}  // namespace hr5
