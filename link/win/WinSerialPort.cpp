#include "link/win/WinSerialPort.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

#include "link/PortDiscovery.h"
#include "link/UnitLink.h"
#include "model/TextCodec.h"
#include "model/win/WideText.h"

namespace hr5 {

// One overlapped operation: the record the system writes into until it reports the completion.
// Each write has a record of its own, so a late completion routine of a cancelled write can never
// be taken for the completion of a later one.
struct WinSerialOperation {
    OVERLAPPED overlapped{};  // first member: the completion routine finds the record from it
    bool isWrite = false;
    bool pending = false;
    bool done = false;        // set by the write's completion routine
    DWORD error = 0;
    DWORD count = 0;
    DWORD eventMask = 0;      // what WaitCommEvent reports
    std::vector<std::uint8_t> bytes;  // the system reads and writes here, never in the caller's memory

    explicit WinSerialOperation(bool write) : isWrite(write) {
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~WinSerialOperation() {
        if (overlapped.hEvent) ::CloseHandle(overlapped.hEvent);
    }
    WinSerialOperation(const WinSerialOperation&) = delete;
    WinSerialOperation& operator=(const WinSerialOperation&) = delete;

    void Reset() {
        const HANDLE event = overlapped.hEvent;
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
        if (event) ::ResetEvent(event);
        pending = done = false;
        error = count = eventMask = 0;
    }
};
static_assert(std::is_standard_layout_v<WinSerialOperation>, "the record is found from its OVERLAPPED");

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kQueueSize = 4096;
constexpr DWORD kLineTimeout = 5000;
constexpr DWORD kWriteMsPerByte = 2;  // 11 bits at 9600 baud take 1.15 ms
// A hang-up does not end a pending wait on every driver (nor under wine): the port is asked this often.
constexpr milliseconds kWaitSlice{100};
// How long a cancelled operation gets to report back.
constexpr DWORD kCompletionWait = 2000;

Clock::time_point DeadlineAfter(milliseconds timeout) {
    return Clock::now() + std::clamp(timeout, milliseconds(0), kLongestWait);
}

DWORD MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INT_MAX));
}

void CALLBACK OnWriteComplete(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped) {
    auto* op = reinterpret_cast<WinSerialOperation*>(overlapped);
    op->error = errorCode;
    op->count = bytesTransferred;
    op->done = true;
    ::SetEvent(op->overlapped.hEvent);
}

bool IsDeviceNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
}  // namespace

ResultCode OpenErrorResult(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? RC_PORT_IN_USE : RC_PORT_OPEN_FAILED;
}

void MakeRawLine(DCB& dcb) {
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = ODDPARITY;
    dcb.StopBits = ONESTOPBIT;
    // A firmware image holds every byte value: with XON/XOFF on, 0x11 and 0x13 would be eaten.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

bool SameLine(const DCB& a, const DCB& b) {
    const bool parityReported = a.Parity <= SPACEPARITY;
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.StopBits == b.StopBits &&
           (!parityReported || a.Parity == b.Parity) && a.fBinary == b.fBinary && a.fParity == b.fParity &&
           a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutxDsrFlow == b.fOutxDsrFlow && a.fDtrControl == b.fDtrControl &&
           a.fDsrSensitivity == b.fDsrSensitivity && a.fOutX == b.fOutX && a.fInX == b.fInX &&
           a.fErrorChar == b.fErrorChar && a.fNull == b.fNull && a.fRtsControl == b.fRtsControl &&
           a.fAbortOnError == b.fAbortOnError;
}

void MakeTimeouts(COMMTIMEOUTS& t) {
    t.ReadIntervalTimeout = kLineTimeout;
    t.ReadTotalTimeoutConstant = kLineTimeout;
    t.WriteTotalTimeoutConstant = kLineTimeout;
    t.WriteTotalTimeoutMultiplier = std::max(t.WriteTotalTimeoutMultiplier, kWriteMsPerByte);
}

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout && a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier;
}

WinSerialPort::WinSerialPort()
    : wait_(std::make_unique<WinSerialOperation>(false)),
      read_(std::make_unique<WinSerialOperation>(false)),
      write_(std::make_unique<WinSerialOperation>(true)) {}

WinSerialPort::~WinSerialPort() { Close(); }

