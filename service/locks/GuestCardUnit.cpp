/*
 * Runs every guest card operation through the lock driver and keeps one account of it, whatever
 * came of it. IssueGuestCard picks the card start time, lets the driver write, moves the room's
 * time in the record store, writes the issue record, counts the attempt in CardTally, and keeps a
 * history record. Reads and erases go through DriveCard with a pointer to the driver's member
 * function. Keep is the single place that stamps a record's time and stores it in LastCardResults.
 * It adds the record to the store's card history only when the CardHistory option is on.
 */
#include "GuestCardUnit.h"

#include <EN24_Rules.h>

#include "IniFileUnit.h"
#include "ServiceStateUnit.h"
#include "TextUnit.h"

namespace {

// This is the card type passed to AddIssueCardRecord for every guest card.
constexpr int32_t kGuestCardType = 1;

void Keep(TServiceState &state, TCardHistoryRecord record)
{
    // The time is taken when the record is kept, after the driver returned, not when the attempt
    // began.
    record.Time = Now();
    state.LastCardResults.Keep(record);
    if (!state.SysOption.CardHistory)
        return;
    state.RecordStore->AddCardHistory(record);
}

// Only the fields known before the outcome are filled here. The callers then set Outcome and
// Reason.
TCardHistoryRecord Attempt(const char *operation, const TCardOrigin &origin,
                           const std::string &lockNo, TDateTime checkOutTime)
{
    TCardHistoryRecord record;
    record.Operation = operation;
    record.Encoder = origin.Encoder;
    record.Client = origin.Client;
    record.LockNo = lockNo;
    record.CheckOutTime = checkOutTime;
    return record;
}

// What the driver made of it: done, refused before the encoder was asked, or
// failed with the library's code and what the code means.
void TakeResult(TCardHistoryRecord &record, const TCardResult &result)
{
    // A card number of 0 means no number was taken, so the record's own value is left as it is.
    if (result.CardNo != 0)
        record.CardNo = result.CardNo;
    record.LibraryResult = result.LibraryResult;
    if (result.Done) {
        record.Outcome = CardOutcome::Done;
    } else if (result.Refusal) {
        record.Outcome = CardOutcome::Refused;
        record.Reason = *result.Refusal;
    } else {
        record.Outcome = CardOutcome::Failed;
        // A failure without a library code has no reason attached.
        if (result.LibraryResult)
            record.Reason = en24::ResultMeaning(*result.LibraryResult);
    }
}

const char *NoLockDriver = "没有门锁驱动";

} // namespace

void RecordRefusedCard(TServiceState &state, const char *operation, const TCardOrigin &origin,
                       const std::string &lockNo, TDateTime checkOutTime, const std::string &reason)
{
    TCardHistoryRecord record = Attempt(operation, origin, lockNo, checkOutTime);
    record.Outcome = CardOutcome::Refused;
    record.Reason = reason;
    Keep(state, std::move(record));
}

void RecordCardOperation(TServiceState &state, const char *operation, const TCardOrigin &origin,
                         const TCardResult &result)
{
    TCardHistoryRecord record = Attempt(operation, origin, "", 0);
    TakeResult(record, result);
    Keep(state, std::move(record));
}

