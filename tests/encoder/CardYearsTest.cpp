// The card-year rules: the year text a calendar date becomes, reading a
// card's year back, and which check-outs a guest card can carry.
#include <EN24_CardYears.h>

#include <gtest/gtest.h>

namespace {

using en24::CardDate;
using en24::CardYears;
using en24::CheckOutFit;

// Every calendar year runs through both rules with the same June 22, 12:00, so only the two year
// digits differ between cases. Under rolling the digits repeat every 16 years from 2000: 2026
// gives 26 mod 16 = 10, and 2032 starts again at 00. 2000-2015 refuses anything past 2015, and
// both rules refuse 1999.
TEST(CardYears, YearTextUnderEachRule)
{
    struct Case {
        int calendarYear;
        const char *fixed;   // the text under 2000-2015; nullptr: refused
        const char *rolling; // the text under rolling; nullptr: refused
    } const cases[] = {
        {1999, nullptr, nullptr}, {2000, "00", "00"},    {2015, "15", "15"},
        {2016, nullptr, "00"},    {2026, nullptr, "10"}, {2031, nullptr, "15"},
        {2032, nullptr, "00"},    {2047, nullptr, "15"}, {2048, nullptr, "00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calendarYear);
        // Month, day, hour and minute follow the year, as the expected tail 06221200 shows.
        const CardDate date{c.calendarYear, 6, 22, 12, 0};
        for (const auto &[rule, expected] : {std::pair{CardYears::From2000To2015, c.fixed},
                                             std::pair{CardYears::Rolling, c.rolling}}) {
            const auto text = en24::CardTimeText(date, rule);
            if (expected == nullptr) {
                // The streamed *text is only evaluated when the expectation fails, that is, when a
                // text came back, so the dereference never meets an empty result.
                EXPECT_FALSE(text) << *text;
                continue;
            }
            // ASSERT ends the test before the dereference below when a text that should exist is
            // missing.
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, std::string(expected) + "06221200");
        }
    }
}

TEST(CardYears, DateAndTimeTextsHaveTwoDigitsAField)
{
    // Date text is year code, month and day, and time text adds hour and minute; single-digit
    // fields such as June 2 or 9:05 get a leading zero.
    EXPECT_EQ(en24::CardDateText({2008, 6, 2}, CardYears::From2000To2015), "080602");
    EXPECT_EQ(en24::CardTimeText({2026, 12, 15, 9, 5}, CardYears::Rolling), "1012150905");
}

// Parsing takes only the exact lowercase names: other case, added spaces or other year spans are
// refused, and each rule's own name parses back to it.
TEST(CardYears, RuleNames)
{
    EXPECT_EQ(en24::ParseCardYears("2000-2015"), CardYears::From2000To2015);
    EXPECT_EQ(en24::ParseCardYears("rolling"), CardYears::Rolling);
    for (const char *other : {"", "Rolling", "2000-2031", "modulo", " rolling"})
        EXPECT_FALSE(en24::ParseCardYears(other)) << other;
    for (const CardYears rule : {CardYears::From2000To2015, CardYears::Rolling})
        EXPECT_EQ(en24::ParseCardYears(en24::CardYearsName(rule)), rule);
}

// Under rolling a code is read as the year nearest today, in a window from eight years back to
// seven ahead. In 2026, code 2 is 2018 rather than 2034, and code 1 is 2033 rather than 2017. The
// case 15 in 2001 reads 2015 rather than 1999. Under 2000-2015 the reading is simply 2000 plus the
// code.
TEST(CardYears, ReadingBackGivesTheYearNearestToday)
{
    struct Case {
        int cardYear;
        int todayYear;
        int rolling; // the calendar year read under rolling
    } const cases[] = {
        {10, 2026, 2026}, {11, 2026, 2027}, {9, 2026, 2025},  {2, 2026, 2018}, {1, 2026, 2033},
        {0, 2031, 2032},  {15, 2032, 2031}, {15, 2008, 2015}, {0, 2003, 2000}, {15, 2001, 2015},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cardYear << " in " << c.todayYear);
        EXPECT_EQ(en24::CalendarYear(c.cardYear, c.todayYear, CardYears::Rolling), c.rolling);
        EXPECT_EQ(en24::CalendarYear(c.cardYear, c.todayYear, CardYears::From2000To2015),
                  2000 + c.cardYear);
    }
    // Every year written under rolling within a few years of today reads back as itself.
    for (int year = 2018; year <= 2033; ++year)
        EXPECT_EQ(
            en24::CalendarYear(*en24::CardYear(year, CardYears::Rolling), 2026, CardYears::Rolling),
            year);
}

