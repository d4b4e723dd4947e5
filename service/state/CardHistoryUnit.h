// The card history: every card operation of every front end (the XML
// interface, the key link, the desktop program's test window), written or
// not, as one record in the record store. Kept only with [DoorlockOption]
// CardHistory=1; without it the store is never asked to keep one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DateTimeUnit.h"

// The operations and outcomes as the store keeps them: words that stay the
// same whatever language the operator reads.
namespace CardOperation {
inline constexpr const char *Issue = "issue"; // a guest card that starts a stay
inline constexpr const char *Copy = "copy";   // a further card of a stay
inline constexpr const char *Read = "read";
inline constexpr const char *Erase = "erase";
} // namespace CardOperation

namespace CardOutcome {
// The encoder wrote, read or erased the card (the library said 1, or a card
// number for a read).
inline constexpr const char *Done = "done";
// The encoder was asked and did not do it; the library's code says why.
inline constexpr const char *Failed = "failed";
// The service did not ask the encoder: the reason says why (a check-out
// before the check-in, a check-out the card years cannot hold, no HotelID,
// an encoder that is not there, the store or Option.ini out of reach).
inline constexpr const char *Refused = "refused";
} // namespace CardOutcome

// What the Client column holds for a card operation of the test window.
inline constexpr const char *TestWindowClient = "window";

struct TCardHistoryRecord {
    TDateTime Time = 0;                   // when the operation ended, local time
    std::string Operation;                // CardOperation
    std::string Encoder;                  // its name in [Encoders], or its port
    std::string Client;                   // the client's address, or TestWindowClient
    std::string LockNo;                   // building + floor + room; empty for a read or erase
    std::optional<int64_t> CardNo;        // the number written or read; nothing: none
    TDateTime CheckOutTime = 0;           // of a guest card; 0 for a read or erase
    std::optional<int32_t> LibraryResult; // what the encoder library answered
    std::string Outcome;                  // CardOutcome
    std::string Reason;                   // why it failed or was refused
    std::string Desk; // the desk that wrote it (the shared store only; empty in Client.mdb)
};

// Which records --history lists; every part given must hold.
struct TCardHistoryFilter {
    std::string LockNo;            // empty: every room
    std::optional<int64_t> CardNo; // nothing: every card
    TDateTime Since = 0;           // 0: from the first record
    bool FailedOnly = false;       // only those not done (failed or refused)
};

// The filter's values as the operator types them, for --history and the
// HTTPS API alike. A card number: decimal digits only, as the encoder counts
// them (at most 9). A day: YYYY-MM-DD that exists, as its midnight.
std::optional<int64_t> ReadHistoryCardNo(const std::string &text);
std::optional<TDateTime> ReadHistoryDay(const std::string &text);

// The history as a table with a header line, one record a line in the order
// given, columns as wide as their widest text (in terminal columns: a
// Chinese character takes two).
std::string CardHistoryTable(const std::vector<TCardHistoryRecord> &records, bool withDesk);
