/*
 * Gives a base police object that has no guest, and the atomic process-wide slot for the installed
 * one.
 */
#include "BasePoliceUnit.h"

#include <atomic>

void TBasePolice::ShowOptions() {}

std::optional<TGuest> TBasePolice::GetGuest() { return std::nullopt; }

namespace {
std::atomic<TBasePolice *> CurrentPolice_{nullptr};
}

TBasePolice *CurrentPolice() { return CurrentPolice_.load(); }

void SetCurrentPolice(TBasePolice *police) { CurrentPolice_.store(police); }
