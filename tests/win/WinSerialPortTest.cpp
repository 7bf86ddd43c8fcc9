// The Win32 serial port's decisions on their own, and what it does with ports that are no unit's.
// Exchanges with a peer on a real line are in the wine peer tests.
#include <gtest/gtest.h>

#include <windows.h>

#include "link/UnitLink.h"
#include "link/win/WinSerialPort.h"

namespace hr5 {
namespace {

TEST(WinSerialPort, OpenErrorsTellAHeldPortFromAMissingOne) {
    struct Case { DWORD error; ResultCode rc; };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, RC_PORT_IN_USE},   {ERROR_SHARING_VIOLATION, RC_PORT_IN_USE},
        {ERROR_FILE_NOT_FOUND, RC_PORT_OPEN_FAILED}, {ERROR_PATH_NOT_FOUND, RC_PORT_OPEN_FAILED},
        {ERROR_INVALID_NAME, RC_PORT_OPEN_FAILED},   {ERROR_GEN_FAILURE, RC_PORT_OPEN_FAILED},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenErrorResult(c.error), c.rc) << c.error;
}

TEST(WinSerialPort, PortNamesBecomeDevicePathsOfComDevicesOnly) {
    struct Case { std::u16string name; std::string path; };
    const Case cases[] = {
        {u"COM3", "\\\\.\\COM3"},
        {u"COM10", "\\\\.\\COM10"},
        {u"\\\\.\\COM10", "\\\\.\\COM10"},
        {u"CNCA0", "\\\\.\\CNCA0"},
        {u"", ""},
        {u"\\\\.\\", ""},
        {u"COM3:", ""},
        {u"COM 3", ""},
        {u"..\\COM3", ""},
        {u"C:\\Windows\\win.ini", ""},
        {u"\\\\?\\C:\\x", ""},
        {u"\\\\.\\C:", ""},
        {u"/dev/ttyS0", ""},
        {u"COM3\\x", ""},
        {u"COM\u00B3", ""},
        {std::u16string(256, u'C'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnitLink::DevicePathOf(c.name), c.path) << std::string(c.name.begin(), c.name.end());
    }
}

DCB DriverDefaults() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutX = TRUE;  // software flow control on: 0x11 and 0x13 would never reach the unit
    dcb.fInX = TRUE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

TEST(WinSerialPort, TheRawLineIsWrittenOnlyWhereItDiffers) {
    DCB wanted = DriverDefaults();
    MakeRawLine(wanted);
    EXPECT_EQ(wanted.BaudRate, 9600u);
    EXPECT_EQ(wanted.ByteSize, 8);
    EXPECT_EQ(wanted.Parity, ODDPARITY);
    EXPECT_EQ(wanted.StopBits, ONESTOPBIT);
    EXPECT_FALSE(wanted.fOutX || wanted.fInX || wanted.fOutxCtsFlow || wanted.fOutxDsrFlow || wanted.fNull ||
                 wanted.fErrorChar || wanted.fAbortOnError);
    EXPECT_FALSE(SameLine(DriverDefaults(), wanted));
    EXPECT_TRUE(SameLine(wanted, wanted));

    struct Case { const char* what; void (*change)(DCB&); bool same; };
    const Case cases[] = {
        {"other baud", [](DCB& d) { d.BaudRate = 19200; }, false},
        {"no parity", [](DCB& d) { d.Parity = NOPARITY; }, false},
        {"even parity", [](DCB& d) { d.Parity = EVENPARITY; }, false},
        // A value that is no parity: the driver does not report it, and it is not compared.
        {"parity not reported", [](DCB& d) { d.Parity = 8; }, true},
        {"seven bits", [](DCB& d) { d.ByteSize = 7; }, false},
        {"two stop bits", [](DCB& d) { d.StopBits = TWOSTOPBITS; }, false},
        {"XON/XOFF out", [](DCB& d) { d.fOutX = TRUE; }, false},
        {"XON/XOFF in", [](DCB& d) { d.fInX = TRUE; }, false},
        {"CTS", [](DCB& d) { d.fOutxCtsFlow = TRUE; }, false},
        {"NUL dropped", [](DCB& d) { d.fNull = TRUE; }, false},
        {"other XON character", [](DCB& d) { d.XonChar = 0x21; }, true},  // unused with flow control off
    };
    for (const auto& c : cases) {
        DCB current = wanted;
        c.change(current);
        EXPECT_EQ(SameLine(current, wanted), c.same) << c.what;
    }
}

TEST(WinSerialPort, TimeoutsAreWrittenOnlyWhereTheyDiffer) {
    struct Case { COMMTIMEOUTS current; bool same; };
    const Case cases[] = {
        {{5000, 0, 5000, 2, 5000}, true},
        {{5000, 7, 1234, 2, 5000}, true},   // the total read constant and multiplier are not compared
        {{5000, 0, 5000, 10, 5000}, true},  // a longer write allowance is kept
        {{5000, 0, 5000, 0, 5000}, false},  // a raw block would outlast a write without a per-byte allowance
        {{0, 0, 0, 0, 0}, false},
        {{5000, 0, 5000, 2, 4999}, false},
        {{MAXDWORD, 0, 0, 2, 5000}, false},
    };
    for (const auto& c : cases) {
        COMMTIMEOUTS wanted = c.current;
        MakeTimeouts(wanted);
        EXPECT_EQ(wanted.ReadIntervalTimeout, 5000u);
        EXPECT_EQ(wanted.ReadTotalTimeoutConstant, 5000u);
        EXPECT_EQ(wanted.WriteTotalTimeoutConstant, 5000u);
        EXPECT_GE(wanted.WriteTotalTimeoutMultiplier, 2u);
        EXPECT_EQ(SameTimeouts(c.current, wanted), c.same) << c.current.ReadIntervalTimeout << " "
                                                            << c.current.WriteTotalTimeoutMultiplier;
    }
}

// The system's error is kept beside the result, so that the companion can say why.
TEST(WinSerialPort, AMissingPortOrARefusedNameCannotBeOpened) {
    struct Case { std::u16string name; DWORD error; };
    const Case cases[] = {
        {u"COM249", ERROR_FILE_NOT_FOUND},
        {u"C:\\Windows\\win.ini", ERROR_INVALID_NAME},
        {u"", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        UnitLink link;
        EXPECT_EQ(link.Open(c.name), RC_PORT_OPEN_FAILED) << std::string(c.name.begin(), c.name.end());
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(link.openFailure.error, static_cast<int>(c.error)) << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(link.openFailure.group, -1);
        EXPECT_EQ(link.Transact("%EE#RT00\r"), RC_SEND_FAILED);
    }
}

// A device that is no serial port is closed again at once, before a setting or a byte reaches it.
TEST(WinSerialPort, ADeviceThatIsNoSerialPortIsNotKept) {
    UnitLink link;
    EXPECT_EQ(link.Open(u"NUL"), RC_PORT_OPEN_FAILED);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.openFailure.error, static_cast<int>(ERROR_NOT_SUPPORTED));
}

}  // namespace
}  // namespace hr5
