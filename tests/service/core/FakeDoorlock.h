// A lock driver that records what it is asked and answers as a test sets it:
// for the request handlers without an encoder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "RecordStoreUnit.h"

// Records what the handler asks of the lock. Like the encoder's driver it
// takes a number for every card it writes, but it writes whatever the order
// says: the encoder check is the real driver's.
class TFakeDoorlock : public TBaseDoorlock {
public:
    struct TWrite {
        TGuestCardOrder Order;
        TDateTime StartTime;
    };
    bool Succeed = true;
    // The library's code of a failed write, read or erase; nothing: it says
    // none.
    std::optional<int32_t> FailResult;
    int64_t NextCardNo = 500;
    TRecordStore *Counter = nullptr; // when set, numbers come from it, as in the real driver
    std::vector<TWrite> Writes;
    int Reads = 0, Erases = 0;

    TCardResult WriteGuestCard(const TGuestCardOrder &order, TDateTime startTime) override
    {
        Writes.push_back({order, startTime});
        TCardResult result;
        result.CardNo = Counter != nullptr ? Counter->NextCardNo() : NextCardNo++;
        return Answered(result);
    }
    TCardResult ReadGuestCard() override
    {
        ++Reads;
        TCardResult result;
        result.CardNo = Succeed ? 4711 : 0;
        return Answered(result);
    }
    TCardResult EraseGuestCard() override
    {
        ++Erases;
        return Answered({});
    }

private:
    TCardResult Answered(TCardResult result) const
    {
        result.Done = Succeed;
        if (!Succeed)
            result.LibraryResult = FailResult;
        return result;
    }
};
