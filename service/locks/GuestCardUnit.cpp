#include "GuestCardUnit.h"

#include "ServiceStateUnit.h"
#include "TextUnit.h"

namespace {

constexpr int32_t kGuestCardType = 1;

} // namespace

TCardResult IssueGuestCard(TServiceState &state, TBaseDoorlock *doorlock,
                           const TGuestCardOrder &order)
{
    const TSysOption &sysOption = state.SysOption;
    TRecordStore &records = *state.RecordStore;
    const std::string roomKey = order.LockNo();

    TDateTime startTime = order.CheckInTime;
    TCardResult result;
    const std::optional<std::string> &refusal = order.StayRefusal;
    if (refusal) {
        state.LogFile.WriteLog("拒绝写卡: " + *refusal);
        result.Refusal = refusal;
    }
    try {
        if (!refusal && sysOption.UseNativeDoorlockDb) {
            startTime = order.IsCopy ? records.GetLastCheckInTime(roomKey) : 0;
            if (startTime == 0) {
                startTime = IncMinute(Now(), -int64_t{sysOption.DelayMinutes});
                if (order.IsCopy)
                    records.AddRoom(roomKey, startTime);
            }
        }
        if (!refusal && doorlock != nullptr)
            result = doorlock->WriteGuestCard(order, startTime);
    } catch (const EStoreUnavailable &error) {
        // A store out of reach gives no card number, and a copy card without
        // its room's time would shut out the guest's first card: no card.
        state.LogFile.WriteLog(OneLineText(error.what()));
        state.CardTally.Count(TCardOperation::Issue, false, std::nullopt);
        return {};
    }
    // A copy card never moves the room's last check-in time.
    if (result.Done && sysOption.UseNativeDoorlockDb && !order.IsCopy)
        records.UpdateLastCheckInTime(roomKey, startTime);
    if (sysOption.SaveDoorlockRecord)
        records.AddIssueCardRecord(order.RegisterId, std::to_string(result.CardNo), roomKey,
                                   kGuestCardType, startTime, order.CheckInTime, order.CheckOutTime,
                                   order.IsCopy, order.GuestName, Now());
    state.CardTally.Count(TCardOperation::Issue, result.Done, result.LibraryResult,
                          result.Refusal.has_value());
    return result;
}
