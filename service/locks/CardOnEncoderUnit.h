// What lies on an encoder, from a read of the card on it: no card, an erased
// card, or a card with the fields a desk shows (its number, kind, hotel, lock
// number and a guest's check-out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <EN24_CardRecord.h>
#include <EN24_CardYears.h>

#include "BaseDoorlockUnit.h"
#include "DateTimeUnit.h"

struct TCardOnEncoder {
    enum class TState {
        NoCard, // nothing the encoder can read lies on it
        Erased, // a card without card data
        Card,
    };
    TState State = TState::NoCard;
    // The fields of a card (State Card); 0, Unknown and empty otherwise.
    int32_t CardNo = 0;
    en24::CardKind Kind = en24::CardKind::Unknown;
    int32_t HotelId = 0;
    // Six digits, building, floor (2) and room (3): the door of a guest card or
    // of a room set card; empty for the other kinds.
    std::string LockNumber;
    // A guest card's check-out, its year read under the card-year rule; none
    // for the other kinds, or when the card holds no date (a 31 April, say).
    std::optional<TDateTime> CheckOut;
};

// The card a read (TBaseDoorlock::ReadGuestCard) found, its check-out year
// read as a card of today's year under the rule; nothing when the read
// failed (the encoder's port, no reply, no lock driver): LibraryResult says
// why.
std::optional<TCardOnEncoder> CardOnEncoder(const TCardResult &read, en24::CardYears rule,
                                            int todayYear);

// "none", "erased" or "present".
const char *CardStateName(TCardOnEncoder::TState state);
// The card kind in lower-case English, stable for clients to compare:
// "guest", "master", "room-set", ... ("unknown" for a kind no builder writes).
const char *CardKindName(en24::CardKind kind);
