#include "Win32Port.h"

#include "EN24_C1.h"
#include "PortNumber.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace en24 {
namespace {

// What the driver is asked for: buffers of 1024 bytes each way; a read that
// returns 10 ms after it starts (or after a 10 ms pause between bytes) with
// whatever arrived, possibly nothing; 400 ms to hand a frame over.
constexpr DWORD kBufferSize = 1024;
constexpr COMMTIMEOUTS kEncoderTimeouts = {
    10,  // ReadIntervalTimeout
    0,   // ReadTotalTimeoutMultiplier
    10,  // ReadTotalTimeoutConstant
    0,   // WriteTotalTimeoutMultiplier
    400, // WriteTotalTimeoutConstant
};

HANDLE ToHandle(int32_t handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

int32_t CloseAndFail(HANDLE device, int32_t code)
{
    ::CloseHandle(device);
    return code;
}

} // namespace

const char *PortPath(int32_t portNo) noexcept
{
    static constexpr const char *kDevices[] = {"\\\\.\\COM1", "\\\\.\\COM2", "\\\\.\\COM3",
                                               "\\\\.\\COM4", "\\\\.\\COM5", "\\\\.\\COM6",
                                               "\\\\.\\COM7", "\\\\.\\COM8"};
    const int n = ComNumber(portNo);
    const char *named = DeviceFromEnvironment(n);
    return named != nullptr ? named : kDevices[n - 1];
}

int32_t OpenWin32Port(int32_t portNo, int32_t baudRate) noexcept
{
    // No sharing: while it is open, another open of the port is refused.
    const HANDLE device = ::CreateFileA(PortPath(portNo), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EN24_ERR_ACCESS
                                                                                : EN24_ERR_OPEN;
    }
    const intptr_t value = reinterpret_cast<intptr_t>(device);
    if (value <= 0 || value > INT32_MAX)
        return CloseAndFail(device, EN24_ERR_OPEN);

    (void)::SetupComm(device, kBufferSize, kBufferSize);
    COMMTIMEOUTS timeouts = kEncoderTimeouts;
    const bool timeoutsSet = ::SetCommTimeouts(device, &timeouts) != 0;

    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!::GetCommState(device, &settings))
        return CloseAndFail(device, EN24_ERR_GET_STATE);
    // A speed of 0 is no speed at all; the driver would take it as it is.
    if (baudRate <= 0)
        return CloseAndFail(device, EN24_ERR_SET_STATE);
    settings.BaudRate = static_cast<DWORD>(baudRate);
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    if (!::SetCommState(device, &settings))
        return CloseAndFail(device, EN24_ERR_SET_STATE);
    // Without its time-outs a read would wait for bytes that never come: a
    // port that refuses them is not used.
    if (!timeoutsSet)
        return CloseAndFail(device, EN24_ERR_SET_STATE);
    return static_cast<int32_t>(value);
}

int32_t CloseWin32Port(int32_t handle) noexcept
{
    return ::CloseHandle(ToHandle(handle)) ? EN24_OK : EN24_ERR_CLOSE;
}

bool Win32Port::Write(const uint8_t *data, size_t count)
{
    DWORD written = 0;
    if (!::WriteFile(ToHandle(handle_), data, static_cast<DWORD>(count), &written, nullptr))
        return false;
    // The write time-out ended the call before the driver took the whole frame.
    return written == count;
}

int Win32Port::Read(uint8_t *buffer, size_t count)
{
    DWORD got = 0;
    if (!::ReadFile(ToHandle(handle_), buffer, static_cast<DWORD>(count), &got, nullptr))
        return -1;
    return static_cast<int>(got);
}

int32_t Win32Port::Close() noexcept { return CloseWin32Port(handle_); }

void Win32Port::PurgeOutput() { (void)::PurgeComm(ToHandle(handle_), PURGE_TXCLEAR); }

void Win32Port::PurgeInput() { (void)::PurgeComm(ToHandle(handle_), PURGE_RXCLEAR); }

void Win32Port::ClearErrors()
{
    DWORD errors = 0;
    COMSTAT status{};
    (void)::ClearCommError(ToHandle(handle_), &errors, &status);
}

void SystemClock::SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }

} // namespace en24
