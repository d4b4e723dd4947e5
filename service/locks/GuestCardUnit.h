// Issuing one guest card, as a request from the front office and the test
// window both do it: the card start time chosen by the options, the card
// written through the lock driver, the room and the issue kept in the record
// store. Reading and erasing a card likewise. Every front end's card
// operations come through here, so that each is counted in the day's tally,
// kept as its encoder's last result and in the card history ([DoorlockOption]
// CardHistory) in one place, whatever came of it.
#pragma once

#include <string>

#include "BaseDoorlockUnit.h"
#include "GuestCardOrderUnit.h"

struct TServiceState;

// Who asked for a card operation and on which encoder.
struct TCardOrigin {
    std::string Client;  // the client's address, or TestWindowClient
    std::string Encoder; // the encoder's name in [Encoders], or its port
};

// An order the stay refuses (TGuestCardOrder::StayRefusal) is logged ("拒绝写
// 卡: ..."), recorded like any failed attempt and takes no card number; its
// reason is the result's Refusal. The start time: with UseNativeDoorlockDb,
// a copy card takes the room's last check-in time (a room not known yet gets
// now minus DelayMinutes and is added), a first card now minus DelayMinutes;
// without it, the order's check-in time. Writes the card (no lock driver:
// not written), moves the room's time after a first card written, and
// records every attempt with SaveDoorlockRecord, with the number the write
// used (0 when none). A store out of reach (EStoreUnavailable) is logged: no
// card, no number, no issue record. What the driver says goes on as the
// result, and what it throws goes on after it is kept in the card history.
// With CardHistory every attempt is kept there, refused ones included.
TCardResult IssueGuestCard(TServiceState &state, TBaseDoorlock *doorlock,
                           const TGuestCardOrder &order, const TCardOrigin &origin);
// The card on the encoder read, or erased, by the lock driver (none: not
// done) and kept in the card history.
TCardResult ReadGuestCard(TServiceState &state, TBaseDoorlock *doorlock, const TCardOrigin &origin);
TCardResult EraseGuestCard(TServiceState &state, TBaseDoorlock *doorlock,
                           const TCardOrigin &origin);
// A card operation (CardOperation) a front end refused before a lock driver
// was asked, kept in the card history with the reason; lockNo and
// checkOutTime as far as the request gave them (empty, 0: none).
void RecordRefusedCard(TServiceState &state, const char *operation, const TCardOrigin &origin,
                       const std::string &lockNo, TDateTime checkOutTime,
                       const std::string &reason);
// A card operation a front end did without the functions above (a look at
// the card before an erase that found it unreadable), kept as the result
// says.
void RecordCardOperation(TServiceState &state, const char *operation, const TCardOrigin &origin,
                         const TCardResult &result);