ResultCode WinSerialPort::Open(const std::string& devicePath) {
    Close();
    lastFailure_ = {};
    const auto fail = [this](DWORD error) {
        lastFailure_.error = static_cast<int>(error);
        return OpenErrorResult(error);
    };
    const std::wstring path = WideFromUtf8(devicePath);
    if (path.empty()) return fail(ERROR_INVALID_NAME);
    if (!wait_->overlapped.hEvent || !read_->overlapped.hEvent || !write_->overlapped.hEvent) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // No sharing: a second program that opens the port gets ERROR_ACCESS_DENIED.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(::GetLastError());
    // Nothing but a serial port is kept, let alone set up or written: another device (NUL, a disk,
    // a pipe) would swallow the frames.
    COMMPROP properties{};
    if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommProperties(h, &properties)) {
        ::CloseHandle(h);
        return fail(ERROR_NOT_SUPPORTED);
    }
    handle_ = h;
    armFailed_ = false;
    return RC_OK;
}

ResultCode WinSerialPort::Configure() {
    if (!IsOpen() || !::SetupComm(handle_, kQueueSize, kQueueSize)) return RC_PORT_SETUP_FAILED;

    DCB current{};
    current.DCBlength = sizeof(DCB);
    ::GetCommState(handle_, &current);  // a failure leaves zeros, which differ: SetCommState decides
    DCB wanted = current;
    MakeRawLine(wanted);
    if (!SameLine(current, wanted)) {
        ++settingsWrites_;
        if (!::SetCommState(handle_, &wanted)) {
            // A line that cannot report parity cannot take it either; what it does report counts.
            DCB now{};
            now.DCBlength = sizeof(DCB);
            if (!::GetCommState(handle_, &now) || !SameLine(now, wanted)) return RC_PORT_SETUP_FAILED;
        }
    }

    COMMTIMEOUTS timeouts{};
    ::GetCommTimeouts(handle_, &timeouts);
    COMMTIMEOUTS wantedTimeouts = timeouts;
    MakeTimeouts(wantedTimeouts);
    if (!SameTimeouts(timeouts, wantedTimeouts)) {
        ++timeoutWrites_;
        if (!::SetCommTimeouts(handle_, &wantedTimeouts)) return RC_PORT_SETUP_FAILED;
    }
    return RC_OK;
}

bool WinSerialPort::Arm() {
    WinSerialOperation& op = *wait_;
    op.Reset();
    if (!::SetCommMask(handle_, EV_RXCHAR)) return false;
    if (::WaitCommEvent(handle_, &op.eventMask, &op.overlapped)) {
        op.done = true;  // an event was there already; the queue decides
        return true;
    }
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    op.pending = true;
    return true;
}

void WinSerialPort::Finish(OperationPtr& op) {
    if (!op->pending) return;
    // A pending WaitCommEvent ends when the mask changes; CancelIoEx alone does not end it everywhere.
    if (op == wait_) ::SetCommMask(handle_, 0);
    ::CancelIoEx(handle_, &op->overlapped);
    const auto deadline = DeadlineAfter(milliseconds(kCompletionWait));
    bool completed = false;
    for (;;) {
        if (op->isWrite) {
            completed = op->done;
        } else if (HasOverlappedIoCompleted(&op->overlapped)) {
            DWORD ignored = 0;
            ::GetOverlappedResult(handle_, &op->overlapped, &ignored, FALSE);
            completed = true;
        }
        const DWORD left = MillisLeft(deadline);
        if (completed || left == 0) break;
        // Alertable: a cancelled write reports through its completion routine.
        ::WaitForSingleObjectEx(op->overlapped.hEvent, left, TRUE);
    }
    if (completed) {
        op->pending = false;
        return;
    }
    // The system still owns the record: it stays alive for it, and a new one takes its place.
    const bool isWrite = op->isWrite;
    (void)op.release();
    op = std::make_unique<WinSerialOperation>(isWrite);
}

bool WinSerialPort::Queued(DWORD& count) {
    COMSTAT status{};
    DWORD errors = 0;
    count = 0;
    if (!::ClearCommError(handle_, &errors, &status)) return false;
    count = status.cbInQue;
    return true;
}

void WinSerialPort::Purge() {
    if (!IsOpen()) return;
    Finish(wait_);
    Finish(read_);
    Finish(write_);
    DWORD errors = 0;
    ::ClearCommError(handle_, &errors, nullptr);
    ::PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    // The wait for the first byte of the reply is armed before the request goes out.
    armFailed_ = !Arm();
}

ResultCode WinSerialPort::Write(const std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout) {
    if (!IsOpen() || armFailed_ || (data == nullptr && length > 0) || length > MAXDWORD) return RC_SEND_FAILED;
    const auto deadline = DeadlineAfter(timeout);
    Finish(write_);
    WinSerialOperation& op = *write_;
    op.Reset();
    op.bytes.assign(data, data + length);
    if (!::WriteFileEx(handle_, op.bytes.data(), static_cast<DWORD>(length), &op.overlapped, OnWriteComplete)) {
        return RC_SEND_FAILED;
    }
    op.pending = true;
    // The completion routine runs during this alertable wait and ends it.
    while (!op.done) {
        const DWORD left = MillisLeft(deadline);
        if (left == 0) break;
        ::WaitForSingleObjectEx(op.overlapped.hEvent, left, TRUE);
    }
    if (!op.done) {
        Finish(write_);
        return RC_SEND_TIMEOUT;
    }
    op.pending = false;
    if (op.error == ERROR_TIMEOUT) return RC_SEND_TIMEOUT;
    if (op.error != 0 || op.count != length) return RC_SEND_FAILED;
    return RC_OK;
}

