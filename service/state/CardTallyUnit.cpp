/*
 * Counts the guest cards written today and remembers the last card operation that failed, for the
 * status line. Each public method holds Lock_ and first calls TurnDay with the Clock's time, so a
 * count read after midnight is already zero even when no card has been written since. Count calls
 * Changed only after the lock is released, so the callback can call Summary without blocking on
 * the lock.
 */
#include "CardTallyUnit.h"

#include <cmath>

namespace {

// The whole days of a TDateTime; every time within one local day gives the same number.
int64_t DayOf(TDateTime time) { return static_cast<int64_t>(std::floor(time)); }

// As the lock driver's log lines name the failure.
std::string FailureText(TCardOperation operation, std::optional<int32_t> libraryResult,
                        bool refused)
{
    // A refused card gets a text of its own, with no library code, even if a code is passed.
    if (refused)
        return "拒绝写卡";
    // Issue and Read each have their own text; any other operation, which here is Erase, takes the
    // last one.
    std::string text = operation == TCardOperation::Issue  ? "写卡失败"
                       : operation == TCardOperation::Read ? "读卡失败"
                                                           : "注销卡片失败";
    if (libraryResult)
        text += " r=" + std::to_string(*libraryResult);
    return text;
}

} // namespace

void TCardTally::TurnDay(TDateTime now)
{
    if (DayOf(now) != Day_) {
        Day_ = DayOf(now);
        Cards_ = 0;
    }
}

void TCardTally::Count(TCardOperation operation, bool done, std::optional<int32_t> libraryResult,
                       bool refused)
{
    {
        std::lock_guard<std::mutex> hold(Lock_);
        const TDateTime now = Clock();
        TurnDay(now);
        if (done) {
            if (operation == TCardOperation::Issue)
                ++Cards_;
        } else {
            FailureTime_ = now;
            Failure_ = FailureText(operation, libraryResult, refused);
        }
    }
    if (Changed)
        Changed();
}

int TCardTally::CardsToday()
{
    std::lock_guard<std::mutex> hold(Lock_);
    TurnDay(Clock());
    return Cards_;
}

std::string TCardTally::Summary()
{
    std::lock_guard<std::mutex> hold(Lock_);
    const TDateTime now = Clock();
    TurnDay(now);
    std::string summary = std::to_string(Cards_) + (Cards_ == 1 ? " card today" : " cards today");
    // Example: a failure at 10:42 yesterday shows as "2024-03-01 10:42 …", while one from today
    // shows only "10:42 …".
    if (FailureTime_)
        summary += "; last failure " +
                   FormatDateTime(DayOf(*FailureTime_) == Day_ ? "hh:nn" : "yyyy-mm-dd hh:nn",
                                  *FailureTime_) +
                   " " + Failure_;
    return summary;
}