// A check-out is judged against the rolling cycle holding today, 2016-2031 for the 2026 and 2031
// cases. Past the cycle end but no more than 16 years after now, it is capped to the cycle's last
// minute, and one minute more is TooFarAhead. An earlier cycle is BeforeCycle, and a year the rule
// cannot write at all is OutsideYears.
TEST(CardYears, CheckOutsThatCanBeWritten)
{
    struct Case {
        const char *what;
        CardDate now;
        CardDate checkOut;
        CardYears rule;
        CheckOutFit fit;
        CardDate written; // compared when the check-out fits or is capped
    } const cases[] = {
        {"2008 under 2000-2015",
         {2008, 6, 20},
         {2008, 6, 22, 12},
         CardYears::From2000To2015,
         CheckOutFit::Fits,
         {2008, 6, 22, 12}},
        {"a 2026 stay under 2000-2015",
         {2026, 12, 13},
         {2026, 12, 15, 12},
         CardYears::From2000To2015,
         CheckOutFit::OutsideYears,
         {}},
        {"a 2026 stay rolling",
         {2026, 12, 13},
         {2026, 12, 15, 12},
         CardYears::Rolling,
         CheckOutFit::Fits,
         {2026, 12, 15, 12}},
        {"1999 rolling",
         {2026, 12, 13},
         {1999, 12, 15, 12},
         CardYears::Rolling,
         CheckOutFit::OutsideYears,
         {}},
        {"into 2032 from 2031",
         {2031, 12, 30, 10},
         {2032, 1, 2, 12},
         CardYears::Rolling,
         CheckOutFit::CappedAtCycleEnd,
         {2031, 12, 31, 23, 59}},
        {"last minute of the cycle",
         {2031, 12, 30, 10},
         {2031, 12, 31, 23, 59},
         CardYears::Rolling,
         CheckOutFit::Fits,
         {2031, 12, 31, 23, 59}},
        {"an earlier cycle",
         {2026, 12, 13},
         {2015, 6, 22, 12},
         CardYears::Rolling,
         CheckOutFit::BeforeCycle,
         {}},
        {"first minute of the cycle",
         {2026, 12, 13},
         {2016, 1, 1},
         CardYears::Rolling,
         CheckOutFit::Fits,
         {2016, 1, 1}},
        {"16 years ahead to the minute",
         {2026, 12, 13, 9, 30},
         {2042, 12, 13, 9, 30},
         CardYears::Rolling,
         CheckOutFit::CappedAtCycleEnd,
         {2031, 12, 31, 23, 59}},
        {"16 years and a minute ahead",
         {2026, 12, 13, 9, 30},
         {2042, 12, 13, 9, 31},
         CardYears::Rolling,
         CheckOutFit::TooFarAhead,
         {}},
        {"two cycles ahead",
         {2026, 12, 13},
         {2050, 1, 1},
         CardYears::Rolling,
         CheckOutFit::TooFarAhead,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const en24::CheckOutVerdict verdict = en24::FitCheckOut(c.checkOut, c.now, c.rule);
        EXPECT_EQ(verdict.Fit, c.fit);
        // Written is compared as card text under the case's rule, so its year is checked by its
        // code; rows with an empty written date are skipped.
        if (c.fit == CheckOutFit::Fits || c.fit == CheckOutFit::CappedAtCycleEnd) {
            EXPECT_EQ(en24::CardTimeText(verdict.Written, c.rule),
                      en24::CardTimeText(c.written, c.rule));
        }
    }
}

} // namespace
