// The lock driver of this system: guest cards on the desktop encoder through
// libEN24_C1 over the serial port named by the PortName option, or over the
// port of one encoder of [Encoders].
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <EN24_CardYears.h>

#include "BaseDoorlockUnit.h"

class TLogFile;
class TOption;
class TRecordStore;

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

class TNorvikDoorLock : public TBaseDoorlock {
public:
    // The encoder on the port PortName names, read at each open. The card
    // counter lives in the record store (Option.ini's CurrentCardNo with
    // Client.mdb); the driver holds only its port handle.
    TNorvikDoorLock(TOption &option, TLogFile &log, TRecordStore &store);
    // The encoder on a port of its own: portNo is the COM number the library
    // opens (1 to 8), portName the port as the log names it.
    TNorvikDoorLock(TOption &option, TLogFile &log, TRecordStore &store, std::string portName,
                    int portNo);
    // Closes a port still held.
    ~TNorvikDoorLock() override;
    TNorvikDoorLock(const TNorvikDoorLock &) = delete;
    TNorvikDoorLock &operator=(const TNorvikDoorLock &) = delete;

    // Shows the door lock option dialog. The dialog is a window, so the
    // windowed program installs it here; without it nothing is shown.
    std::function<void()> OnShowOptions;

    void ShowOptions() override;
    bool OpenDevice() override;
    void Beep() override;
    bool CloseDevice() override;
    // Stops with EConvertError when HotelID is not a decimal integer (before a
    // card number is used up), with EIniFileError when the counter cannot be
    // saved (logged with its reason) and with EStoreUnavailable when no number
    // can be taken; the port is closed again in each case. A card the library
    // would refuse (GuestCardRefusal) is not attempted: false, the reason
    // logged and kept for TakeLastRefusal, no card number used up.
    bool WriteCard(const std::string &registerId, const std::string &buildingCode,
                   const std::string &floorCode, const std::string &roomNo,
                   const std::string &guestName, TDateTime checkInDate, TDateTime checkInTime,
                   TDateTime checkOutDate, TDateTime checkOutTime, bool isCopy,
                   int64_t &cardNo) override;
    bool ReadCard(int64_t &cardNo) override;
    bool EraseCard() override;

    // Takes the next number from the store's counter before the card is written.
    int64_t NextCardNo();

    // Whether a card lies on the encoder, and which: the port is opened, the
    // card read once with its serial and the port closed again. Logs nothing,
    // so that it can be asked again and again while an operator changes
    // cards.
    TCardLook LookAtCard();
    // The library's result of the last card write, read or erase since the
    // last call, which forgets it; nothing when there was none (a card refused
    // before the encoder was asked, say). A caller that holds this encoder's
    // card operations apart reads here why a card was not written.
    std::optional<int32_t> TakeLastResult();
    // Why the last card write was refused before the encoder was asked, as
    // the log has it after "拒绝写卡: ", since the last call, which forgets
    // it; nothing when that write was not refused. The test window shows it
    // to the operator.
    std::optional<std::string> TakeLastRefusal();

    // The port handle: 0 at start, then the last result of OpenPort (a
    // handle, or the negative code of a failed open). Callers run one
    // operation of a driver at a time, so it is shared as the encoder is.
    int32_t PortHandle() const { return PortHandle_.load(); }
    // Whether the driver holds the port open now (between OpenDevice and
    // CloseDevice). Beep and CloseDevice act only on a port held open.
    bool PortOpen() const { return PortOpen_.load(); }

private:
    // The port as the log names it, and the COM number opened for it.
    std::string PortName() const;
    int PortNo() const;
    // Opens the port and keeps the handle, without a log line; true when open.
    bool OpenPortQuietly();

    TOption &Option_;
    TLogFile &Log_;
    TRecordStore &Store_;
    std::optional<std::pair<std::string, int>> Port_; // nothing: PortName's
    std::atomic<int32_t> PortHandle_{0};
    // Whether PortHandle_ is a port this driver opened and has not closed
    // yet. The handle is a descriptor of the process: once closed, its number
    // may belong to a socket or a file, so it is neither closed again nor
    // written to.
    std::atomic<bool> PortOpen_{false};
    // The library's result of the last card operation; NoResult when taken.
    static constexpr int32_t NoResult = INT32_MIN;
    std::atomic<int32_t> LastResult_{NoResult};
    std::mutex RefusalLock_;
    std::optional<std::string> LastRefusal_; // under RefusalLock_
};

// The hotel id option as the decimal integer the encoder takes: an optional
// sign and decimal digits within 32 bits, nothing else. Throws EConvertError.
int32_t HotelIdToInt(const std::string &hotelId);

// The check-out a guest card carries: the date part of one value with the
// time of day of the other, its year made by the card-year rule on a day of
// now (EN24_CardYears.h).
struct TCardCheckOut {
    std::optional<std::string> Refusal; // why no card can carry it
    std::string Text;                   // "YYMMDDhhmm" as written: "0806221200"
    // A stay into the next 16-year cycle of the rolling rule is written as
    // the cycle's last minute; this says so, for the log.
    std::optional<std::string> Capped;
};
TCardCheckOut CardCheckOut(TDateTime checkOutDate, TDateTime checkOutTime, en24::CardYears rule,
                           TDateTime now);

// Why the encoder library would refuse a guest card for this hotel id, lock
// number (building + floor + room) and check-out time, or nothing when it
// takes them. Beyond the library, a lock number must be six digits: the
// library reads any character as its code minus '0', so "0:1101" would open
// another door, and a longer text would be cut to one. The check-out must be
// one the card-year rule can write on a day of now (CardCheckOut).
std::optional<std::string> GuestCardRefusal(int32_t hotelId, const std::string &lockNo,
                                            TDateTime checkOutDate, TDateTime checkOutTime,
                                            en24::CardYears rule, TDateTime now);
