// The last card operation of each encoder, whatever front end asked for it,
// for a client that shows how its encoders are doing. Kept in memory only,
// whether or not the card history is kept; safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "CardHistoryUnit.h"

class TLastCardResults {
public:
    // The operation as the card history would keep it (its Encoder names the
    // encoder: its name in [Encoders], or its port).
    void Keep(const TCardHistoryRecord &record);
    // Nothing when no card operation was asked of that encoder since start.
    std::optional<TCardHistoryRecord> Of(const std::string &encoder) const;

private:
    mutable std::mutex Lock_;
    std::map<std::string, TCardHistoryRecord> Last_;
};
