// The lock driver of this system: guest cards on the desktop encoder through
// libEN24_C1 over the serial port named by the PortName option, or over the
// port of one encoder of [Encoders].
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "BaseDoorlockUnit.h"

class TLogFile;
class TOption;
class TRecordStore;

class TNorvikDoorLock : public TBaseDoorlock, public TCardLooker {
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
    // The old operations, each as its counterpart below does it; WriteCard
    // works out the encoder check of its own arguments with the options of
    // now, and leaves cardNo untouched unless a number was used.
    bool WriteCard(const std::string &registerId, const std::string &buildingCode,
                   const std::string &floorCode, const std::string &roomNo,
                   const std::string &guestName, TDateTime checkInDate, TDateTime checkInTime,
                   TDateTime checkOutDate, TDateTime checkOutTime, bool isCopy,
                   int64_t &cardNo) override;
    bool ReadCard(int64_t &cardNo) override;
    bool EraseCard() override;

    // A port that cannot be opened ends the write with the open's code
    // (logged, in the result), before a card number is used up; read and
    // erase likewise give the open's code. Acts on the order's encoder check
    // (TGuestCardOrder::Encoder): after the port is opened, stops with
    // EConvertError when HotelID is not a decimal integer (logged, before a
    // card number is used up); a card the library would
    // refuse is not attempted: its reason logged and in the result, no card
    // number used up. Then stops with EIniFileError when the counter cannot
    // be saved (logged with its reason) and with EStoreUnavailable when no
    // number can be taken. The port is closed again in each case. The start
    // time is not the encoder's: its cards run until the check-out.
    TCardResult WriteGuestCard(const TGuestCardOrder &order, TDateTime startTime) override;
    TCardResult ReadGuestCard() override;
    TCardResult EraseGuestCard() override;

    // Takes the next number from the store's counter before the card is written.
    int64_t NextCardNo();

    // Whether a card lies on the encoder, and which: the port is opened, the
    // card read once with its serial and the port closed again. Logs nothing,
    // so that it can be asked again and again while an operator changes
    // cards.
    TCardLook LookAtCard() override;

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
};
