// The guest card order: what one guest card is, built in one place from a
// request of any front end (an XML IssueCard, a key link KR, the test
// window) with what the options say about every card: the delays, the card
// years and the refusals, each worked out once. The front ends read their
// own fields into a TGuestCardRequest; the lock driver takes the order
// (TBaseDoorlock::WriteGuestCard) and acts on what was worked out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <EN24_CardYears.h>

#include "DateTimeUnit.h"

class TOption;
class TSysOption;

// The hotel id option as the decimal integer the encoder takes: an optional
// sign and decimal digits within 32 bits, nothing else. Throws EConvertError.
int32_t HotelIdToInt(const std::string &hotelId);

// The check-out a guest card carries: the date part of one value with the
// time of day of the other, its year made by the card-year rule on a day of
// now (EN24_CardYears.h).
struct TCardCheckOut {
    std::optional<std::string> Refusal; // why no card can carry it
    std::string Text;                   // "YYMMDDhhmm" as written: "0806221200"
    // A stay into the next 16-year cycle of the rolling rule is written as
    // the cycle's last minute; this says so, for the log.
    std::optional<std::string> Capped;
};
TCardCheckOut CardCheckOut(TDateTime checkOutDate, TDateTime checkOutTime, en24::CardYears rule,
                           TDateTime now);

// Why the encoder library would refuse a guest card for this hotel id, lock
// number (building + floor + room) and check-out time, or nothing when it
// takes them. Beyond the library, a lock number must be six digits: the
// library reads any character as its code minus '0', so "0:1101" would open
// another door, and a longer text would be cut to one. The check-out must be
// one the card-year rule can write on a day of now (CardCheckOut).
std::optional<std::string> GuestCardRefusal(int32_t hotelId, const std::string &lockNo,
                                            TDateTime checkOutDate, TDateTime checkOutTime,
                                            en24::CardYears rule, TDateTime now);

// What the encoder makes of a guest card for this hotel and lock.
struct TEncoderCheck {
    std::string HotelIdText;        // HotelID as Option.ini has it
    std::optional<int32_t> HotelId; // nothing: HotelIdText is no decimal integer
    // Why the library would refuse the card (GuestCardRefusal); worked out
    // only for a hotel id that reads.
    std::optional<std::string> Refusal;
    TCardCheckOut CheckOut; // what the card holds, when it is not refused

    // HotelId, or the EConvertError HotelIdToInt throws for the text.
    int32_t HotelIdOrThrow() const;
};
// The check of a card whose check-out has the date of one value and the
// time of day of the other, on a day of now.
TEncoderCheck CheckForEncoder(const std::string &hotelId, const std::string &lockNo,
                              TDateTime checkOutDate, TDateTime checkOutTime, en24::CardYears rule,
                              TDateTime now);

// A guest card as a front end asks for it, before the options have a say.
struct TGuestCardRequest {
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomNo;
    std::string GuestName;
    TDateTime CheckInTime = 0;  // as the request gives it
    TDateTime CheckOutTime = 0; // as the request gives it
    bool IsCopy = false;        // a further card for a stay that already has one
    // The operator's times in the test window are written as typed: no
    // DelayMinutes, no DelayMinutes2.
    bool AsTyped = false;
};

// What the options say about every guest card.
struct TGuestCardRules {
    int32_t DelayMinutes = 0;  // minutes taken off the check-in
    int32_t DelayMinutes2 = 0; // minutes added to the check-out
    std::string HotelID;
    en24::CardYears CardYears = en24::CardYears::From2000To2015;
};
TGuestCardRules GuestCardRules(const TSysOption &sysOption, const TOption &option);

struct TGuestCardOrder {
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomNo;
    std::string GuestName;
    TDateTime CheckInTime = 0;  // the request's, DelayMinutes earlier
    TDateTime CheckOutTime = 0; // the request's, DelayMinutes2 later
    bool IsCopy = false;
    // Why the stay cannot be given a card whatever the encoder: a check-out
    // earlier than the check-in. Nothing when it can.
    std::optional<std::string> StayRefusal;
    TEncoderCheck Encoder; // for the check-out above

    // Building + floor + room: the lock number, and the room's key in the
    // record store.
    std::string LockNo() const { return BuildingCode + FloorCode + RoomNo; }
};

// The order for a request under these rules, on a day of now.
TGuestCardOrder GuestCardOrder(const TGuestCardRequest &request, const TGuestCardRules &rules,
                               TDateTime now);