TCardResult IssueGuestCard(TServiceState &state, TBaseDoorlock *doorlock,
                           const TGuestCardOrder &order, const TCardOrigin &origin)
{
    const TSysOption &sysOption = state.SysOption;
    TRecordStore &records = *state.RecordStore;
    const std::string roomKey = order.LockNo();
    // The history names a copy apart from a first issue.
    const char *operation = order.IsCopy ? CardOperation::Copy : CardOperation::Issue;
    const auto refused = [&](const std::string &reason) {
        RecordRefusedCard(state, operation, origin, roomKey, order.CheckOutTime, reason);
    };

    // The order's check-in time is the start time unless UseNativeDoorlockDb replaces it below.
    TDateTime startTime = order.CheckInTime;
    TCardResult result;
    const std::optional<std::string> &refusal = order.StayRefusal;
    // A stay refusal skips the store reads and the driver. It still reaches the issue record and
    // the tally below with card number 0, and TakeResult turns it into a Refused record.
    if (refusal) {
        state.LogFile.WriteLog("拒绝写卡: " + *refusal);
        result.Refusal = refusal;
    }
    try {
        if (!refusal && sysOption.UseNativeDoorlockDb) {
            // A copy takes the room's last check-in time. A first card always gets 0 here and so
            // takes now minus DelayMinutes: with a delay of 10 at 15:00, that is 14:50. A copy for
            // a room the store returns 0 for (not known yet) adds the room with that time.
            startTime = order.IsCopy ? records.GetLastCheckInTime(roomKey) : 0;
            if (startTime == 0) {
                startTime = IncMinute(Now(), -int64_t{sysOption.DelayMinutes});
                if (order.IsCopy)
                    records.AddRoom(roomKey, startTime);
            }
        }
        // With no driver, the result stays default-constructed: not done, with no number and no
        // library code.
        if (!refusal && doorlock != nullptr)
            result = doorlock->WriteGuestCard(order, startTime);
    } catch (const EStoreUnavailable &error) {
        // A store out of reach gives no card number, and a copy card without
        // its room's time would shut out the guest's first card: no card.
        state.LogFile.WriteLog(OneLineText(error.what()));
        // This is counted as a failed issue with no library code. The empty result returned here
        // has no card number and no refusal.
        state.CardTally.Count(TCardOperation::Issue, false, std::nullopt);
        refused(OneLineText(error.what()));
        return {};
    } catch (const EIniFileError &error) {
        // The attempt is kept in the history before the error goes on to the caller.
        refused("卡号无法保存: " + std::string(error.what()) + ": " + error.Reason());
        throw;
    } catch (const std::exception &error) {
        // The driver refuses a hotel id that is no number by throwing.
        refused(order.Encoder.HotelId ? OneLineText(error.what())
                                      : "酒店标识(HotelID)未设置或不是数字");
        throw;
    }
    // A copy card never moves the room's last check-in time.
    if (result.Done && sysOption.UseNativeDoorlockDb && !order.IsCopy)
        records.UpdateLastCheckInTime(roomKey, startTime);
    // Every attempt that gets this far is recorded, refused and failed ones included, with card
    // number 0 when none was used.
    if (sysOption.SaveDoorlockRecord)
        records.AddIssueCardRecord(order.RegisterId, std::to_string(result.CardNo), roomKey,
                                   kGuestCardType, startTime, order.CheckInTime, order.CheckOutTime,
                                   order.IsCopy, order.GuestName, Now());
    // The last argument marks refusals apart from library failures in the tally.
    state.CardTally.Count(TCardOperation::Issue, result.Done, result.LibraryResult,
                          result.Refusal.has_value());
    // A missing driver is kept as a refusal with its own reason. In every other case the driver's
    // result, or the stay refusal, is kept as it stands.
    if (!refusal && doorlock == nullptr) {
        refused(NoLockDriver);
    } else {
        TCardHistoryRecord record = Attempt(operation, origin, roomKey, order.CheckOutTime);
        TakeResult(record, result);
        Keep(state, std::move(record));
    }
    return result;
}

namespace {

// A read or an erase by the driver, counted for the day and kept in the
// history.
TCardResult DriveCard(TServiceState &state, TBaseDoorlock *doorlock, const TCardOrigin &origin,
                      TCardOperation counted, const char *recorded,
                      TCardResult (TBaseDoorlock::*operation)())
{
    // A null driver gives a default result, which is counted as not done and kept as refused.
    const TCardResult result = doorlock != nullptr ? (doorlock->*operation)() : TCardResult{};
    state.CardTally.Count(counted, result.Done, result.LibraryResult);
    if (doorlock == nullptr)
        RecordRefusedCard(state, recorded, origin, "", 0, NoLockDriver);
    else
        RecordCardOperation(state, recorded, origin, result);
    return result;
}

} // namespace

TCardResult ReadGuestCard(TServiceState &state, TBaseDoorlock *doorlock, const TCardOrigin &origin)
{
    return DriveCard(state, doorlock, origin, TCardOperation::Read, CardOperation::Read,
                     &TBaseDoorlock::ReadGuestCard);
}

TCardResult EraseGuestCard(TServiceState &state, TBaseDoorlock *doorlock, const TCardOrigin &origin)
{
    return DriveCard(state, doorlock, origin, TCardOperation::Erase, CardOperation::Erase,
                     &TBaseDoorlock::EraseGuestCard);
}
