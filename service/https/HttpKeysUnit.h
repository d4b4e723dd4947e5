// POST /v1/keys: a guest card written for a stay, read from the JSON body,
// taken through the same order, refusals, card number and log lines as the
// other front ends' guest cards (GuestCardOrder, IssueGuestCard).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DateTimeUnit.h"
#include "HttpMessageUnit.h"

// An ISO 8601 date-time, local ("2026-12-15T12:00" or with ":00" seconds) or
// with an offset ("...Z", "...+08:00"), as the service's local time;
// nothing when it does not read.
std::optional<TDateTime> ReadIsoDateTime(std::string_view text);
// "2026-12-15T12:00:00", local.
std::string IsoDateTime(TDateTime value);

// The problem of an encoder library code (docs/operations.md's table).
THttpProblem LibraryProblem(int32_t result);

constexpr int MaxKeysPerRequest = 10;

// The key request as read on the I/O thread, before any encoder is asked.
struct TKeyRequest {
    std::string LockNumber; // building + floor + room, six digits
    TDateTime CheckOut = 0;
    std::optional<TDateTime> CheckIn;
    bool Copy = false;
    // Cards for the stay, 1 to MaxKeysPerRequest: the first a guest card (or a
    // copy with Copy), the others copies, the operator changing cards between
    // them.
    int Keys = 1;
    std::string Encoder; // named; empty: the client's workstation, or the default
    std::string GuestName;
    std::string Reservation;
};
