/*
 * Answers police requests without reading them. ProcessRequest logs the text and takes the guest
 * from the current police object. SendResponse then builds the <PoliceResponse>, logs it and sends
 * it with a trailing 0x00 byte.
 */
#include "PoliceMessageHandlerUnit.h"

#include <cstdint>

#include "LogFileUnit.h"
#include "RequestXmlUnit.h"

namespace {

// ID card type of the resident identity card, the only kind the service
// reports.
constexpr const char *IdCardTypeID = "11";

} // namespace

std::string BuildGuestXml(const TGuest &guest)
{
    const std::optional<int32_t> gender = SignedInteger(guest.GenderID);
    // The check runs before any XML is built, so a bad GenderID yields no partial text.
    if (!gender)
        throw ERequestError("the guest's GenderID '" + guest.GenderID + "' is not an integer");
    // Widened to 64 bits so that a GenderID at the int32 maximum adds 1 without overflow; GenderID
    // "1" gives SalutationID "2".
    const int64_t salutation = int64_t{*gender} + 1;
    std::string xml = "<Guest>";
    AppendXmlElement(xml, "RoomNo", guest.RoomNo);
    AppendXmlElement(xml, "EnterTime", guest.EnterTime);
    AppendXmlElement(xml, "IdCardTypeID", IdCardTypeID);
    AppendXmlElement(xml, "IdCardNo", guest.IdCardNo);
    AppendXmlElement(xml, "Name", guest.Name);
    AppendXmlElement(xml, "Nationality", guest.Nationality);
    AppendXmlElement(xml, "GenderID", guest.GenderID);
    AppendXmlElement(xml, "SalutationID", std::to_string(salutation));
    AppendXmlElement(xml, "CountryCode", guest.CountryCode);
    AppendXmlElement(xml, "ProvinceCode", guest.ProvinceCode);
    AppendXmlElement(xml, "Address", guest.Address);
    AppendXmlElement(xml, "Birthday", guest.Birthday);
    xml += "</Guest>";
    return xml;
}

std::string BuildPoliceResponseXml(const std::optional<TGuest> &guest)
{
    return "<PoliceResponse>" + (guest ? BuildGuestXml(*guest) : std::string()) +
           "</PoliceResponse>";
}

TPoliceMessageHandler::TPoliceMessageHandler(TLogFile &log, size_t logRequestBytes)
    : Log_(log), LogRequestBytes_(logRequestBytes)
{
}

void TPoliceMessageHandler::ProcessRequest(const TSend &send, const std::string &text)
{
    Log_.WriteLog("收到消息: ", LoggedRequestText(text, LogRequestBytes_));
    TBasePolice *police = CurrentPolice();
    // Without a police object the guest is std::nullopt, answered as an empty
    // <PoliceResponse></PoliceResponse>.
    SendResponse(send, police != nullptr ? police->GetGuest() : std::nullopt);
}

void TPoliceMessageHandler::SendResponse(const TSend &send, const std::optional<TGuest> &guest)
{
    // When BuildGuestXml throws here, the result line is not logged and nothing is sent.
    const std::string text = BuildPoliceResponseXml(guest);
    // The answer holds the guest's identity data from the plug-in.
    Log_.WriteLog("返回结果: ", LoggedRequestText(text, LogRequestBytes_));
    send(text + '\0');
}
