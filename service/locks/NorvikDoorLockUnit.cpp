#include "NorvikDoorLockUnit.h"

#include <EN24_C1.h>
#include <EN24_Rules.h>

#include <algorithm>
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

int32_t HotelIdToInt(const std::string &hotelId)
{
    if (const std::optional<int32_t> value = SignedInteger(hotelId))
        return *value;
    throw EConvertError("'" + hotelId + "' is not a valid integer value");
}

namespace {

en24::CardDate CardDateOf(TDateTime value)
{
    const TDateTimeParts parts = DecodeDateTime(value);
    return {parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute};
}

std::string DayText(const en24::CardDate &date)
{
    return FormatDateTime("yyyy-mm-dd", EncodeDateTime(date.Year, date.Month, date.Day));
}

std::string MinuteText(const en24::CardDate &date)
{
    return FormatDateTime("yyyy-mm-dd hh:nn", EncodeDateTime(date.Year, date.Month, date.Day,
                                                             date.Hour, date.Minute));
}

} // namespace

TCardCheckOut CardCheckOut(TDateTime checkOutDate, TDateTime checkOutTime, en24::CardYears rule,
                           TDateTime now)
{
    en24::CardDate checkOut = CardDateOf(checkOutDate);
    const en24::CardDate timeOfDay = CardDateOf(checkOutTime);
    checkOut.Hour = timeOfDay.Hour;
    checkOut.Minute = timeOfDay.Minute;
    const en24::CardDate today = CardDateOf(now);
    const en24::CheckOutVerdict verdict = en24::FitCheckOut(checkOut, today, rule);
    const std::string day = "退房日期" + DayText(checkOut);
    TCardCheckOut result;
    switch (verdict.Fit) {
    case en24::CheckOutFit::OutsideYears:
        result.Refusal = rule == en24::CardYears::From2000To2015
                             ? day + "超出卡片可存的年份2000-2015"
                             : day + "早于2000年, 卡片无法存";
        return result;
    case en24::CheckOutFit::BeforeCycle: {
        const int first = en24::CycleFirstYear(today.Year);
        result.Refusal = day + "早于当前卡片年份周期" + std::to_string(first) + "-" +
                         std::to_string(first + 15) + ", 门锁会读作将来的日期";
        return result;
    }
    case en24::CheckOutFit::TooFarAhead:
        result.Refusal = day + "在16年以后, 门锁会读作16年内的日期";
        return result;
    case en24::CheckOutFit::CappedAtCycleEnd:
        result.Capped = "退房时间" + MinuteText(checkOut) + "跨入下一卡片年份周期, 卡片写为" +
                        MinuteText(verdict.Written);
        break;
    case en24::CheckOutFit::Fits:
        break;
    }
    result.Text = en24::CardTimeText(verdict.Written, rule).value();
    return result;
}

std::optional<std::string> GuestCardRefusal(int32_t hotelId, const std::string &lockNo,
                                            TDateTime checkOutDate, TDateTime checkOutTime,
                                            en24::CardYears rule, TDateTime now)
{
    if (hotelId < 0 || hotelId > en24::kMaxHotelId)
        return "酒店标识" + std::to_string(hotelId) + "超出范围0-" +
               std::to_string(en24::kMaxHotelId);
    const bool sixDigits =
        lockNo.size() == 6 && std::all_of(lockNo.begin(), lockNo.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
    if (!sixDigits)
        return "锁号" + lockNo + "不是6位数字";
    if (!en24::ParseLockNumber(lockNo.c_str()))
        return "锁号" + lockNo + "超出范围(楼号0-7, 楼层00-63, 房号000-127)";
    return CardCheckOut(checkOutDate, checkOutTime, rule, now).Refusal;
}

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

bool TNorvikDoorLock::WriteCard(const std::string &, const std::string &buildingCode,
                                const std::string &floorCode, const std::string &roomNo,
                                const std::string &, TDateTime, TDateTime,
                                TDateTime checkOutDate, TDateTime checkOutTime, bool,
                                int64_t &cardNo)
{
    OpenDevice(); // a failed open hands its code to GuestCard, which then fails
    TPortCloser closer(*this);
    const int32_t hotelId = HotelIdToInt(Option_.HotelID);
    const std::string lockNo = buildingCode + floorCode + roomNo;
    const en24::CardYears rule = Option_.CardYearRule();
    const TDateTime now = Now();
    const std::optional<std::string> refusal =
        GuestCardRefusal(hotelId, lockNo, checkOutDate, checkOutTime, rule, now);
    {
        std::lock_guard<std::mutex> hold(RefusalLock_);
        LastRefusal_ = refusal;
    }
    if (refusal) {
        Log_.WriteLog("拒绝写卡: " + *refusal);
        return false;
    }
    const TCardCheckOut checkOut = CardCheckOut(checkOutDate, checkOutTime, rule, now);
    try {
        cardNo = NextCardNo();
    } catch (const EIniFileError &error) {
        Log_.WriteLog("写卡失败, 卡号无法保存: " + std::string(error.what()) + ": " +
                      error.Reason());
        throw;
    }
    if (checkOut.Capped)
        Log_.WriteLog(*checkOut.Capped);
    std::array<char, 25> recordText;
    recordText.fill(' ');
    const int32_t result = ::GuestCard(PortHandle_.load(), hotelId, static_cast<int32_t>(cardNo),
                                       lockNo.c_str(), checkOut.Text.c_str(), 1,
                                       Option_.LLock ? 1 : 0, recordText.data());
    LastResult_.store(result);
    if (result == 1) {
        Log_.WriteLog("写卡成功,卡号为:" + std::to_string(cardNo));
        return true;
    }
    Log_.WriteLog("写卡失败, 错误代码 r=" + std::to_string(result));
    return false;
}

bool TNorvikDoorLock::ReadCard(int64_t &cardNo)
{
    OpenDevice();
    TPortCloser closer(*this);
    std::array<char, 129> cardInfo{};
    cardNo = ::GetCardInfo(PortHandle_.load(), cardInfo.data());
    LastResult_.store(static_cast<int32_t>(cardNo));
    if (cardNo > 0) {
        Log_.WriteLog("读卡成功,卡号为:" + std::to_string(cardNo));
        return true;
    }
    Log_.WriteLog("读卡失败, 错误代码 r=" + std::to_string(cardNo));
    return false;
}

bool TNorvikDoorLock::EraseCard()
{
    OpenDevice();
    TPortCloser closer(*this);
    const int32_t result = ::EraseCard(PortHandle_.load());
    LastResult_.store(result);
    if (result == 1) {
        Log_.WriteLog("注销卡片成功");
        return true;
    }
    Log_.WriteLog("注销卡片失败 r=" + std::to_string(result));
    return false;
}

std::optional<int32_t> TNorvikDoorLock::TakeLastResult()
{
    const int32_t result = LastResult_.exchange(NoResult);
    return result == NoResult ? std::nullopt : std::optional<int32_t>(result);
}

std::optional<std::string> TNorvikDoorLock::TakeLastRefusal()
{
    std::lock_guard<std::mutex> hold(RefusalLock_);
    return std::exchange(LastRefusal_, std::nullopt);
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
