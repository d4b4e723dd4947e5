#include "GuestCardUnit.h"

#include "BaseDoorlockUnit.h"
#include "ServiceStateUnit.h"
#include "TextUnit.h"

namespace {

constexpr int32_t kGuestCardType = 1;

} // namespace

std::optional<std::string> StayRefusal(const TGuestCardOrder &order)
{
    if (order.CheckOutTime >= order.CheckInTime)
        return std::nullopt;
    return "退房时间" + FormatDateTime("yyyy-mm-dd hh:nn", order.CheckOutTime) + "早于入住时间" +
           FormatDateTime("yyyy-mm-dd hh:nn", order.CheckInTime);
}

bool IssueGuestCard(TServiceState &state, TBaseDoorlock *doorlock, const TGuestCardOrder &order,
                    int64_t &cardNo)
{
    const TSysOption &sysOption = state.SysOption;
    TRecordStore &records = *state.RecordStore;
    const std::string roomKey = order.BuildingCode + order.FloorCode + order.RoomNo;

    TDateTime startTime = order.CheckInTime;
    bool written = false;
    const std::optional<std::string> refusal = StayRefusal(order);
    if (refusal)
        state.LogFile.WriteLog("拒绝写卡: " + *refusal);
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
            written = doorlock->WriteCard(order.RegisterId, order.BuildingCode,
                                          order.FloorCode, order.RoomNo, order.GuestName,
                                          startTime, startTime, order.CheckOutTime,
                                          order.CheckOutTime, order.IsCopy, cardNo);
    } catch (const EStoreUnavailable &error) {
        // A store out of reach gives no card number, and a copy card without
        // its room's time would shut out the guest's first card: no card.
        state.LogFile.WriteLog(OneLineText(error.what()));
        return false;
    }
    // A copy card never moves the room's last check-in time.
    if (written && sysOption.UseNativeDoorlockDb && !order.IsCopy)
        records.UpdateLastCheckInTime(roomKey, startTime);
    if (sysOption.SaveDoorlockRecord)
        records.AddIssueCardRecord(order.RegisterId, std::to_string(cardNo), roomKey,
                                   kGuestCardType, startTime, order.CheckInTime,
                                   order.CheckOutTime, order.IsCopy, order.GuestName, Now());
    return written;
}
