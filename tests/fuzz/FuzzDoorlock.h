// What the targets that issue cards share: a lock driver that writes no card
// but, like the real one, refuses what the order's encoder check refuses and
// takes its numbers from the real counter, and the service state it works on,
// in real files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <EN24_C1.h>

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

    // The real driver's order: the hotel id, the order's refusal, then a number.
    TCardResult WriteGuestCard(const TGuestCardOrder &order, TDateTime) override
    {
        ++Writes;
        Call = {TLockCall::TKind::Write};
        order.Encoder.HotelIdOrThrow();
        TCardResult result;
        if (order.Encoder.Refusal) {
            ++Refused;
            Call.Refused = Call.Failed = true;
            result.Refusal = order.Encoder.Refusal;
            return result;
        }
        result.CardNo = State->RecordStore->NextCardNo();
        result.LibraryResult = Succeed ? 1 : EN24_ERR_NO_CARD;
        result.Done = Succeed;
        Call.CardNo = result.CardNo;
        Call.Failed = !Succeed;
        Written += Succeed ? 1 : 0;
        return result;
    }
    TCardResult ReadGuestCard() override
    {
        Call = {TLockCall::TKind::Read};
        TCardResult result;
        result.LibraryResult = Succeed ? 4711 : -99;
        result.Done = Succeed;
        result.CardNo = Succeed ? 4711 : 0;
        Call.CardNo = *result.LibraryResult;
        Call.Failed = !Succeed;
        return result;
    }
    TCardResult EraseGuestCard() override
    {
        ++Erases;
        Call = {TLockCall::TKind::Erase};
        TCardResult result;
        result.LibraryResult = Succeed ? 1 : 0;
        result.Done = Succeed;
        Call.Failed = !Succeed;
        return result;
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
