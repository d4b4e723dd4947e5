/*
 * Reads and writes the API's date-times and turns the encoder library's result codes into HTTP
 * problems. ReadIsoDateTime accepts a date, a time to the minute or the second, and an optional
 * zone, and gives a TDateTime in the machine's local time; IsoDateTime writes one back without a
 * zone.
 */
#include "HttpKeysUnit.h"

#include <ctime>

namespace {

bool Digits(std::string_view text, size_t at, size_t count, int &value)
{
    // Running past the end of the text or meeting any non-digit gives false; value may then hold a
    // partial number.
    if (at + count > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::optional<TDateTime> ReadIsoDateTime(std::string_view text)
{
    // Only second has a default, since only the seconds may be left out; Digits sets each of the
    // others before it is used.
    int year, month, day, hour, minute, second = 0;
    if (!Digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !Digits(text, 11, 2, hour) ||
        text[13] != ':' || !Digits(text, 14, 2, minute))
        return std::nullopt;
    size_t at = 16;
    // The seconds are optional: "hh:nn" ends at index 16, and ":ss" moves the end to 19.
    if (at < text.size() && text[at] == ':') {
        if (!Digits(text, at + 1, 2, second))
            return std::nullopt;
        at += 3;
    }
    // Only ranges are checked here; whether the day exists in its month is checked after encoding.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    std::optional<int> offsetMinutes;
    if (at < text.size()) {
        if (text.substr(at) == "Z" || text.substr(at) == "z") {
            offsetMinutes = 0;
        } else {
            int offsetHours, offsetMinute;
            // An offset must be exactly "+hh:mm" or "-hh:mm" and must end the text.
            if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') ||
                !Digits(text, at + 1, 2, offsetHours) || text[at + 3] != ':' ||
                !Digits(text, at + 4, 2, offsetMinute) || offsetHours > 23 || offsetMinute > 59)
                return std::nullopt;
            // +05:30 gives 330 and -03:00 gives -180.
            offsetMinutes = (text[at] == '-' ? -1 : 1) * (offsetHours * 60 + offsetMinute);
        }
    }
    try {
        if (!offsetMinutes) {
            // With no zone, the fields are already local time.
            const TDateTime local = EncodeDateTime(year, month, day, hour, minute, second);
            const TDateTimeParts back = DecodeDateTime(local);
            // A day past the month's end comes back as a different date, so it is refused.
            if (back.Day != day || back.Month != month)
                return std::nullopt; // 31 April, say
            return local;
        }
        std::tm utc{};
        utc.tm_year = year - 1900;
        utc.tm_mon = month - 1;
        utc.tm_mday = day;
        utc.tm_hour = hour;
        utc.tm_min = minute;
        utc.tm_sec = second;
        // timegm reads the fields as UTC, and subtracting the offset gives the instant:
        // 10:00+02:00 becomes 08:00 UTC, which localtime_r then turns into the machine's local
        // time.
        const time_t instant = timegm(&utc) - static_cast<time_t>(*offsetMinutes) * 60;
        std::tm local{};
        localtime_r(&instant, &local);
        return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// No offset is written, so the value reads back through ReadIsoDateTime as local time.
std::string IsoDateTime(TDateTime value) { return FormatDateTime("yyyy-mm-ddThh:nn:ss", value); }

// A result of 0 maps to 422, a final answer that IsFinalAnswer keeps for the key; -101 maps to
// 409, which it does not keep. Any code not listed gives 502 with the number in its detail, and
// each problem carries the code itself.
THttpProblem LibraryProblem(int32_t result)
{
    switch (result) {
    case 0:
        return {422, "card-refused-by-encoder", "Card refused by the encoder",
                "the encoder refused the card's data (hotel id, card number, lock number or card "
                "year), or the card read back differs from what was written; try another card",
                result};
    case -80:
        return {503, "encoder-unreachable", "Encoder unreachable",
                "the encoder's port could not be opened: is it plugged in, or its server on?",
                result};
    case -81:
        return {503, "port-held", "Encoder port held",
                "another program holds the encoder's port, or it is not permitted", result};
    case -82:
    case -83:
    case -84:
        return {503, "port-unusable", "Encoder port unusable",
                "the encoder's port is not a serial port the library can set up", result};
    case -85:
    case -86:
        return {502, "encoder-failed", "Encoder failed",
                "writing to or reading from the encoder failed: was it unplugged?", result};
    case -99:
        return {504, "encoder-silent", "Encoder silent",
                "the encoder did not answer within about 2 s: is it on and connected?", result};
    case -101:
        return {409, "no-card", "No card on the encoder", "lay a card on the encoder", result};
    default:
        return {502, "card-not-written", "Card not written",
                "the encoder library answered " + std::to_string(result), result};
    }
}
