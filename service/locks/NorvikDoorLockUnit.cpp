#include "NorvikDoorLockUnit.h"

#include <EN24_C1.h>
#include <EN24_Rules.h>

#include <array>
#include <utility>

#include "IniFileUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "RecordStoreUnit.h"
#include "TextUnit.h"

namespace {

// Closes the port when a card operation leaves early, so that the next
// operation does not meet a port that is still held.
class TPortCloser {
public:
    explicit TPortCloser(TNorvikDoorLock &lock) : Lock_(lock) {}
    ~TPortCloser() { Lock_.CloseDevice(); }
    TPortCloser(const TPortCloser &) = delete;
    TPortCloser &operator=(const TPortCloser &) = delete;

private:
    TNorvikDoorLock &Lock_;
};

} // namespace

TNorvikDoorLock::TNorvikDoorLock(TOption &option, TLogFile &log, TRecordStore &store)
    : Option_(option), Log_(log), Store_(store)
{
}

TNorvikDoorLock::TNorvikDoorLock(TOption &option, TLogFile &log, TRecordStore &store,
                                 std::string portName, int portNo)
    : Option_(option), Log_(log), Store_(store), Port_(std::pair(std::move(portName), portNo))
{
}

TNorvikDoorLock::~TNorvikDoorLock() { CloseDevice(); }

std::string TNorvikDoorLock::PortName() const { return Port_ ? Port_->first : Option_.PortName; }

int TNorvikDoorLock::PortNo() const { return Port_ ? Port_->second : Option_.GetPortNo(); }

void TNorvikDoorLock::ShowOptions()
{
    if (OnShowOptions)
        OnShowOptions();
}

bool TNorvikDoorLock::OpenPortQuietly()
{
    // Opening again while open would leave the first descriptor holding the
    // port, and the encoder's port is opened for exclusive use.
    if (PortOpen_.exchange(false))
        ::ClosePort(PortHandle_.load());
    PortHandle_.store(::OpenPort(PortNo(), 9600));
    if (PortHandle_.load() < 1)
        return false;
    PortOpen_.store(true);
    return true;
}

bool TNorvikDoorLock::OpenDevice()
{
    if (OpenPortQuietly()) {
        Log_.WriteLog("串口" + PortName() + "打开成功");
        return true;
    }
    Log_.WriteLog("串口" + PortName() + "打开失败");
    return false;
}

void TNorvikDoorLock::Beep()
{
    if (PortOpen_.load())
        ::Buzzer(PortHandle_.load());
}

bool TNorvikDoorLock::CloseDevice()
{
    if (PortOpen_.exchange(false))
        ::ClosePort(PortHandle_.load());
    return true;
}

int64_t TNorvikDoorLock::NextCardNo() { return Store_.NextCardNo(); }

bool TNorvikDoorLock::WriteCard(const std::string &registerId, const std::string &buildingCode,
                                const std::string &floorCode, const std::string &roomNo,
                                const std::string &guestName, TDateTime checkInDate, TDateTime,
                                TDateTime checkOutDate, TDateTime checkOutTime, bool isCopy,
                                int64_t &cardNo)
{
    TGuestCardOrder order;
    order.RegisterId = registerId;
    order.BuildingCode = buildingCode;
    order.FloorCode = floorCode;
    order.RoomNo = roomNo;
    order.GuestName = guestName;
    order.CheckOutTime = checkOutDate;
    order.IsCopy = isCopy;
    order.Encoder = CheckForEncoder(Option_.HotelID, order.LockNo(), checkOutDate, checkOutTime,
                                    Option_.CardYearRule(), Now());
    const TCardResult result = WriteGuestCard(order, checkInDate);
    // A number is used exactly when the library is called.
    if (result.LibraryResult)
        cardNo = result.CardNo;
    return result.Done;
}

bool TNorvikDoorLock::ReadCard(int64_t &cardNo)
{
    const TCardResult result = ReadGuestCard();
    cardNo = result.LibraryResult.value_or(0);
    return result.Done;
}

bool TNorvikDoorLock::EraseCard() { return EraseGuestCard().Done; }

