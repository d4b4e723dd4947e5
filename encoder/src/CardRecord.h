// The library's own side of the card record (EN24_CardRecord.h has the
// record, its builders and its reading): the kind flags, the text fields and
// the packing the builders use, and the filler generator, whose state belongs
// to the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "EN24_CardRecord.h"

namespace en24 {

// Kind flags above the hotel id in byte 4.
inline constexpr uint8_t kFlagEmergency = 0x80;
inline constexpr uint8_t kFlagBuilding = 0x40;

// The seal card carries this in bytes 4 and 5 where other kinds hold the hotel id.
inline constexpr uint16_t kSealMarker = 0x3FFF;

// ---- Text fields ----------------------------------------------------------

// Reads width characters of text from position pos as a decimal number: each
// character counts as its code minus the code of '0', whether or not it is a
// digit ("0A" reads as 17). Null when text is null or a zero byte ends the text
// inside the field: a text too short for its fields is refused rather than read
// past its end.
std::optional<int> TextNumber(const char *text, size_t pos, size_t width);

// ---- Packing ---------------------------------------------------------------

// Two bytes: (building div 4) * 128 + room, floor * 4 + building mod 4.
std::array<uint8_t, 2> PackLockNumber(const LockNumber &lock);
// Three bytes: year * 16 + month, (minute div 8) * 32 + day, hour * 8 + minute mod 8.
std::array<uint8_t, 3> PackTime(const PackedTimeFields &time);
// Four bytes: start hour * 8 + start minute div 10, year * 16 + month, day,
// end hour * 8 + end minute div 10.
std::array<uint8_t, 4> PackPeriod(const PeriodFields &period);

// Parsing with the range checks, in the order the builders check them. Null
// at the first field out of range.
std::optional<PackedTimeFields> ParseTime(const char *text); // "YYMMDDhhmm"
std::optional<PeriodFields> ParsePeriod(const char *startTime, const char *endTime,
                                        const char *date); // "hhmm", "hhmm", "YYMMDD"

// ---- Filler bytes ------------------------------------------------------------

// The next filler byte of the calling thread: the low byte of 255 * r, r the
// next output of the thread's linear congruential generator (state starts at
// 1 in each thread and is never reseeded). A fresh thread draws D7 DD 42 7C 1F 94.
uint8_t NextFillerByte();

// Twelve bytes 0xFF.
CardRecord EraseRecord();

} // namespace en24
