// A lock driver that records what it is asked and answers as a test sets it:
// for the request handlers without an encoder.
#pragma once

#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "RecordStoreUnit.h"

// Records what the handler asks of the lock.
class TFakeDoorlock : public TBaseDoorlock {
public:
    struct TWrite {
        std::string RegisterId, Building, Floor, Room, GuestName;
        TDateTime CheckInDate, CheckInTime, CheckOutDate, CheckOutTime;
        bool IsCopy;
    };
    bool Succeed = true;
    int64_t NextCardNo = 500;
    TRecordStore *Counter = nullptr; // when set, numbers come from it, as in the real driver
    std::vector<TWrite> Writes;
    int Reads = 0, Erases = 0;

    bool WriteCard(const std::string &registerId, const std::string &building,
                   const std::string &floor, const std::string &room,
                   const std::string &guestName, TDateTime checkInDate, TDateTime checkInTime,
                   TDateTime checkOutDate, TDateTime checkOutTime, bool isCopy,
                   int64_t &cardNo) override
    {
        Writes.push_back({registerId, building, floor, room, guestName, checkInDate, checkInTime,
                          checkOutDate, checkOutTime, isCopy});
        cardNo = Counter != nullptr ? Counter->NextCardNo() : NextCardNo++;
        return Succeed;
    }
    bool ReadCard(int64_t &cardNo) override
    {
        ++Reads;
        cardNo = Succeed ? 4711 : -99;
        return Succeed;
    }
    bool EraseCard() override
    {
        ++Erases;
        return Succeed;
    }
};
