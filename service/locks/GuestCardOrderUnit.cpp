/*
 * Works out, before any card is written, what one guest card will hold and why the encoder library
 * would refuse it. GuestCardOrder copies a request, shifts its times by the options' delays unless
 * AsTyped, and checks the stay, then hands the shifted check-out to CheckForEncoder.
 * CheckForEncoder and GuestCardRefusal run the same chain: the hotel id and the lock number first
 * (HotelAndLockRefusal), then the check-out through CardCheckOut. CardCheckOut asks
 * en24::FitCheckOut where the check-out falls under the card-year rule and turns each verdict into
 * a refusal text or the written "YYMMDDhhmm".
 */
#include "GuestCardOrderUnit.h"

#include <EN24_Rules.h>

#include <algorithm>

#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "TextUnit.h"

int32_t HotelIdToInt(const std::string &hotelId)
{
    // SignedInteger gives nothing for text that is not a signed decimal integer, and the throw
    // below covers that case.
    if (const std::optional<int32_t> value = SignedInteger(hotelId))
        return *value;
    throw EConvertError("'" + hotelId + "' is not a valid integer value");
}

namespace {

// Only year to minute are kept, so seconds never reach the card or its checks.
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
    return FormatDateTime("yyyy-mm-dd hh:nn",
                          EncodeDateTime(date.Year, date.Month, date.Day, date.Hour, date.Minute));
}

std::optional<std::string> StayRefusal(TDateTime checkInTime, TDateTime checkOutTime)
{
    if (checkOutTime >= checkInTime)
        return std::nullopt;
    return "退房时间" + FormatDateTime("yyyy-mm-dd hh:nn", checkOutTime) + "早于入住时间" +
           FormatDateTime("yyyy-mm-dd hh:nn", checkInTime);
}

} // namespace

TCardCheckOut CardCheckOut(TDateTime checkOutDate, TDateTime checkOutTime, en24::CardYears rule,
                           TDateTime now)
{
    // Only the date is taken from checkOutDate; the hour and minute are replaced from
    // checkOutTime. GuestCardOrder passes the same value for both.
    en24::CardDate checkOut = CardDateOf(checkOutDate);
    const en24::CardDate timeOfDay = CardDateOf(checkOutTime);
    checkOut.Hour = timeOfDay.Hour;
    checkOut.Minute = timeOfDay.Minute;
    const en24::CardDate today = CardDateOf(now);
    // verdict.Written is what the card will carry. It differs from checkOut only when the stay is
    // capped at the cycle's end.
    const en24::CheckOutVerdict verdict = en24::FitCheckOut(checkOut, today, rule);
    const std::string day = "退房日期" + DayText(checkOut);
    TCardCheckOut result;
    switch (verdict.Fit) {
    case en24::CheckOutFit::OutsideYears:
        // The wording depends on the rule: the fixed 2000-2015 rule names its years, and any other
        // rule only refuses dates before 2000.
        result.Refusal = rule == en24::CardYears::From2000To2015
                             ? day + "超出卡片可存的年份2000-2015"
                             : day + "早于2000年, 卡片无法存";
        return result;
    case en24::CheckOutFit::BeforeCycle: {
        // The text names the 16-year cycle that holds today. If CycleFirstYear gives 2016, it
        // reads 2016-2031.
        const int first = en24::CycleFirstYear(today.Year);
        result.Refusal = day + "早于当前卡片年份周期" + std::to_string(first) + "-" +
                         std::to_string(first + 15) + ", 门锁会读作将来的日期";
        return result;
    }
    case en24::CheckOutFit::TooFarAhead:
        result.Refusal = day + "在16年以后, 门锁会读作16年内的日期";
        return result;
    // A capped stay is still written: Capped only carries a log line, and the code falls through
    // to build Text from the capped minute.
    case en24::CheckOutFit::CappedAtCycleEnd:
        result.Capped = "退房时间" + MinuteText(checkOut) + "跨入下一卡片年份周期, 卡片写为" +
                        MinuteText(verdict.Written);
        break;
    case en24::CheckOutFit::Fits:
        break;
    }
    // Only the Fits and CappedAtCycleEnd verdicts reach this line, and value() throws
    // std::bad_optional_access if CardTimeText gives nothing.
    result.Text = en24::CardTimeText(verdict.Written, rule).value();
    return result;
}

