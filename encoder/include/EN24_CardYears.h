// Card years: how a calendar date becomes the year a card holds, and back.
//
// A card keeps the year of a check-out time, of a staff card's period and of
// a time set card in four bits, so the library takes the years "00" to "15"
// of the texts YYMMDDhhmm and YYMMDD. Two rules turn a calendar year into
// those two digits:
// - 2000-2015: the year's last two digits, so later years cannot be written.
// - rolling: the calendar year modulo 16 (2016 is 0, 2026 is 10, 2031 is 15,
//   2032 is 0 again). A lock compares a card's year with its clock's, and its
//   clock is set by a time set card made under the same rule, so every desk
//   and every lock of a hotel must use one rule. For 2000 to 2015 both rules
//   give the same digits.
// Every text of a card year is made by CardDateText or CardTimeText, so the
// project has one place that formats a card year.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace en24 {

enum class CardYears {
    From2000To2015, // the last two digits; the default
    Rolling,        // the calendar year modulo 16, from 2000 on
};

// "2000-2015" or "rolling", as Option.ini and the tools' --card-years spell them.
inline constexpr std::string_view kCardYears2000To2015 = "2000-2015";
inline constexpr std::string_view kCardYearsRolling = "rolling";

inline std::optional<CardYears> ParseCardYears(std::string_view text)
{
    if (text == kCardYears2000To2015)
        return CardYears::From2000To2015;
    if (text == kCardYearsRolling)
        return CardYears::Rolling;
    return std::nullopt;
}

inline std::string_view CardYearsName(CardYears rule)
{
    return rule == CardYears::Rolling ? kCardYearsRolling : kCardYears2000To2015;
}

// The first calendar year of a 16-year cycle of the rolling rule (2000, 2016,
// 2032, ...) that holds this year (from 2000 on).
inline int CycleFirstYear(int calendarYear) { return 2000 + (calendarYear - 2000) / 16 * 16; }

// The year 0 to 15 a card holds for this calendar year, or nothing when the
// rule cannot hold it (any year before 2000; after 2015 under 2000-2015).
inline std::optional<int> CardYear(int calendarYear, CardYears rule)
{
    if (calendarYear < 2000 || calendarYear > 9999)
        return std::nullopt;
    if (rule == CardYears::From2000To2015 && calendarYear > 2015)
        return std::nullopt;
    return (calendarYear - 2000) % 16;
}

// The calendar year a card's year stands for, read on a day of todayYear:
// 2000 + the card year under 2000-2015; under the rolling rule the year of
// that remainder nearest to today (from 8 years back to 7 ahead), never
// before 2000.
inline int CalendarYear(int cardYear, int todayYear, CardYears rule)
{
    if (rule == CardYears::From2000To2015)
        return 2000 + cardYear;
    int year = todayYear - 8 + ((cardYear - (todayYear - 8)) % 16 + 16) % 16;
    while (year < 2000)
        year += 16;
    return year;
}

// A calendar date and time of day, as cards take them.
struct CardDate {
    int Year = 2000;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
};

namespace card_years_detail {
inline void AppendTwoDigits(std::string &text, int value)
{
    text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
}
} // namespace card_years_detail

// "YYMMDD" with the card's year, or nothing when the rule cannot hold the year.
inline std::optional<std::string> CardDateText(const CardDate &date, CardYears rule)
{
    const std::optional<int> year = CardYear(date.Year, rule);
    if (!year)
        return std::nullopt;
    std::string text;
    card_years_detail::AppendTwoDigits(text, *year);
    card_years_detail::AppendTwoDigits(text, date.Month);
    card_years_detail::AppendTwoDigits(text, date.Day);
    return text;
}

// "YYMMDDhhmm" with the card's year, or nothing when the rule cannot hold the year.
inline std::optional<std::string> CardTimeText(const CardDate &date, CardYears rule)
{
    std::optional<std::string> text = CardDateText(date, rule);
    if (text) {
        card_years_detail::AppendTwoDigits(*text, date.Hour);
        card_years_detail::AppendTwoDigits(*text, date.Minute);
    }
    return text;
}

// Whether a guest card's check-out can be written on a day of now, and as
// what. Under 2000-2015 a year outside it is refused. Under the rolling rule a
// lock sees only the year within its clock's 16-year cycle, so:
// - a check-out in an earlier cycle than now would read as a time to come,
//   and is refused;
// - a check-out more than 16 years after now would read as one within them,
//   and is refused;
// - a check-out in the next cycle (a stay across 31 December of the cycle's
//   last year) is written as the last minute of now's cycle: a later one
//   would read as long past on a lock whose clock is still in this cycle, and
//   the guest could not enter at all. The guest needs a new card once the
//   locks' clocks have passed into the new cycle.
enum class CheckOutFit {
    Fits, // written as asked
    CappedAtCycleEnd,
    OutsideYears, // a year the rule cannot hold
    BeforeCycle,
    TooFarAhead,
};

struct CheckOutVerdict {
    CheckOutFit Fit = CheckOutFit::Fits;
    CardDate Written; // what the card holds, when it can be written
};

inline CheckOutVerdict FitCheckOut(const CardDate &checkOut, const CardDate &now, CardYears rule)
{
    if (!CardYear(checkOut.Year, rule))
        return {CheckOutFit::OutsideYears, checkOut};
    if (rule == CardYears::From2000To2015 || now.Year < 2000)
        return {CheckOutFit::Fits, checkOut};
    const auto key = [](const CardDate &d) {
        return ((((d.Year * 100LL + d.Month) * 100 + d.Day) * 100 + d.Hour) * 100 + d.Minute);
    };
    CardDate limit = now;
    limit.Year += 16;
    if (key(checkOut) > key(limit))
        return {CheckOutFit::TooFarAhead, checkOut};
    const int nowCycle = CycleFirstYear(now.Year);
    const int checkOutCycle = CycleFirstYear(checkOut.Year);
    if (checkOutCycle < nowCycle)
        return {CheckOutFit::BeforeCycle, checkOut};
    if (checkOutCycle > nowCycle)
        return {CheckOutFit::CappedAtCycleEnd, CardDate{nowCycle + 15, 12, 31, 23, 59}};
    return {CheckOutFit::Fits, checkOut};
}

} // namespace en24
