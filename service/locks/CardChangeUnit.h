// The operator changing cards between the keys of one request for several:
// the card just written is taken off and the next laid on, which the service
// sees by looking at the encoder again and again (TCardLooker). Every front
// end that writes several keys in one request waits so.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "BaseDoorlockUnit.h"

// Waiting for the operator, by the clock (a test gives its own).
struct TCardChangeClock {
    std::function<std::chrono::steady_clock::time_point()> Now = [] {
        return std::chrono::steady_clock::now();
    };
    // Nothing: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> Sleep;
};

class TCardChange {
public:
    // Looks at the card on the encoder now, the first to be written, so that
    // the next one can be told from it. Logs nothing.
    TCardChange(TCardLooker &looker, std::chrono::milliseconds changeTime,
                TCardChangeClock clock = {});

    // True once another card lies on the encoder: one of another serial, or,
    // for cards without one, any card laid on after the last was taken off.
    // False when changeTime has passed since the call, or once stopping says
    // true. Logs nothing.
    bool WaitForNextCard(const std::function<bool()> &stopping = {});

    std::chrono::milliseconds ChangeTime() const { return ChangeTime_; }

private:
    TCardLooker &Looker_;
    const std::chrono::milliseconds ChangeTime_;
    const TCardChangeClock Clock_;
    std::string Serial_; // of the card last seen; empty when it gave none
};
