// The day's card operations as the service's status line shows them: the
// guest cards written today, by the local date (the count starts again at
// midnight), and the last card operation that failed, with its time and
// reason in the log's words.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "DateTimeUnit.h"

enum class TCardOperation { Issue, Read, Erase };

class TCardTally {
public:
    // The clock of the day and of the failure's time; the local time unless
    // a test sets its own.
    std::function<TDateTime()> Clock = Now;
    // Called after each operation counted, outside the tally's lock (so it
    // may ask for the Summary). Set before the first card operation.
    std::function<void()> Changed;

    // One card operation: whether it was done, the encoder library's result
    // when the library was called, and whether the card was refused before
    // (a stay the card cannot hold). Only a guest card written counts as a
    // card; every operation not done is the last failure.
    void Count(TCardOperation operation, bool done, std::optional<int32_t> libraryResult,
               bool refused = false);
    // Guest cards written today.
    int CardsToday();
    // "12 cards today" ("1 card today"), then with a failure
    // "; last failure 10:42 写卡失败 r=-86" (the failure's date before its
    // time when it was not today).
    std::string Summary();

private:
    // Starts the count again when the day has changed; under Lock_.
    void TurnDay(TDateTime now);

    std::mutex Lock_;
    int64_t Day_ = 0; // the day counted, as whole days of a TDateTime
    int Cards_ = 0;
    std::optional<TDateTime> FailureTime_;
    std::string Failure_;
};
