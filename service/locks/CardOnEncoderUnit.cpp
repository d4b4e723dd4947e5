/*
 * Turns the info text of a card read into the fields a desk shows: it cuts the 24-character record
 * text out of the info, parses it with the en24 library, and fills number, kind, hotel, lock
 * number and a guest's check-out according to the record's kind. CheckOutOf rebuilds the check-out
 * date, placing the card's year by the card-year rule around today's year.
 */
#include "CardOnEncoderUnit.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

// Where the card info text of a read holds the read text: after the 22
// characters of the decoded fields.
constexpr size_t kInfoReadTextPos = 22;

std::optional<TDateTime> CheckOutOf(const en24::CardRecord &record, en24::CardYears rule,
                                    int todayYear)
{
    // Fields are unpacked from byte 9 of the record on; out-of-range values give no check-out
    // rather than a made-up date.
    const en24::PackedTimeFields time = en24::UnpackTime(record.data() + 9);
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 ||
        time.minute > 59)
        return std::nullopt;
    const int year = en24::CalendarYear(time.year, todayYear, rule);
    try {
        const TDateTime checkOut = EncodeDateTime(year, time.month, time.day, time.hour, time.minute);
        // Decoding back catches dates the ranges above let through but the calendar lacks: 31
        // April would come back as another day, so it gives nothing; an exception from the
        // conversion also gives nothing.
        const TDateTimeParts back = DecodeDateTime(checkOut);
        if (back.Month != time.month || back.Day != time.day)
            return std::nullopt;
        return checkOut;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<TCardOnEncoder> CardOnEncoder(const TCardResult &read, en24::CardYears rule,
                                            int todayYear)
{
    // A missing or negative library result means the read itself failed, not that the card is
    // empty.
    if (!read.LibraryResult || *read.LibraryResult < 0)
        return std::nullopt;
    TCardOnEncoder card;
    // The library answers 0 when the encoder found no card with readable data.
    if (*read.LibraryResult == 0)
        return card;
    const std::string_view info = read.CardInfo;
    const size_t recordPos = kInfoReadTextPos + en24::kReadRecordPos;
    // Info shorter than the record's position plus its 24 characters cannot hold a record, so it
    // counts as a failed read.
    if (info.size() < recordPos + 24)
        return std::nullopt;
    const std::optional<en24::CardRecord> record =
        en24::ParseRecordText(info.substr(recordPos, 24));
    if (!record)
        return std::nullopt;
    card.Kind = en24::KindOf(*record);
    // An erased card keeps Kind Unknown, so that only State tells it apart.
    if (card.Kind == en24::CardKind::Erased) {
        card.State = TCardOnEncoder::TState::Erased;
        card.Kind = en24::CardKind::Unknown;
        return card;
    }
    card.State = TCardOnEncoder::TState::Card;
    card.CardNo = en24::CardNumberOf(*record);
    card.HotelId = en24::HotelIdOf(*record);
    // A seal card has a marker where the hotel id goes and the hotel id in
    // bytes 6 and 7 (FF FF for hotel 0).
    if (card.Kind == en24::CardKind::Seal)
        card.HotelId = (*record)[6] == 0xFF && (*record)[7] == 0xFF
                           ? 0
                           : (*record)[6] * 256 + (*record)[7];
    if (card.Kind == en24::CardKind::Guest || card.Kind == en24::CardKind::RoomSet) {
        const en24::LockNumber lock = en24::UnpackLockNumber((*record)[6], (*record)[7]);
        char digits[16];
        // Building 1, floor 2, room 5 gives "102005".
        std::snprintf(digits, sizeof digits, "%01d%02d%03d", lock.building, lock.floor, lock.room);
        card.LockNumber = digits;
    }
    if (card.Kind == en24::CardKind::Guest)
        card.CheckOut = CheckOutOf(*record, rule, todayYear);
    return card;
}

const char *CardStateName(TCardOnEncoder::TState state)
{
    switch (state) {
    case TCardOnEncoder::TState::NoCard:
        return "none";
    case TCardOnEncoder::TState::Erased:
        return "erased";
    case TCardOnEncoder::TState::Card:
        break;
    }
    // Card breaks out of the switch to reach this, as does any value outside the enum.
    return "present";
}

const char *CardKindName(en24::CardKind kind)
{
    switch (kind) {
    case en24::CardKind::Erased:
        return "erased";
    case en24::CardKind::System:
        return "system";
    case en24::CardKind::Seal:
        return "seal";
    case en24::CardKind::Record:
        return "record";
    case en24::CardKind::RoomSet:
        return "room-set";
    case en24::CardKind::TimeSet:
        return "time-set";
    case en24::CardKind::Limit:
        return "limit";
    case en24::CardKind::GroupSet:
        return "group-set";
    case en24::CardKind::Guest:
        return "guest";
    case en24::CardKind::CheckOut:
        return "check-out";
    case en24::CardKind::Group:
        return "group";
    case en24::CardKind::Emergency:
        return "emergency";
    case en24::CardKind::Master:
        return "master";
    case en24::CardKind::Floor:
        return "floor";
    case en24::CardKind::Building:
        return "building";
    case en24::CardKind::Unknown:
        break;
    }
    return "unknown";
}
