// Issuing one guest card, as a request from the front office and the test
// window both do it: the card start time chosen by the options, the card
// written through the lock driver, the room and the issue kept in the record
// store.
#pragma once

#include "BaseDoorlockUnit.h"
#include "GuestCardOrderUnit.h"

struct TServiceState;

// An order the stay refuses (TGuestCardOrder::StayRefusal) is logged ("拒绝写
// 卡: ..."), recorded like any failed attempt and takes no card number; its
// reason is the result's Refusal. The start time: with UseNativeDoorlockDb,
// a copy card takes the room's last check-in time (a room not known yet gets
// now minus DelayMinutes and is added), a first card now minus DelayMinutes;
// without it, the order's check-in time. Writes the card (no lock driver:
// not written), moves the room's time after a first card written, and
// records every attempt with SaveDoorlockRecord, with the number the write
// used (0 when none). A store out of reach (EStoreUnavailable) is logged: no
// card, no number, no record. What the driver says goes on as the result.
TCardResult IssueGuestCard(TServiceState &state, TBaseDoorlock *doorlock,
                           const TGuestCardOrder &order);
