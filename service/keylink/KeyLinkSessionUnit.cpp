/*
 * Turns key-link records into card work and answers. KeyLinkSetUp checks the option values and
 * turns them into a port, a room map and rules. LinkRecord answers the link's own LS, LA and LE
 * records. KeyRecord handles KR and KD on a worker and returns one KA. For a KR, KeyRecord first
 * asks Answers_ whether the same request was already written within the resend window; if so, it
 * reuses that answer and writes no cards. Otherwise Answer runs KeyRequest or KeyDelete against
 * the encoder, turns exceptions into an error status and builds the KA.
 */
#include "KeyLinkSessionUnit.h"

#include <EN24_Rules.h>

#include <stdexcept>

#include "BaseDoorlockUnit.h"
#include "GuestCardUnit.h"
#include "IniFileUnit.h"
#include "KeyLinkOptionUnit.h"
#include "NorvikVersion.h"
#include "ServiceStateUnit.h"
#include "TextUnit.h"

namespace {

namespace Status = KeyAnswerStatus;

// A request may ask for this many keys at most; each is written in turn.
constexpr int MaxKeysPerRequest = 10;

// A day: a PMS sends a request again once its link is back, within minutes.
constexpr int MaxResendMinutes = 24 * 60;

// The fields the service reads of each record type it takes, and those it
// fills in the one it sends.
constexpr const char *KeyRequestFields = "K#KCKTRNWSG#GNGDDTDATI";
// Each list is a run of two-character field ids, sent in the LR records of LinkDescription.
constexpr const char *KeyDeleteFields = "KCWSG#DATI";
constexpr const char *KeyAnswerFields = "ASCTKCWSG#DATI";
// Fields of a key record that its KA carries back, as the PMS sent them.
constexpr const char *EchoedFields[] = {"KC", "WS", "G#", "DA", "TI"};

// True only for exactly count ASCII digits; with count 0, an empty text passes, so callers check
// for empty text themselves.
bool Digits(std::string_view text, size_t count)
{
    if (text.size() != count)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Callers pass at most six digits, so the value fits in an int.
int Number(std::string_view digits)
{
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// Date and time come from one reading of the clock, so the two fields agree.
TKeyLinkRecord Stamped(const char *type)
{
    const TDateTime now = Now();
    TKeyLinkRecord record{type, {}};
    return record.Add("DA", FormatDateTime("yymmdd", now)).Add("TI", FormatDateTime("hhnnss", now));
}

// Why the encoder did not do it, when the library said.
std::string LibraryResult(const TCardResult &result)
{
    if (!result.LibraryResult)
        return {};
    return ", 错误代码 r=" + std::to_string(*result.LibraryResult) + ": " +
           en24::ResultMeaning(*result.LibraryResult);
}

std::string CardNumbers(const std::vector<int64_t> &cardNos)
{
    std::string text;
    for (const int64_t cardNo : cardNos)
        text += (text.empty() ? "" : ",") + std::to_string(cardNo);
    return text;
}

} // namespace

// Each bad value throws a runtime_error prefixed with the ini file's name; a room map error is
// rethrown the same way. The port must be one to five digits and at most 65535, so "70000" and
// "8o" fail, while "0" passes.
TKeyLinkSetUp KeyLinkSetUp(const TKeyLinkOption &option)
{
    TKeyLinkSetUp setUp{0, TRoomMap({}, ""), {}};
    const std::string &port = option.PortNo;
    if (!Digits(port, port.size()) || port.empty() || port.size() > 5 || std::stoi(port) > 65535)
        throw std::runtime_error("Option.ini: KeyLinkPortNo '" + port +
                                 "' is not a TCP port number");
    setUp.Port = static_cast<uint16_t>(std::stoi(port));
    try {
        setUp.Rooms = TRoomMap(option.Rooms, option.RoomDigits);
    } catch (const std::invalid_argument &error) {
        throw std::runtime_error(std::string("Option.ini: ") + error.what());
    }
    const std::optional<TDateTime> checkOut = KeyLinkTimeOfDay(option.CheckOutTime);
    if (!checkOut)
        throw std::runtime_error("Option.ini: KeyLinkCheckOutTime '" + option.CheckOutTime +
                                 "' is not a time of day (HH:MM)");
    setUp.Rules.CheckOutTimeOfDay = *checkOut;
    if (option.CardChangeSeconds < 1)
        throw std::runtime_error("Option.ini: KeyLinkCardChangeSeconds must be at least 1, not " +
                                 std::to_string(option.CardChangeSeconds));
    setUp.Rules.CardChangeTime = std::chrono::seconds(option.CardChangeSeconds);
    if (option.ResendMinutes < 0 || option.ResendMinutes > MaxResendMinutes)
        throw std::runtime_error("Option.ini: KeyLinkResendMinutes must be 0 (off) to " +
                                 std::to_string(MaxResendMinutes) + ", not " +
                                 std::to_string(option.ResendMinutes));
    setUp.Rules.ResendWindow = std::chrono::minutes(option.ResendMinutes);
    return setUp;
}

// YYMMDD, with years taken as 2000 to 2099. A month or day that EncodeDateTime rejects yields
// nothing.
std::optional<TDateTime> KeyLinkDate(std::string_view text)
{
    if (!Digits(text, 6))
        return std::nullopt;
    try {
        return EncodeDateTime(2000 + Number(text.substr(0, 2)), Number(text.substr(2, 2)),
                              Number(text.substr(4, 2)));
    } catch (const EConvertError &) {
        return std::nullopt;
    }
}

// The result is a fraction of a day. Example: "14:30" gives (14·60+30)·60 / 86400 = 52200 / 86400
// ≈ 0.604. Five- and eight-character forms need ':' at positions 2 and 5; any other length is
// taken as plain digits.
std::optional<TDateTime> KeyLinkTimeOfDay(std::string_view text)
{
    // HHMM, HH:MM, HHMMSS or HH:MM:SS.
    std::string digits;
    if (text.size() == 5 || text.size() == 8) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (i % 3 == 2 && text[i] != ':')
                return std::nullopt;
            if (i % 3 != 2)
                digits += text[i];
        }
    } else {
        digits = std::string(text);
    }
    if (!Digits(digits, 4) && !Digits(digits, 6))
        return std::nullopt;
    const int hour = Number(digits.substr(0, 2)), minute = Number(digits.substr(2, 2));
    const int second = digits.size() == 6 ? Number(digits.substr(4, 2)) : 0;
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return ((hour * 60 + minute) * 60 + second) / 86400.0;
}

