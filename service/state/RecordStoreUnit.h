// Where the service keeps the card counter, rooms' last check-in times and the
// record of issued cards: Client.mdb beside the executable with the counter in
// Option.ini (the default), or one PostgreSQL database that the services of
// several desks share (SharedStore in Option.ini).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CardHistoryUnit.h"
#include "DateTimeUnit.h"
#include "IdempotentAnswerUnit.h"

// The store cannot be reached, so a guest card cannot be issued safely: no
// card number can be taken, or a copy card's start time cannot be read.
class EStoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes kept of each text column that a request fills (docs/operations.md
// lists them): a longer text is cut on a UTF-8 character boundary before any
// store sees it, so that refused requests with huge texts cannot grow
// Client.mdb or the shared store.
namespace StoredTextBytes {
inline constexpr size_t RegisterId = 64;
inline constexpr size_t CardNo = 16;
inline constexpr size_t RoomNo = 32; // T_Room, T_IssueCardRecord; the history's LockNo
inline constexpr size_t GuestName = 128;
inline constexpr size_t Encoder = 64;
inline constexpr size_t Client = 64;
inline constexpr size_t Reason = 512;
} // namespace StoredTextBytes

// The history record with its texts cut to StoredTextBytes.
TCardHistoryRecord StoredCardHistory(TCardHistoryRecord record);

// Every text goes through the public functions, which cut it to its column's
// bytes; each store implements the protected ones.
class TRecordStore {
public:
    virtual ~TRecordStore() = default;

    // The number of the next guest card, taken before the card is written:
    // the counter runs 1 .. 16777213 and then 0, and every number is handed
    // out once. Throws EStoreUnavailable when no number could be taken, and
    // whatever saving Option.ini throws for the desk's own counter.
    virtual int64_t NextCardNo() = 0;

    // 0 when the room is unknown. Throws EStoreUnavailable when the store
    // cannot be reached; other failures are logged and give 0.
    TDateTime GetLastCheckInTime(const std::string &roomNo);
    // Adds the room when no row was updated. Failures are logged.
    void UpdateLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime);
    // Logs "新建房间" + roomNo after the insert; failures are logged.
    void AddRoom(const std::string &roomNo, TDateTime lastCheckInTime);
    // Failures are logged.
    void AddIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                            const std::string &roomNo, int32_t cardType, TDateTime lastCheckInTime,
                            TDateTime checkInTime, TDateTime checkOutTime, bool isCopy,
                            const std::string &guestName, TDateTime opratingTime);

    // The card history, asked for only with CardHistory on. The first record
    // adds the history's table to a store that has none yet (a schema
    // version step, taken once). Failures are logged.
    void AddCardHistory(const TCardHistoryRecord &record);
    // The records the filter lets through, oldest first (by time, then in
    // the order written). None while no record was written. Throws
    // std::runtime_error with the reason when the store cannot be read.
    virtual std::vector<TCardHistoryRecord> CardHistory(const TCardHistoryFilter &filter) = 0;

    // Where the answers to requests with an Idempotency-Key are kept; none:
    // the store keeps none (the front end keeps them in memory). The first
    // claim adds the table to a store that has none yet (a schema version
    // step, taken once).
    virtual TIdempotentAnswers *IdempotentAnswers() { return nullptr; }

protected:
    // As the public functions, the texts already cut.
    virtual TDateTime ReadLastCheckInTime(const std::string &roomNo) = 0;
    virtual void WriteLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime) = 0;
    virtual void InsertRoom(const std::string &roomNo, TDateTime lastCheckInTime) = 0;
    virtual void InsertIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                                       const std::string &roomNo, int32_t cardType,
                                       TDateTime lastCheckInTime, TDateTime checkInTime,
                                       TDateTime checkOutTime, bool isCopy,
                                       const std::string &guestName, TDateTime opratingTime) = 0;
    virtual void InsertCardHistory(const TCardHistoryRecord &record) = 0;
};
