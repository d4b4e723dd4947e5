/*
 * Base lock driver whose raw operations all do nothing and report failure, with card-result
 * wrappers built on them and the process-wide current driver pointer kept in an atomic.
 */
#include "BaseDoorlockUnit.h"

#include <atomic>

void TBaseDoorlock::ShowOptions() {}

bool TBaseDoorlock::OpenDevice() { return false; }

void TBaseDoorlock::Beep() {}

bool TBaseDoorlock::CloseDevice() { return false; }

bool TBaseDoorlock::WriteCard(const std::string &, const std::string &, const std::string &,
                              const std::string &, const std::string &, TDateTime, TDateTime,
                              TDateTime, TDateTime, bool, int64_t &)
{
    return false;
}

bool TBaseDoorlock::ReadCard(int64_t &) { return false; }

bool TBaseDoorlock::EraseCard() { return false; }

TCardResult TBaseDoorlock::WriteGuestCard(const TGuestCardOrder &order, TDateTime startTime)
{
    TCardResult result;
    // Each date-time goes in twice: startTime as both check-in date and time, the check-out
    // likewise; the driver writes the card number straight into result.CardNo.
    result.Done = WriteCard(order.RegisterId, order.BuildingCode, order.FloorCode, order.RoomNo,
                            order.GuestName, startTime, startTime, order.CheckOutTime,
                            order.CheckOutTime, order.IsCopy, result.CardNo);
    return result;
}

TCardResult TBaseDoorlock::ReadGuestCard()
{
    int64_t cardNo = 0;
    TCardResult result;
    result.Done = ReadCard(cardNo);
    // A failed read that set cardNo to, say, -3 reports LibraryResult -3 with CardNo left 0; a
    // failed read leaving 0 reports no library result.
    if (result.Done)
        result.CardNo = cardNo;
    else if (cardNo != 0)
        result.LibraryResult = static_cast<int32_t>(cardNo);
    return result;
}

TCardResult TBaseDoorlock::EraseGuestCard()
{
    TCardResult result;
    result.Done = EraseCard();
    return result;
}

namespace {
std::atomic<TBaseDoorlock *> CurrentDoorlock_{nullptr};
}

TBaseDoorlock *CurrentDoorlock() { return CurrentDoorlock_.load(); }

void SetCurrentDoorlock(TBaseDoorlock *doorlock) { CurrentDoorlock_.store(doorlock); }