TKeyLinkSession::TKeyLinkSession(TServiceState &state, TRoomMap rooms, TKeyLinkRules rules,
                                 TKeyLinkPause pause)
    : State_(state), Rooms_(std::move(rooms)), Rules_(rules), Pause_(std::move(pause)),
      Answers_(rules.ResendWindow, Pause_.Now)
{
}

// Only KR and KD go to the workers; every other type is answered by LinkRecord.
bool TKeyLinkSession::IsKeyRecord(const TKeyLinkRecord &record)
{
    return record.Type == "KR" || record.Type == "KD";
}

// An LD carrying the version, one LR for each record type listing its fields, and a closing LA.
std::vector<TKeyLinkRecord> TKeyLinkSession::LinkDescription()
{
    std::vector<TKeyLinkRecord> records;
    records.push_back(Stamped("LD").Add("V#", NORVIK_VERSION).Add("IF", "NorvikDoorLock"));
    const std::pair<const char *, const char *> types[] = {
        {"KR", KeyRequestFields}, {"KD", KeyDeleteFields}, {"KA", KeyAnswerFields}};
    for (const auto &[type, fields] : types)
        records.push_back(TKeyLinkRecord{"LR", {}}.Add("RI", type).Add("FL", fields));
    records.push_back(Stamped("LA"));
    return records;
}

// Any other type gets no records, only a Skipped reason, so Send writes nothing for it.
TKeyLinkReply TKeyLinkSession::LinkRecord(const TKeyLinkRecord &record) const
{
    TKeyLinkReply reply;
    if (record.Type == "LS") {
        reply.Records = LinkDescription();
    } else if (record.Type == "LA") {
        reply.Records.push_back(Stamped("LA"));
    } else if (record.Type == "LE") {
        reply.Records.push_back(Stamped("LE"));
        reply.EndLink = true;
    } else {
        reply.Skipped = "不处理的记录类型" + record.Type;
    }
    return reply;
}

