/*
 * Cuts each text to its byte bound in StoredTextBytes with Utf8Prefix, then hands the cut values
 * to the store's own Read, Write and Insert methods. Every text that reaches those methods from
 * here fits its column.
 */
#include "RecordStoreUnit.h"

#include "TextUnit.h"

namespace {

// Copies the prefix into a string of its own, so the caller's text is never changed.
std::string Stored(const std::string &text, size_t maxBytes)
{
    return std::string(Utf8Prefix(text, maxBytes));
}

} // namespace

// The record is taken by value and its four text fields are replaced. All other fields pass
// through unchanged. LockNo is held to the RoomNo bound.
TCardHistoryRecord StoredCardHistory(TCardHistoryRecord record)
{
    record.Encoder = Stored(record.Encoder, StoredTextBytes::Encoder);
    record.Client = Stored(record.Client, StoredTextBytes::Client);
    record.LockNo = Stored(record.LockNo, StoredTextBytes::RoomNo);
    record.Reason = Stored(record.Reason, StoredTextBytes::Reason);
    return record;
}

TDateTime TRecordStore::GetLastCheckInTime(const std::string &roomNo)
{
    // A room is looked up by the same cut name it was written under. A name longer than the bound
    // therefore still finds its row.
    return ReadLastCheckInTime(Stored(roomNo, StoredTextBytes::RoomNo));
}

void TRecordStore::UpdateLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime)
{
    WriteLastCheckInTime(Stored(roomNo, StoredTextBytes::RoomNo), lastCheckInTime);
}

void TRecordStore::AddRoom(const std::string &roomNo, TDateTime lastCheckInTime)
{
    InsertRoom(Stored(roomNo, StoredTextBytes::RoomNo), lastCheckInTime);
}

void TRecordStore::AddIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                                      const std::string &roomNo, int32_t cardType,
                                      TDateTime lastCheckInTime, TDateTime checkInTime,
                                      TDateTime checkOutTime, bool isCopy,
                                      const std::string &guestName, TDateTime opratingTime)
{
    InsertIssueCardRecord(Stored(registerId, StoredTextBytes::RegisterId),
                          Stored(cardNo, StoredTextBytes::CardNo),
                          Stored(roomNo, StoredTextBytes::RoomNo), cardType, lastCheckInTime,
                          checkInTime, checkOutTime, isCopy,
                          Stored(guestName, StoredTextBytes::GuestName), opratingTime);
}

void TRecordStore::AddCardHistory(const TCardHistoryRecord &record)
{
    InsertCardHistory(StoredCardHistory(record));
}
