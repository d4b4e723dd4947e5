/*
 * Keeps a copy of each encoder's latest record under one lock. Keep replaces that encoder's
 * earlier record, and Of returns a copy.
 */
#include "LastCardResultsUnit.h"

void TLastCardResults::Keep(const TCardHistoryRecord &record)
{
    const std::lock_guard<std::mutex> hold(Lock_);
    Last_[record.Encoder] = record;
}

std::optional<TCardHistoryRecord> TLastCardResults::Of(const std::string &encoder) const
{
    const std::lock_guard<std::mutex> hold(Lock_);
    const auto found = Last_.find(encoder);
    if (found == Last_.end())
        return std::nullopt;
    return found->second;
}