namespace {

// The KA, counted in the metrics by its answer status.
TKeyLinkReply Counted(TServiceState &state, TKeyLinkRecord answer)
{
    state.Metrics.CountRequest(MetricsFrontEnd::KeyLink, answer.Field("AS").value_or(""));
    return {{std::move(answer)}, false, {}};
}

} // namespace

// A resent KR waits in Claim while the same request is still being written, then gets the first
// answer. Settle runs whether Answer returns or throws; on a throw it gets an empty answer and no
// card numbers, and the exception goes on.
TKeyLinkReply TKeyLinkSession::KeyRecord(const TKeyLinkRecord &record, const TKeyEncoder &encoder,
                                         const std::function<bool()> &stopping)
{
    std::vector<int64_t> written;
    // A KD erases whatever card lies on the encoder: done twice, it doubles
    // no card.
    if (record.Type != "KR" || !Answers_.Keeping())
        return Counted(State_, Answer(record, encoder, stopping, written));
    const std::optional<TKeyRequestAnswers::TKept> first = Answers_.Claim(
        record, [this] { State_.LogFile.WriteLog("钥匙链路: 同样的钥匙请求正在写卡, 等它写完"); });
    if (first) {
        State_.LogFile.WriteLog("钥匙链路: 重发的钥匙请求, 第一次已写卡号" +
                                CardNumbers(first->CardNos) + ", 不再写卡, 以第一次的回答作答");
        return Counted(State_, TKeyRequestAnswers::ResentAnswer(first->Answer, record));
    }
    TKeyLinkRecord answer;
    try {
        answer = Answer(record, encoder, stopping, written);
    } catch (...) {
        Answers_.Settle(record, {}, {});
        throw;
    }
    Answers_.Settle(record, answer, std::move(written));
    return Counted(State_, std::move(answer));
}

// A missing encoder is still recorded as a refused card. The operation is taken from the record:
// erase for KD, copy for KT=D, issue otherwise. The INI file error is caught before the general
// exception so its reason is included.
TKeyLinkRecord TKeyLinkSession::Answer(const TKeyLinkRecord &record, const TKeyEncoder &encoder,
                                       const std::function<bool()> &stopping,
                                       std::vector<int64_t> &written)
{
    TOutcome outcome;
    try {
        if (encoder.Doorlock == nullptr) {
            outcome = {Status::NoEncoder,
                       encoder.Fault.empty() ? "没有可用的编码器" : encoder.Fault};
            const char *operation = record.Type == "KD"                      ? CardOperation::Erase
                                    : record.Field("KT").value_or("") == "D" ? CardOperation::Copy
                                                                             : CardOperation::Issue;
            RecordRefusedCard(State_, operation, encoder.Origin, "", 0, outcome.Text,
                              "no-encoders");
        } else if (record.Type == "KR") {
            outcome = KeyRequest(record, encoder, stopping, written);
        } else {
            outcome = KeyDelete(encoder);
        }
    } catch (const EIniFileError &error) {
        outcome = {Status::Error,
                   "卡号无法保存: " + std::string(error.what()) + ": " + error.Reason()};
    } catch (const std::exception &error) {
        outcome = {Status::Error, OneLineText(error.what())};
    }
    if (State_.SysOption.LogClientAndLockNo)
        State_.LogFile.WriteLog(
            "钥匙链路: " + encoder.Origin.Client +
            (outcome.LockNo.empty() ? std::string() : " 房间(" + outcome.LockNo + ")") + " " +
            outcome.Status + " " +
            LoggedRequestText(OneLineText(outcome.Text),
                              static_cast<size_t>(
                                  std::max(0, State_.ListenerOption.LogRequestBytes))));
    // The KA holds the status and text, then those echoed fields the request carried, in
    // EchoedFields' order.
    TKeyLinkRecord answer{"KA", {}};
    answer.Add("AS", outcome.Status).Add("CT", OneLineText(outcome.Text));
    for (const char *id : EchoedFields)
        if (const std::optional<std::string> value = record.Field(id))
            answer.Add(id, *value);
    return answer;
}

