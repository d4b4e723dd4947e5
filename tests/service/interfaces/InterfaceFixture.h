// A police or member card service in a temporary folder of its own, with a
// device plug-in, listening on a free port; and the scripted test plug-in's
// script and calls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>

#include "ClientMdb.h"
#include "DoorlockServiceUnit.h"
#include "RequestXmlUnit.h"
#include "ServiceTestSupport.h"

// The calls the scripted plug-in with its files in dir got, one per line.
inline std::vector<std::string> ScriptedCalls(const std::string &dir)
{
    std::vector<std::string> calls;
    std::istringstream in(ReadWholeFile(dir + "scripted-calls.txt"));
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

// What a handler sends for one request, or nothing; threw tells whether the
// request ended by ERequestError.
template <class THandler>
std::optional<std::string> HandlerAnswer(THandler &&handler, const std::string &text,
                                         bool *threw = nullptr)
{
    std::optional<std::string> answer;
    try {
        handler.ProcessRequest([&](std::string_view bytes) { answer = std::string(bytes); }, text);
    } catch (const ERequestError &) {
        if (threw != nullptr)
            *threw = true;
    }
    return answer;
}

class InterfaceFixture : public ::testing::Test {
protected:
    // Option.ini with the mode's port 0 (a free port), a fresh Client.mdb, the
    // service in mode with the plug-in, listening.
    void StartService(int mode, const std::string &plugin)
    {
        const std::string portOption = FindInterfaceMode(mode)->PortOption;
        WriteOptionIni(Dir.Path(), {{"SysOption", {portOption + "=0"}}});
        CreateClientMdb(Dir.Path() + "Client.mdb");
        Service = std::make_unique<TDoorlockService>(Dir.Path(), mode, plugin);
        Service->StartListener([this](const std::string &line) { Shown.push_back(line); });
    }
    void TearDown() override { Service.reset(); }

    TExchange Send(const std::string &text)
    {
        return Exchange(Service->ListeningPort(), Framed(text));
    }
    std::vector<std::string> Log() const { return LogMessages(Dir.Path()); }

    // What the scripted plug-in answers from now on: "Key=Value" lines.
    void Script(const std::vector<std::string> &lines) const
    {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        WriteWholeFile(Dir.Path() + "scripted-device.txt", text);
    }
    std::vector<std::string> Calls() const { return ScriptedCalls(Dir.Path()); }

    TTempDir Dir;
    std::unique_ptr<TDoorlockService> Service;
    std::vector<std::string> Shown;
};

// A member card answer as the service sends it, with its 0x00.
inline std::string MemberAnswer(const std::string &code, const std::string &message,
                                const std::string &cardNo, const std::string &expireDate = "",
                                const std::string &guestName = "", const std::string &score = "",
                                const std::string &password = "")
{
    return Framed("<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                  "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
                  "</CardNo><ExpireDate>" + expireDate + "</ExpireDate><GuestName>" + guestName +
                  "</GuestName><Score>" + score + "</Score><Password>" + password +
                  "</Password></DoorResponse>");
}

// The police answer of the guest in the protocol document's example, without
// its 0x00: room 101, 王, gender 1.
inline const std::string ExamplePoliceAnswer =
    "<PoliceResponse><Guest><RoomNo>101</RoomNo><EnterTime>2008-06-20 14:30:00</EnterTime>"
    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>A123</IdCardNo><Name>王</Name>"
    "<Nationality>汉</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
    "<CountryCode>01</CountryCode><ProvinceCode>11</ProvinceCode><Address>北京</Address>"
    "<Birthday>1980-01-01</Birthday></Guest></PoliceResponse>";
