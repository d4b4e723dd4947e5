#include "DoorlockMessageHandlerUnit.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <strings.h>

#include "BaseDoorlockUnit.h"
#include "GuestCardUnit.h"
#include "ServiceStateUnit.h"

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string BuildResponseXml(const TResponse &response)
{
    std::string text = "<DoorResponse>";
    AppendXmlElement(text, "RequestID", response.RequestID);
    AppendXmlElement(text, "ResultCode", response.ResultCode);
    AppendXmlElement(text, "ResultMessage", response.ResultMessage);
    AppendXmlElement(text, "CardNo", std::to_string(response.CardNo));
    text += "</DoorResponse>";
    return text;
}

bool IsCopyValue(const std::string &text)
{
    const std::string_view value = TrimBlanks(text);
    if (strcasecmp(std::string(value).c_str(), "true") == 0)
        return true;
    if (value.empty() || !(std::isdigit(static_cast<unsigned char>(value.front())) ||
                           value.front() == '-' || value.front() == '+' || value.front() == '.'))
        return false;
    // One sign at most: from_chars takes a '-' of its own, so a '+' is
    // dropped only when no second sign follows it.
    const char *first = value.data();
    const char *last = value.data() + value.size();
    if (value.front() == '+' && value.size() > 1 && value[1] != '-')
        ++first;
    double number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // Only a finite decimal number counts: no infinities, no NaN.
    return error == std::errc() && end == last && std::isfinite(number) && number != 0;
}

TDoorlockMessageHandler::TDoorlockMessageHandler(TServiceState &state, TEncoderChoice encoder)
    : State_(state), Encoder_(std::move(encoder))
{
}

bool TDoorlockMessageHandler::UnknownEncoder()
{
    if (Encoder_.UnknownEncoder.empty())
        return false;
    State_.LogFile.WriteLog("未知的编码器: " + Encoder_.UnknownEncoder);
    return true;
}

TBaseDoorlock *TDoorlockMessageHandler::Doorlock() const
{
    return Encoder_.Doorlock != nullptr ? Encoder_.Doorlock : CurrentDoorlock();
}

std::optional<std::string> RequestedEncoder(const std::string &text)
{
    try {
        const TRequestDocument document(text);
        size_t position = 0;
        if (document.Type() == "IssueCard")
            position = 11;
        else if (document.Type() != "ReadCard" && document.Type() != "EraseCard")
            return std::nullopt;
        const std::vector<std::string> &fields = document.Fields();
        if (fields.size() <= position)
            return std::string();
        return std::string(TrimBlanks(fields[position]));
    } catch (const ERequestError &) {
        return std::nullopt;
    }
}

void TDoorlockMessageHandler::ProcessRequest(const TSend &send, const std::string &text)
{
    TLogFile &log = State_.LogFile;
    log.WriteLog("收到消息: \r\n" +
                 LoggedRequestText(text, static_cast<size_t>(std::max(
                                             0, State_.ListenerOption.LogRequestBytes))));

    const TRequestDocument document(text);
    const pugi::xml_node root = document.Root();
    const std::string &type = document.Type();
    log.WriteLog("执行操作->");

    TResponse response;
    int64_t cardNo = 0;
    if (type == "IssueCard") {
        const bool ok = DoIssueCard(root, cardNo);
        response.ResultCode = ok ? "200" : "500";
        response.ResultMessage = ok ? "发卡成功" : "发卡失败";
        response.CardNo = cardNo;
        const std::string &roomNo = document.Fields()[4];
        log.WriteLog("房间(" + roomNo + (ok ? ")发卡成功" : ")发卡失败"));
        SendResponse(send, response);
    } else if (type == "ReadCard") {
        const bool ok = DoReadCard(cardNo);
        response.ResultCode = ok ? "200" : "500";
        response.ResultMessage = ok ? "读卡成功" : "读卡失败";
        if (ok) {
            response.CardNo = cardNo;
            log.WriteLog("读卡成功，卡号为：" + std::to_string(cardNo));
        } else {
            log.WriteLog("读卡失败");
        }
        SendResponse(send, response);
    } else if (type == "EraseCard") {
        const bool ok = DoEraseCard();
        response.ResultCode = ok ? "200" : "500";
        response.ResultMessage = ok ? "注销卡成功 " : "注销卡失败 ";
        log.WriteLog(ok ? "注销卡成功" : "注销卡失败");
        SendResponse(send, response);
    }
    log.WriteLog("完成一次操作");
}

bool TDoorlockMessageHandler::DoIssueCard(const pugi::xml_node &root, int64_t &cardNo)
{
    // Every field is read before the lock is called, so a field that does not
    // read leaves no card written.
    const std::vector<std::string> fields = RequestFields(root);
    if (fields.size() < 11)
        throw ERequestError("an IssueCard request needs 11 child nodes, this one has " +
                            std::to_string(fields.size()));
    const TSysOption &sysOption = State_.SysOption;
    TGuestCardOrder order;
    order.RegisterId = fields[1];
    order.BuildingCode = fields[2];
    order.FloorCode = fields[3];
    order.RoomNo = fields[4];
    order.GuestName = fields[5];
    order.CheckInTime =
        IncMinute(StrToDateTime(fields[6] + " " + fields[7]), -int64_t{sysOption.DelayMinutes});
    order.CheckOutTime =
        IncMinute(StrToDateTime(fields[8] + " " + fields[9]), int64_t{sysOption.DelayMinutes2});
    order.IsCopy = IsCopyValue(fields[10]);
    // An encoder that is not there takes no card number and leaves no record.
    if (UnknownEncoder())
        return false;
    return IssueGuestCard(State_, Doorlock(), order, cardNo);
}

bool TDoorlockMessageHandler::DoReadCard(int64_t &cardNo)
{
    if (UnknownEncoder())
        return false;
    TBaseDoorlock *doorlock = Doorlock();
    return doorlock != nullptr && doorlock->ReadCard(cardNo);
}

bool TDoorlockMessageHandler::DoEraseCard()
{
    if (UnknownEncoder())
        return false;
    TBaseDoorlock *doorlock = Doorlock();
    return doorlock != nullptr && doorlock->EraseCard();
}

void TDoorlockMessageHandler::SendResponse(const TSend &send, const TResponse &response)
{
    std::string bytes = BuildResponseXml(response);
    bytes.push_back('\0');
    send(bytes);
}