// K# defaults to 1 when absent and must be one or two digits from 1 to 10: "03" gives 3, while
// "11" or an empty K# is refused. GD is required. DT, when present and not empty, replaces the
// configured check-out time of day. Check-in is taken from DA plus TI when both parse, and from
// the current time otherwise.
TKeyLinkSession::TOutcome TKeyLinkSession::KeyRequest(const TKeyLinkRecord &request,
                                                      const TKeyEncoder &encoder,
                                                      const std::function<bool()> &stopping,
                                                      std::vector<int64_t> &written)
{
    // Everything is read and checked before the encoder is used, so that a
    // request refused uses no card number.
    const std::string keysText = request.Field("K#").value_or("1");
    int keys = 0;
    if (Digits(keysText, keysText.size()) && !keysText.empty() && keysText.size() <= 2)
        keys = Number(keysText);
    if (keys < 1 || keys > MaxKeysPerRequest)
        return {Status::BadRequest,
                "K#" + keysText + ": 须为1到" + std::to_string(MaxKeysPerRequest) + "张"};
    const std::string keyType = request.Field("KT").value_or("");
    if (keyType != "N" && keyType != "D")
        return {Status::BadRequest, "KT" + keyType + ": 须为N(新卡)或D(复制卡)"};
    const std::string roomNo = std::string(TrimBlanksAndControls(request.Field("RN").value_or("")));
    if (roomNo.empty())
        return {Status::BadRequest, "缺少RN(房间号)"};
    const char *operation = keyType == "D" ? CardOperation::Copy : CardOperation::Issue;
    const std::optional<TLockRoom> room = Rooms_.Find(roomNo);
    if (!room) {
        const std::string reason = "房间" + roomNo + "没有门锁号(Option.ini的[Rooms])";
        RecordRefusedCard(State_, operation, encoder.Origin, "", 0, reason, "unknown-room");
        return {Status::UnknownRoom, reason};
    }

    const std::string departure = request.Field("GD").value_or("");
    const std::optional<TDateTime> departureDate = KeyLinkDate(departure);
    if (!departureDate)
        return {Status::BadRequest, "GD" + departure + ": 离店日期须为YYMMDD"};
    TDateTime checkOutTimeOfDay = Rules_.CheckOutTimeOfDay;
    if (const std::optional<std::string> time = request.Field("DT"); time && !time->empty()) {
        const std::optional<TDateTime> read = KeyLinkTimeOfDay(*time);
        if (!read)
            return {Status::BadRequest, "DT" + *time + ": 离店时间须为HH:MM"};
        checkOutTimeOfDay = *read;
    }
    TGuestCardRequest card;
    card.RegisterId = request.Field("G#").value_or("");
    card.BuildingCode = room->BuildingCode;
    card.FloorCode = room->FloorCode;
    card.RoomNo = room->RoomNo;
    card.GuestName = request.Field("GN").value_or("");
    card.CheckOutTime = *departureDate + checkOutTimeOfDay;
    // The request's own date and time is when the guest checks in.
    const TDateTime now = Now();
    const std::optional<TDateTime> requestDate = KeyLinkDate(request.Field("DA").value_or(""));
    const std::optional<TDateTime> requestTime = KeyLinkTimeOfDay(request.Field("TI").value_or(""));
    card.CheckInTime = requestDate && requestTime ? *requestDate + *requestTime : now;
    const bool duplicate = keyType == "D";

    TGuestCardOrder order =
        GuestCardOrder(card, GuestCardRules(State_.SysOption, State_.Option), now);
    const std::string lockNo = order.LockNo();
    const auto refused = [&](const char *status, const std::string &reason,
                             const char *reasonCode = "card-refused") -> TOutcome {
        RecordRefusedCard(State_, order.IsCopy ? CardOperation::Copy : operation, encoder.Origin,
                          lockNo, order.CheckOutTime, reason, reasonCode);
        return {status, reason, lockNo};
    };
    // Several keys need a Looker to see each card being changed.
    if (keys > 1 && encoder.Looker == nullptr)
        return refused(Status::BadRequest, "这个编码器一次只能写一张卡");
    // Refused here, before any card, so that the keys of a refused request
    // are all refused alike and no card number is used.
    if (!order.Encoder.HotelId)
        return refused(Status::Refused, "酒店标识(HotelID)未设置或不是数字", "hotel-id-missing");
    if (order.StayRefusal)
        return refused(Status::Refused, *order.StayRefusal, "check-out-before-check-in");
    if (order.Encoder.Refusal)
        return refused(Status::Refused, *order.Encoder.Refusal);

    const auto soFar = [&written]() -> std::string {
        return written.empty()
                   ? std::string()
                   : "; 已写" + std::to_string(written.size()) + "张, 卡号" + CardNumbers(written);
    };
    std::optional<TCardChange> change;
    if (keys > 1)
        change.emplace(*encoder.Looker, Rules_.CardChangeTime, Pause_);
    for (int key = 1; key <= keys; ++key) {
        // The keys after the first of a new stay are copies: a second new
        // card would start a later stay and shut out the first.
        order.IsCopy = duplicate || key > 1;
        if (key > 1 && !WaitForNextCard(*change, key, keys, stopping))
            return refused(Status::NotChanged,
                           "第" + std::to_string(key) + "张: " +
                               (stopping && stopping()
                                    ? std::string("服务停止, 不再等待换卡")
                                    : std::to_string(Rules_.CardChangeTime.count() / 1000) +
                                          "秒内没有换上下一张卡") +
                               soFar());
        const TCardResult issued = IssueGuestCard(State_, encoder.Doorlock, order, encoder.Origin);
        // A failed write stops the remaining keys. written keeps the cards already made, so
        // KeyRecord settles them and the message lists them.
        if (!issued.Done)
            return {Status::WriteFailed,
                    "第" + std::to_string(key) + "张写卡失败" +
                        (issued.CardNo != 0 ? "(卡号" + std::to_string(issued.CardNo) + ")"
                                            : std::string()) +
                        LibraryResult(issued) + soFar(),
                    lockNo};
        written.push_back(issued.CardNo);
    }
    return {Status::Ok,
            "发卡成功" + (keys > 1 ? std::to_string(keys) + "张" : std::string()) + ", 卡号" +
                CardNumbers(written),
            lockNo};
}