ResultCode WinSerialPort::WaitReadable(std::chrono::milliseconds timeout) {
    // A lost line and a failed wait end the exchange alike: neither is a time-out.
    if (!IsOpen()) return RC_RECEIVE_FAILED;
    const auto deadline = DeadlineAfter(timeout);
    for (;;) {
        WinSerialOperation& op = *wait_;
        if (!op.pending && !op.done && !Arm()) return RC_RECEIVE_FAILED;
        // Armed first, then the queue: a byte that comes in between still ends the wait.
        DWORD queued = 0;
        if (!Queued(queued)) return RC_RECEIVE_FAILED;
        if (queued > 0) return RC_OK;
        if (op.done) {
            op.done = false;  // taken: the next round arms again
            if (!(op.eventMask & EV_RXCHAR)) return RC_RECEIVE_FAILED;  // woken without a byte
            continue;
        }
        const DWORD left = MillisLeft(deadline);
        if (left == 0) return RC_REPLY_TIMEOUT;
        const DWORD r = ::WaitForSingleObject(op.overlapped.hEvent,
                                              std::min<DWORD>(left, static_cast<DWORD>(kWaitSlice.count())));
        if (r == WAIT_TIMEOUT) continue;
        if (r != WAIT_OBJECT_0) return RC_RECEIVE_FAILED;
        DWORD ignored = 0;
        if (::GetOverlappedResult(handle_, &op.overlapped, &ignored, FALSE)) {
            op.pending = false;
            op.done = true;
            continue;
        }
        if (::GetLastError() == ERROR_IO_INCOMPLETE) continue;
        op.pending = false;
        return RC_RECEIVE_FAILED;
    }
}

std::size_t WinSerialPort::BytesQueued() {
    DWORD queued = 0;
    if (!IsOpen() || !Queued(queued)) return 0;
    return queued;
}

ResultCode WinSerialPort::Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    if (!IsOpen() || buffer == nullptr || length == 0) return RC_RECEIVE_FAILED;
    DWORD queued = 0;
    if (!Queued(queued) || queued == 0) return RC_RECEIVE_FAILED;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>({length, queued, kQueueSize}));
    Finish(read_);
    WinSerialOperation& op = *read_;
    op.Reset();
    op.bytes.assign(asked, 0);
    if (!::ReadFile(handle_, op.bytes.data(), asked, nullptr, &op.overlapped)) {
        if (::GetLastError() != ERROR_IO_PENDING) return RC_RECEIVE_FAILED;
        // Drivers may complete any read later: it is waited for, never taken as a failure.
        op.pending = true;
        if (::WaitForSingleObject(op.overlapped.hEvent, kLineTimeout + 1000) != WAIT_OBJECT_0) {
            Finish(read_);
            return RC_RECEIVE_FAILED;
        }
    }
    DWORD count = 0;
    const bool ok = ::GetOverlappedResult(handle_, &op.overlapped, &count, FALSE);
    if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) {
        Finish(read_);
        return RC_RECEIVE_FAILED;
    }
    op.pending = false;
    if (!ok || count == 0 || count > asked) return RC_RECEIVE_FAILED;
    std::memcpy(buffer, op.bytes.data(), count);
    got = count;
    return RC_OK;
}

void WinSerialPort::Close() {
    if (!IsOpen()) return;
    Finish(wait_);
    Finish(read_);
    Finish(write_);
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    armFailed_ = false;
}

std::string UnitLink::DevicePathOf(std::u16string_view portName) {
    const std::string name = ToUtf8Strict(portName).value_or(std::string());
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    std::string_view device = name;
    if (device.substr(0, kDevicePrefix.size()) == kDevicePrefix) device.remove_prefix(kDevicePrefix.size());
    // A device name alone ("COM3"): no folder, drive, stream or other device path can be made of it.
    if (device.empty() || device.size() > kMaxPortName ||
        !std::all_of(device.begin(), device.end(), IsDeviceNameCharacter)) {
        return {};
    }
    return std::string(kDevicePrefix) + std::string(device);
}

int RefusedPortNameError() { return ERROR_INVALID_NAME; }

std::unique_ptr<SerialPort> MakePlatformSerialPort() { return std::make_unique<WinSerialPort>(); }

}  // namespace hr5