namespace {

// The hotel id and lock number refusals; the check-out's is CardCheckOut's.
std::optional<std::string> HotelAndLockRefusal(int32_t hotelId, const std::string &lockNo)
{
    // The checks run in order (hotel id range, then six digits, then the library's lock ranges),
    // and the first one that fails is the only reason given.
    if (hotelId < 0 || hotelId > en24::kMaxHotelId)
        return "酒店标识" + std::to_string(hotelId) + "超出范围0-" +
               std::to_string(en24::kMaxHotelId);
    // The digit test comes before the library parse, because the library itself accepts any
    // character.
    const bool sixDigits =
        lockNo.size() == 6 &&
        std::all_of(lockNo.begin(), lockNo.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!sixDigits)
        return "锁号" + lockNo + "不是6位数字";
    if (!en24::ParseLockNumber(lockNo.c_str()))
        return "锁号" + lockNo + "超出范围(楼号0-7, 楼层00-63, 房号000-127)";
    return std::nullopt;
}

} // namespace

std::optional<std::string> GuestCardRefusal(int32_t hotelId, const std::string &lockNo,
                                            TDateTime checkOutDate, TDateTime checkOutTime,
                                            en24::CardYears rule, TDateTime now)
{
    // A hotel id or lock refusal wins, so the check-out is only worked out for a hotel and lock
    // the library takes.
    if (std::optional<std::string> refusal = HotelAndLockRefusal(hotelId, lockNo))
        return refusal;
    return CardCheckOut(checkOutDate, checkOutTime, rule, now).Refusal;
}

int32_t TEncoderCheck::HotelIdOrThrow() const
{
    // Reparsing the text is what raises the EConvertError. The same text already failed
    // SignedInteger when HotelId was left empty.
    return HotelId ? *HotelId : HotelIdToInt(HotelIdText);
}

TEncoderCheck CheckForEncoder(const std::string &hotelId, const std::string &lockNo,
                              TDateTime checkOutDate, TDateTime checkOutTime, en24::CardYears rule,
                              TDateTime now)
{
    TEncoderCheck check;
    check.HotelIdText = hotelId;
    check.HotelId = SignedInteger(hotelId);
    // An unreadable hotel id returns with no Refusal and an empty CheckOut. The caller must look
    // at HotelId, and the driver throws through HotelIdOrThrow.
    if (!check.HotelId)
        return check;
    check.Refusal = HotelAndLockRefusal(*check.HotelId, lockNo);
    if (check.Refusal)
        return check;
    // CheckOut is kept even when it is refused, so its Capped and Text stay readable.
    check.CheckOut = CardCheckOut(checkOutDate, checkOutTime, rule, now);
    check.Refusal = check.CheckOut.Refusal;
    return check;
}

TGuestCardRules GuestCardRules(const TSysOption &sysOption, const TOption &option)
{
    return {sysOption.DelayMinutes, sysOption.DelayMinutes2, option.HotelID, option.CardYearRule()};
}

TGuestCardOrder GuestCardOrder(const TGuestCardRequest &request, const TGuestCardRules &rules,
                               TDateTime now)
{
    TGuestCardOrder order;
    order.RegisterId = request.RegisterId;
    order.BuildingCode = request.BuildingCode;
    order.FloorCode = request.FloorCode;
    order.RoomNo = request.RoomNo;
    order.GuestName = request.GuestName;
    // With DelayMinutes 30, a 14:00 check-in becomes 13:30. With DelayMinutes2 15, a 12:00
    // check-out becomes 12:15.
    order.CheckInTime = request.AsTyped
                            ? request.CheckInTime
                            : IncMinute(request.CheckInTime, -int64_t{rules.DelayMinutes});
    order.CheckOutTime = request.AsTyped
                             ? request.CheckOutTime
                             : IncMinute(request.CheckOutTime, int64_t{rules.DelayMinutes2});
    order.IsCopy = request.IsCopy;
    // The stay is judged on the shifted times. Equal check-in and check-out pass.
    order.StayRefusal = StayRefusal(order.CheckInTime, order.CheckOutTime);
    // The shifted check-out serves as both the date and the time of day.
    order.Encoder = CheckForEncoder(rules.HotelID, order.LockNo(), order.CheckOutTime,
                                    order.CheckOutTime, rules.CardYears, now);
    return order;
}