// With a Looker, the card is looked at first. No card gives status Ok with nothing erased; a
// failed look gives WriteFailed. Without a Looker, the erase is tried directly.
TKeyLinkSession::TOutcome TKeyLinkSession::KeyDelete(const TKeyEncoder &encoder)
{
    if (encoder.Looker != nullptr) {
        const TCardLook look = encoder.Looker->LookAtCard();
        if (look.Kind == TCardLook::TKind::NoCard) {
            RecordRefusedCard(State_, CardOperation::Erase, encoder.Origin, "", 0, "编码器上没有卡",
                              "no-card");
            return {Status::Ok, "编码器上没有卡, 未注销"};
        }
        if (look.Kind == TCardLook::TKind::Failed) {
            TCardResult looked;
            looked.LibraryResult = look.Result;
            RecordCardOperation(State_, CardOperation::Erase, encoder.Origin, looked);
            return {Status::WriteFailed,
                    "编码器无法读卡, 错误代码 r=" + std::to_string(look.Result) + ": " +
                        en24::ResultMeaning(look.Result)};
        }
    }
    const TCardResult erased = EraseGuestCard(State_, encoder.Doorlock, encoder.Origin);
    if (!erased.Done)
        return {Status::WriteFailed, "注销卡失败" + LibraryResult(erased)};
    return {Status::Ok, "注销卡成功"};
}

// Logs the prompt to change cards before waiting, and logs again if no card was changed.
bool TKeyLinkSession::WaitForNextCard(TCardChange &change, int key, int keys,
                                      const std::function<bool()> &stopping)
{
    State_.LogFile.WriteLog("钥匙链路: 请换上第" + std::to_string(key) + "张卡(共" +
                            std::to_string(keys) + "张)");
    if (change.WaitForNextCard(stopping))
        return true;
    State_.LogFile.WriteLog("钥匙链路: 没有换上第" + std::to_string(key) + "张卡");
    return false;
}
