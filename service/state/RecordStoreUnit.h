// Where the service keeps the card counter, rooms' last check-in times and the
// record of issued cards: Client.mdb beside the executable with the counter in
// Option.ini (the default), or one PostgreSQL database that the services of
// several desks share (SharedStore in Option.ini).
#pragma once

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
    virtual TDateTime GetLastCheckInTime(const std::string &roomNo) = 0;
    // Adds the room when no row was updated. Failures are logged.
    virtual void UpdateLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime) = 0;
    // Logs "新建房间" + roomNo after the insert; failures are logged.
    virtual void AddRoom(const std::string &roomNo, TDateTime lastCheckInTime) = 0;
    // Failures are logged.
    virtual void AddIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                                    const std::string &roomNo, int32_t cardType,
                                    TDateTime lastCheckInTime, TDateTime checkInTime,
                                    TDateTime checkOutTime, bool isCopy,
                                    const std::string &guestName, TDateTime opratingTime) = 0;

    // The card history, asked for only with CardHistory on. The first record
    // adds the history's table to a store that has none yet (a schema
    // version step, taken once). Failures are logged.
    virtual void AddCardHistory(const TCardHistoryRecord &record) = 0;
    // The records the filter lets through, oldest first (by time, then in
    // the order written). None while no record was written. Throws
    // std::runtime_error with the reason when the store cannot be read.
    virtual std::vector<TCardHistoryRecord> CardHistory(const TCardHistoryFilter &filter) = 0;

    // Where the answers to requests with an Idempotency-Key are kept; none:
    // the store keeps none (the front end keeps them in memory). The first
    // claim adds the table to a store that has none yet (a schema version
    // step, taken once).
    virtual TIdempotentAnswers *IdempotentAnswers() { return nullptr; }
};
