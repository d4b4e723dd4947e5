// What callers of the encoder library may use of its rules beyond the 27
// exports of EN24_C1.h: the ranges the builders check, the lock-number rule,
// the device a COM number opens, where a read text says whether a card was
// read, and what each result code means to a person. Implemented in the
// library's own sources; C++ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace en24 {

// Ranges shared by all card builders.
inline constexpr int32_t kMaxHotelId = 16382; // 0x3FFF is the seal card's marker
inline constexpr int32_t kMinCardNo = 1;
inline constexpr int32_t kMaxCardNo = 16777214; // 0xFFFFFF is what an erased card reads as

// A lock number "BFFRRR": building digit, two floor digits, three room digits.
struct LockNumber {
    int building = 0; // 0 to 7
    int floor = 0;    // 0 to 63
    int room = 0;     // 0 to 127
};

// The lock number as the builders read it, or nothing when a field is out of
// range. Each character counts as its code minus the code of '0', whether or
// not it is a digit, as the builders take it: a caller that wants digits
// checks them itself.
std::optional<LockNumber> ParseLockNumber(const char *text);

// Positions in a read text (the hex text of a read reply, sync byte first).
inline constexpr size_t kReadStatusPos = 4; // "01" when the card's data was read

// True when characters 4 and 5 of the read text are "01".
bool ReadTextHasCard(const char *readText);

// The device or server COM<portNo> opens: on Linux the environment variable
// EN24_COM<n> when it is set and not empty, else /dev/ttyS<n-1>; on Windows
// EN24_COM<n>, else the COM port of that number. Only the low 16 bits of
// portNo count, and a number outside 1..8 means COM1. The path may also name
// a serial server on the network (tcp://HOST:PORT, rfc2217://HOST:PORT).
const char *PortPath(int32_t portNo) noexcept;

// One sentence for each code below 1 that the library documents; for any other
// code, that the library does not document it.
const char *ResultMeaning(int32_t code) noexcept;

} // namespace en24