TCardResult TNorvikDoorLock::WriteGuestCard(const TGuestCardOrder &order, TDateTime)
{
    TCardResult result;
    // A port that cannot be opened ends the write with the open's own code
    // (no such port, held by another program), before a number is taken.
    if (!OpenDevice()) {
        result.LibraryResult = PortHandle_.load();
        Log_.WriteLog("写卡失败, 错误代码 r=" + std::to_string(*result.LibraryResult));
        return result;
    }
    TPortCloser closer(*this);
    const TEncoderCheck &check = order.Encoder;
    int32_t hotelId = 0;
    try {
        hotelId = check.HotelIdOrThrow();
    } catch (const EConvertError &) {
        Log_.WriteLog("拒绝写卡: 酒店标识(HotelID)未设置或不是数字");
        throw;
    }
    if (check.Refusal) {
        Log_.WriteLog("拒绝写卡: " + *check.Refusal);
        result.Refusal = check.Refusal;
        return result;
    }
    try {
        result.CardNo = NextCardNo();
    } catch (const EIniFileError &error) {
        Log_.WriteLog("写卡失败, 卡号无法保存: " + std::string(error.what()) + ": " +
                      error.Reason());
        throw;
    }
    if (check.CheckOut.Capped)
        Log_.WriteLog(*check.CheckOut.Capped);
    std::array<char, 25> recordText;
    recordText.fill(' ');
    const std::string lockNo = order.LockNo();
    const int32_t code = ::GuestCard(
        PortHandle_.load(), hotelId, static_cast<int32_t>(result.CardNo), lockNo.c_str(),
        check.CheckOut.Text.c_str(), 1, Option_.LLock ? 1 : 0, recordText.data());
    result.LibraryResult = code;
    result.Done = code == 1;
    if (result.Done)
        Log_.WriteLog("写卡成功,卡号为:" + std::to_string(result.CardNo));
    else
        Log_.WriteLog("写卡失败, 错误代码 r=" + std::to_string(code));
    return result;
}

TCardResult TNorvikDoorLock::ReadGuestCard()
{
    // A port that cannot be opened gives the open's own code.
    const bool open = OpenDevice();
    TPortCloser closer(*this);
    std::array<char, 129> cardInfo{};
    const int32_t code =
        open ? ::GetCardInfo(PortHandle_.load(), cardInfo.data()) : PortHandle_.load();
    TCardResult result;
    result.LibraryResult = code;
    result.Done = code > 0;
    if (code >= 0)
        result.CardInfo = cardInfo.data();
    if (result.Done) {
        result.CardNo = code;
        Log_.WriteLog("读卡成功,卡号为:" + std::to_string(code));
    } else {
        Log_.WriteLog("读卡失败, 错误代码 r=" + std::to_string(code));
    }
    return result;
}

TCardResult TNorvikDoorLock::EraseGuestCard()
{
    // A port that cannot be opened gives the open's own code.
    const bool open = OpenDevice();
    TPortCloser closer(*this);
    const int32_t code = open ? ::EraseCard(PortHandle_.load()) : PortHandle_.load();
    TCardResult result;
    result.LibraryResult = code;
    result.Done = code == 1;
    if (result.Done)
        Log_.WriteLog("注销卡片成功");
    else
        Log_.WriteLog("注销卡片失败 r=" + std::to_string(code));
    return result;
}

TCardLook TNorvikDoorLock::LookAtCard()
{
    TCardLook look;
    if (!OpenPortQuietly()) {
        look.Result = PortHandle_.load();
        return look;
    }
    TPortCloser closer(*this);
    // The 24-byte reply with the serial as 48 hex characters and a zero byte.
    std::array<char, 49> readText{};
    look.Result = ::ReadCardSN(PortHandle_.load(), readText.data());
    if (look.Result != 1)
        return look;
    // Status "00": no card; any other status is a card, readable or not.
    if (readText[en24::kReadStatusPos] == '0' && readText[en24::kReadStatusPos + 1] == '0') {
        look.Kind = TCardLook::TKind::NoCard;
        return look;
    }
    look.Kind = TCardLook::TKind::Card;
    // The serial: the 4 bytes after the 19 of a plain read reply.
    const std::string serial(readText.data() + 38, 8);
    if (serial != "00000000")
        look.Serial = serial;
    return look;
}
