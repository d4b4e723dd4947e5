// The day's card operations for the service's status line: what counts as a
// card, how a failure is named, and the count starting again at midnight on
// a clock of the test's own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CardTallyUnit.h"

namespace {

// Gives the tally a clock that reads Time, so a test moves the time by assigning to it. The lambda
// captures this, so the object must stay where it was built.
struct TClockedTally {
    explicit TClockedTally(TDateTime start) : Time(start)
    {
        Tally.Clock = [this] { return Time; };
    }
    TDateTime Time;
    TCardTally Tally;
};

// The arguments to one Count call. LibraryResult is nullopt when the library was never reached,
// and Refused marks a stay the card cannot hold.
struct TOperation {
    TCardOperation Operation;
    bool Done;
    std::optional<int32_t> LibraryResult;
    bool Refused = false;
};

} // namespace

// Only successful writes count as cards. A failure is named by its time (hh:nn), the log's wording
// for the operation and "r=" with the library's result when there is one.
TEST(CardTally, CountsGuestCardsWrittenAndNamesTheLastFailureAsTheLogDoes)
{
    using enum TCardOperation;
    struct TCase {
        const char *Name;
        std::vector<TOperation> Operations; // at 10:42 on one day
        std::string Summary;
    };
    const TCase cases[] = {
        {"nothing yet", {}, "0 cards today"},
        {"one card", {{Issue, true, 1}}, "1 card today"},
        {"reads and erases are no cards",
         {{Issue, true, 1}, {Read, true, 1235}, {Erase, true, 1}, {Issue, true, 1}},
         "2 cards today"},
        {"a write the encoder failed",
         {{Issue, false, -86}},
         "0 cards today; last failure 10:42 写卡失败 r=-86"},
        {"a write that never reached the library",
         {{Issue, false, std::nullopt}},
         "0 cards today; last failure 10:42 写卡失败"},
        {"a stay the card cannot hold",
         {{Issue, false, std::nullopt, true}},
         "0 cards today; last failure 10:42 拒绝写卡"},
        {"a read", {{Read, false, -3}}, "0 cards today; last failure 10:42 读卡失败 r=-3"},
        {"an erase", {{Erase, false, -81}}, "0 cards today; last failure 10:42 注销卡片失败 r=-81"},
        {"the last failure stands after cards",
         {{Issue, false, -86}, {Issue, true, 1}, {Read, false, -3}, {Issue, true, 1}},
         "2 cards today; last failure 10:42 读卡失败 r=-3"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The start is 10:42:30, which the summary shows as 10:42.
        TClockedTally clocked(EncodeDateTime(2026, 12, 13, 10, 42, 30));
        for (const TOperation &operation : c.Operations)
            clocked.Tally.Count(operation.Operation, operation.Done, operation.LibraryResult,
                                operation.Refused);
        EXPECT_EQ(clocked.Tally.Summary(), c.Summary);
    }
}

// After midnight the count starts from zero, and a failure from the day before is shown with its
// date.
TEST(CardTally, StartsTheDayAgainAtMidnightAndDatesYesterdaysFailure)
{
    TClockedTally clocked(EncodeDateTime(2026, 12, 13, 23, 59, 58));
    TCardTally &tally = clocked.Tally;
    tally.Count(TCardOperation::Issue, true, 1);
    tally.Count(TCardOperation::Issue, false, -86);
    tally.Count(TCardOperation::Issue, true, 1);
    EXPECT_EQ(tally.Summary(), "2 cards today; last failure 23:59 写卡失败 r=-86");

    // No card operation since: the new day is seen all the same.
    clocked.Time = EncodeDateTime(2026, 12, 14, 0, 0, 1);
    EXPECT_EQ(tally.CardsToday(), 0);
    EXPECT_EQ(tally.Summary(), "0 cards today; last failure 2026-12-13 23:59 写卡失败 r=-86");

    tally.Count(TCardOperation::Issue, true, 1);
    EXPECT_EQ(tally.Summary(), "1 card today; last failure 2026-12-13 23:59 写卡失败 r=-86");
    // A clock put back a day (the machine's time corrected) starts again too.
    clocked.Time = EncodeDateTime(2026, 12, 13, 23, 59, 59);
    EXPECT_EQ(tally.CardsToday(), 0);
}

// Changed runs after the count is updated, so a Summary called from inside it already includes the
// new operation.
TEST(CardTally, SaysEachChangeAfterTheCountSoThatTheSummaryCanBeAskedThen)
{
    TClockedTally clocked(EncodeDateTime(2026, 12, 13, 9, 0));
    std::vector<std::string> seen;
    clocked.Tally.Changed = [&] { seen.push_back(clocked.Tally.Summary()); };
    clocked.Tally.Count(TCardOperation::Issue, true, 1);
    clocked.Tally.Count(TCardOperation::Read, false, -3);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 card today",
                                              "1 card today; last failure 09:00 读卡失败 r=-3"}));
}

// Four threads each write 250 cards, and each Changed callback calls Summary from its own thread.
// All 4 × 250 = 1000 must be counted.
TEST(CardTally, CountsEveryCardOfEncodersWritingSideBySide)
{
    TClockedTally clocked(EncodeDateTime(2026, 12, 13, 12, 0));
    TCardTally &tally = clocked.Tally;
    // As the status line asks for it after each card, from each encoder's thread.
    tally.Changed = [&tally] { tally.Summary(); };
    std::vector<std::thread> encoders;
    for (int encoder = 0; encoder < 4; ++encoder)
        encoders.emplace_back([&tally] {
            for (int card = 0; card < 250; ++card)
                tally.Count(TCardOperation::Issue, true, 1);
        });
    for (std::thread &encoder : encoders)
        encoder.join();
    EXPECT_EQ(tally.CardsToday(), 1000);
}
