// What the targets that issue cards share: a lock driver that writes no card
// but refuses what the real one refuses and takes its numbers from the real
// counter, and the service state it works on, in real files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BaseDoorlockUnit.h"
#include "ClientMdb.h"
#include "FuzzSupport.h"
#include "GuestCardUnit.h"
#include "IniFileUnit.h"
#include "NorvikDoorLockUnit.h"
#include "ServiceStateUnit.h"

// What the lock did in its last call.
struct TLockCall {
    enum class TKind { None, Write, Read, Erase } Kind = TKind::None;
    bool Refused = false; // a write refused before a number was taken
    bool Failed = false;  // the call failed (a refused write too)
    int64_t CardNo = 0;   // the number a write took or a read gave
};

class TFuzzDoorlock : public TBaseDoorlock {
public:
    TServiceState *State = nullptr;
    bool Succeed = true;
    TLockCall Call;
    // Every call so far.
    int Writes = 0;  // cards the lock was asked to write
    int Refused = 0; // of these, refused before a number was taken
    int Written = 0; // of these, written
    int Erases = 0;

    bool WriteCard(const std::string &, const std::string &buildingCode,
                   const std::string &floorCode, const std::string &roomNo, const std::string &,
                   TDateTime, TDateTime, TDateTime checkOutDate, TDateTime checkOutTime, bool,
                   int64_t &cardNo) override
    {
        ++Writes;
        Call = {TLockCall::TKind::Write};
        // The real driver's order: the hotel id, the refusals, then a number.
        const int32_t hotelId = HotelIdToInt(State->Option.HotelID);
        if (GuestCardRefusal(hotelId, buildingCode + floorCode + roomNo, checkOutDate, checkOutTime,
                             State->Option.CardYearRule(), Now())) {
            ++Refused;
            Call.Refused = Call.Failed = true;
            return false;
        }
        cardNo = State->RecordStore->NextCardNo();
        Call.CardNo = cardNo;
        Call.Failed = !Succeed;
        Written += Succeed ? 1 : 0;
        return Succeed;
    }
    bool ReadCard(int64_t &cardNo) override
    {
        Call = {TLockCall::TKind::Read};
        cardNo = Succeed ? 4711 : -99;
        Call.CardNo = cardNo;
        Call.Failed = !Succeed;
        return Succeed;
    }
    bool EraseCard() override
    {
        ++Erases;
        Call = {TLockCall::TKind::Erase};
        Call.Failed = !Succeed;
        return Succeed;
    }
};

// The service state on an Option.ini of the target's, with a fresh
// Client.mdb, in a folder of its own; made again every 5000 uses so that the
// log and Client.mdb do not grow without end in a long run.
class TFuzzState {
public:
    explicit TFuzzState(std::string optionIni) : OptionIni_(std::move(optionIni)) {}

    TServiceState &Use()
    {
        if (!State_ || ++Uses_ > 5000) {
            State_.reset();
            Dir_ = std::make_unique<TTempDir>("setup", FuzzFolder().Path());
            WriteWholeFile(*Dir_ / "Option.ini", OptionIni_);
            CreateClientMdb(*Dir_ / "Client.mdb");
            State_ = std::make_unique<TServiceState>(Dir_->Path());
            Uses_ = 0;
        }
        return *State_;
    }

private:
    std::string OptionIni_;
    std::unique_ptr<TTempDir> Dir_;
    std::unique_ptr<TServiceState> State_;
    unsigned Uses_ = 0;
};

// CurrentCardNo as Option.ini holds it now.
inline std::string CounterIn(const TServiceState &state)
{
    return TIniFile(state.Option.FileName).ReadString("DoorlockOption", "CurrentCardNo", "");
}
