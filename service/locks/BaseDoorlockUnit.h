// What the service asks of a door lock system. The service reaches the card
// encoder only through the current lock driver, an object of a class derived
// from TBaseDoorlock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DateTimeUnit.h"
#include "GuestCardOrderUnit.h"

// What came of a card operation of a lock driver.
struct TCardResult {
    bool Done = false; // the card was written, read or erased
    // The number a card write used, or the number of the card read; 0 when
    // none (a write refused, a read that failed).
    int64_t CardNo = 0;
    // What the encoder library answered, when it was called: 1 for a card
    // written or erased, the card number or a failure code for a read.
    std::optional<int32_t> LibraryResult;
    // Why a card write was refused before the encoder was asked, as the log
    // has it after "拒绝写卡: "; nothing when it was not.
    std::optional<std::string> Refusal;
    // A read card's info text as the library's GetCardInfo gives it (the
    // decoded fields, then the read text); empty for anything but a read
    // the encoder answered.
    std::string CardInfo;
};

class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    // The operations, in slot order. Each base body does nothing and reports
    // failure; WriteCard and ReadCard then leave cardNo untouched.
    virtual void ShowOptions();
    // True when the port was opened.
    virtual bool OpenDevice();
    virtual void Beep();
    virtual bool CloseDevice();
    // Writes a guest card for building + floor + room; the card number used
    // goes to cardNo. A date-time is passed twice: the date part is taken
    // from the first value, the time of day from the second.
    virtual bool WriteCard(const std::string &registerId, const std::string &buildingCode,
                           const std::string &floorCode, const std::string &roomNo,
                           const std::string &guestName, TDateTime checkInDate,
                           TDateTime checkInTime, TDateTime checkOutDate, TDateTime checkOutTime,
                           bool isCopy, int64_t &cardNo);
    virtual bool ReadCard(int64_t &cardNo);
    virtual bool EraseCard();

    // The card operations as every front end and window drives them, each
    // with its result. The base bodies call the operations above, so that a
    // driver that has only those works as it always did: WriteGuestCard
    // passes startTime and the order's check-out each twice and takes no
    // notice of the order's encoder check; a failed read's cardNo, when not
    // 0, is its LibraryResult.
    //
    // Writes the guest card of the order, to start at startTime.
    virtual TCardResult WriteGuestCard(const TGuestCardOrder &order, TDateTime startTime);
    virtual TCardResult ReadGuestCard();
    virtual TCardResult EraseGuestCard();
};

// What lies on the encoder, as a quick look finds it.
struct TCardLook {
    enum class TKind {
        Failed, // the encoder could not be asked (its port, no reply)
        NoCard,
        Card, // a card, readable or not
    };
    TKind Kind = TKind::Failed;
    // The card's serial as hex text; empty when the encoder gives none.
    std::string Serial;
    int32_t Result = 0; // the library's result of the look
};

// A driver that can look at the card on its encoder between card operations,
// as a request for several keys needs while the operator changes cards.
class TCardLooker {
public:
    virtual ~TCardLooker() = default;
    // Logs nothing, so that it can be asked again and again.
    virtual TCardLook LookAtCard() = 0;
};

// The process-wide current lock driver: empty until the service installs one.
// Not owned; whoever installs a driver takes it out again before freeing it.
TBaseDoorlock *CurrentDoorlock();
void SetCurrentDoorlock(TBaseDoorlock *doorlock);
